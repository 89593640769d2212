// HIDProxyDesktop with the real hidapi (hidraw) and libusb-1.0 against
// simulated hidraw and usbdevfs nodes: enumeration and names, opening and
// closing, output and feature reports, polling, and raw USB access
// (descriptors, the serial-number match, bulk transfers and their
// zero-length packets). Every test scripts what its devices do.
#include "hid/hidproxydesktop.h"

#include "sim/simtestbed.h"
#include "support/devicepreload.h"
#include "support/usbstrings.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

namespace {

// The libraries are set up by the first backend of a test and released at
// its end, so that libusb sees the testbed of the next test. Declared after
// the testbed, so that it goes first.
struct LibraryScope
{
    // The proxies are declared after this object in the tests, so they are destroyed and closed
    // first, then the libraries are released, and the testbed goes last. A proxy that outlived
    // this object would close its device through a library already shut down.
    ~LibraryScope() { HIDProxy::deinit(); }
};

// Gives a plain HID device with no bulk interface. The ids are not set here: the names the tests
// expect show 0483:5750, or 0483:5751 when the product is "UPY DFU". A test that needs other ids
// overwrites vendorId or productId before adding the device. An empty serial means that the device
// has no serial number string.
SimDeviceConfig device(const QString &product, const QString &serial,
                       const QString &manufacturer = QStringLiteral("Ferrund"))
{
    SimDeviceConfig c;
    c.product = product;
    c.serial = serial;
    c.manufacturer = manufacturer;
    c.timing.scale = 0;
    return c;
}

// Because of its product string this device is named 0483:5751 plus its serial. It has two
// interfaces, HID as number 0 and the bulk one as number 1, which is why the raw calls in the
// tests go to interface 1.
SimDeviceConfig bulkDevice(const QString &serial, quint16 maxPacket = 512)
{
    SimDeviceConfig c = device(QStringLiteral("UPY DFU"), serial);
    c.bulk = true;
    c.bulkMaxPacket = maxPacket;
    return c;
}

// Makes a payload in which each byte tells its position, so that a shifted, lost or stale byte
// shows up in a comparison. counting(63, 0x40) runs from 0x40 to 0x7e. Longer runs wrap around
// after 256 bytes.
QByteArray counting(int n, int from = 1)
{
    QByteArray b;
    for (int i = 0; i < n; ++i)
        b.append(char(from + i));
    return b;
}

// The order in which devices are enumerated is no part of what is tested, so both sides of a
// comparison pass through here. The list is taken by value and the caller's copy keeps its order.
QStringList sorted(QStringList l)
{
    l.sort();
    return l;
}

// Reduces the log to the transfer sizes in the order the device saw them. A zero-length packet
// appears as an entry of 0, so a send of 512 bytes that is closed by one reads as 512, 0.
QList<int> bulkLengths(SimHidDevice *dev)
{
    QList<int> lengths;
    for (const SimBulkTransfer &t : dev->bulkLog())
        lengths.append(t.length);
    return lengths;
}

// Counts the serial number requests a device receives (one per search of
// raw access), answering them from the layout.
struct ControlCounter
{
    std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
    void install(SimHidDevice *dev)
    {
        auto c = count;
        dev->setUsbHooks(yrtest::stringHooks(yrtest::usEnglishOnly(), [c, dev](quint16) {
            ++*c;
            const SimUsbLayout &l = dev->layout();
            return l.serialDescriptor.isEmpty()
                ? SimUsbLayout::stringDescriptor(dev->config().serial)
                : l.serialDescriptor;
        }));
    }
};

} // namespace

class TestHidProxyDesktop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void enumerateByPatterns_data();
    void enumerateByPatterns();
    void enumerateByIds_data();
    void enumerateByIds();
    void openByName_data();
    void openByName();
    void noSerialNumberOpensAsSN();
    void literalSNWinsOverMissingSerial();
    void setDeviceOnOpenChannel();
    void closeEmitsOnceAndOnlyWhenOpen();
    void initContextOnce();

    void outputReports();
    void shortWriteFails();
    void featureRead_data();
    void featureRead();
    void featureReadIdByte_data();
    void featureReadIdByte();
    void featureWrite();
    void pollingAndWait();
    void unplugDuringPolling();
    void unplugDuringReports_data();
    void unplugDuringReports();
    void refusedNodes_data();
    void refusedNodes();

    void descriptors();
    void singleInterface();
    void rawOpsOnClosedChannelDoNotSearch();
    void serialDescriptorForms_data();
    void serialDescriptorForms();
    void matchingSerialAmongTwins();
    void serialLanguage_data();
    void serialLanguage();
    void unmatchedDevices_data();
    void unmatchedDevices();
    void zeroLengthPackets_data();
    void zeroLengthPackets();
    void shortAndFailedBulkOut_data();
    void shortAndFailedBulkOut();
    void bulkOutTimeout();
    void wedgedTransferIsBounded();
    void unplugDuringBulk_data();
    void unplugDuringBulk();
    void bulkIn_data();
    void bulkIn();
};

void TestHidProxyDesktop::initTestCase()
{
    // Qt Test calls initTestCase before the other slots and runs none of them if it fails or
    // skips. The check therefore stands here once instead of in each test.
    YR_REQUIRE_DEVICE_PRELOAD();
}

// Four devices: two Ferrund bootloaders with serials, one without serial, and
// one of another vendor.
void TestHidProxyDesktop::enumerateByPatterns_data()
{
    QTest::addColumn<QString>("manufacturer");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QStringList>("expected");

    // A device is named by its vendor id, product id and serial, joined by colons, with the ids as
    // four hexadecimal digits.
    const QString a = QStringLiteral("0483:5750:A1");
    const QString io = QStringLiteral("0483:5750:S/N");
    // The serial itself contains a colon, so a name cannot simply be split at each colon.
    const QString u = QStringLiteral("0483:5751:12:34");

    QTest::newRow("whole product string") << "Ferrund"
                                          << "WDG DFU" << QStringList { a };
    // Patterns must cover the whole string: "DFU" occurs in three of the Ferrund product names and
    // still finds nothing. An empty pattern, as in the rows further down, places no condition at
    // all.
    QTest::newRow("part of a product string is no match") << "Ferrund"
                                                          << "DFU" << QStringList();
    QTest::newRow("part of the manufacturer is no match") << "Ferr"
                                                          << "" << QStringList();
    QTest::newRow("no serial: listed as S/N") << "Ferrund"
                                              << "IO DFU" << QStringList { io };
    QTest::newRow("regular expression") << "Ferrund"
                                        << "(WDG|UPY) DFU" << QStringList { a, u };
    QTest::newRow("metacharacters") << "Ferrund"
                                    << "W.G DF[TU]" << QStringList { a };
    QTest::newRow("case matters") << "ferrund"
                                  << "" << QStringList();
    QTest::newRow("any product of the maker") << "Ferrund"
                                              << "" << QStringList { a, io, u };
    QTest::newRow("everything") << ""
                                << "" << QStringList { a, io, u, QStringLiteral("1234:5750:C3") };
    // The bracket is never closed, so this is not a valid regular expression. It must give an
    // empty list, not act like an empty pattern and list everything.
    QTest::newRow("invalid pattern matches nothing") << "Ferrund"
                                                     << "WDG [" << QStringList();
}

void TestHidProxyDesktop::enumerateByPatterns()
{
    QFETCH(QString, manufacturer);
    QFETCH(QString, product);
    QFETCH(QStringList, expected);

    SimTestbed bed;
    bed.addUsbDevice(device(QStringLiteral("WDG DFU"), QStringLiteral("A1")));
    bed.addUsbDevice(device(QStringLiteral("IO DFU"), QString()));
    bed.addUsbDevice(device(QStringLiteral("UPY DFU"), QStringLiteral("12:34")));
    // Shares its product string with the first device, so the row for "WDG DFU" passes only if the
    // manufacturer pattern is applied as well.
    SimDeviceConfig other
        = device(QStringLiteral("WDG DFU"), QStringLiteral("C3"), QStringLiteral("Other"));
    other.vendorId = 0x1234;
    bed.addUsbDevice(other);
    QString error;
    // The error text is passed on so that a testbed that cannot start says why in the test log.
    QVERIFY2(bed.start(&error), qPrintable(error));
    LibraryScope libs;

    HIDProxyDesktop p;
    QCOMPARE(sorted(p.availableHidDevices(manufacturer, product)), sorted(expected));
}

void TestHidProxyDesktop::enumerateByIds_data()
{
    QTest::addColumn<int>("vid");
    QTest::addColumn<int>("pid");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QStringList>("expected");

    const QString a = QStringLiteral("0483:5750:A1");
    const QString u = QStringLiteral("0483:5751:U2");
    const QString c = QStringLiteral("1234:5750:C3");
    // An id of -1 stands for any. The product pattern works on top of the ids, and an empty one
    // accepts every product.
    QTest::newRow("vendor and product") << 0x0483 << 0x5751 << "" << QStringList { u };
    QTest::newRow("vendor, any product") << 0x0483 << -1 << "" << QStringList { a, u };
    // A1 and C3 share product id 5750 under different vendors, so this row finds two devices,
    // while the vendor row above it finds A1 and U2.
    QTest::newRow("any vendor, one product") << -1 << 0x5750 << "" << QStringList { a, c };
    QTest::newRow("ids and product pattern") << 0x0483 << -1 << "WDG DFU" << QStringList { a };
    QTest::newRow("unknown vendor") << 0x4321 << -1 << "" << QStringList();
    QTest::newRow("all") << -1 << -1 << "" << QStringList { a, u, c };
}

void TestHidProxyDesktop::enumerateByIds()
{
    QFETCH(int, vid);
    QFETCH(int, pid);
    QFETCH(QString, product);
    QFETCH(QStringList, expected);

    SimTestbed bed;
    bed.addUsbDevice(device(QStringLiteral("WDG DFU"), QStringLiteral("A1")));
    bed.addUsbDevice(device(QStringLiteral("UPY DFU"), QStringLiteral("U2")));
    // The product string is one the ids cannot be taken from, so both ids are set by hand here.
    SimDeviceConfig other = device(QStringLiteral("X"), QStringLiteral("C3"));
    other.vendorId = 0x1234;
    other.productId = 0x5750;
    bed.addUsbDevice(other);
    QVERIFY(bed.start());
    LibraryScope libs;

    HIDProxyDesktop p;
    QCOMPARE(sorted(p.availableHidDevices(vid, pid, product)), sorted(expected));
}

void TestHidProxyDesktop::openByName_data()
{
    // The name is what is passed to setDevice(), and the last column is what device() must say
    // afterwards. They differ when the ids are typed in upper case, because device() reports the
    // digits in lower case. A refused name leaves device() empty.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("device");

    QTest::newRow("upper-case digits") << "0483:BEEF:x" << true << "0483:beef:x";
    QTest::newRow("lower-case digits") << "0483:beef:x" << true << "0483:beef:x";
    QTest::newRow("colons in the serial") << "0483:5751:12:34" << true << "0483:5751:12:34";
    QTest::newRow("serial is case-sensitive") << "0483:beef:X" << false << "";
    // "12" is what a parser would get if it took only the part up to the next colon of "12:34".
    // The whole rest of the name after the second colon is the serial.
    QTest::newRow("serial must match whole") << "0483:5751:12" << false << "";
    // As a number 483 equals 0483, but the ids must have exactly the form in which they are
    // listed.
    QTest::newRow("three digits") << "483:beef:x" << false << "";
    // The device with these ids has the serial "x", and an empty serial in a name must not act as
    // a wildcard for it.
    QTest::newRow("empty serial") << "0483:beef:" << false << "";
    QTest::newRow("other product id") << "0483:beee:x" << false << "";
    QTest::newRow("empty name") << "" << false << "";
}

void TestHidProxyDesktop::openByName()
{
    QFETCH(QString, name);
    QFETCH(bool, opens);
    QFETCH(QString, device);

    SimTestbed bed;
    // The fetched column called device hides the helper function of that name in this scope, hence
    // the leading colons.
    SimDeviceConfig beef = ::device(QStringLiteral("WDG DFU"), QStringLiteral("x"));
    beef.productId = 0xbeef;
    bed.addUsbDevice(beef);
    bed.addUsbDevice(::device(QStringLiteral("UPY DFU"), QStringLiteral("12:34")));
    QVERIFY(bed.start());
    LibraryScope libs;

    HIDProxyDesktop p;
    QSignalSpy changed(&p, &HIDProxy::deviceChanged);
    QCOMPARE(p.setDevice(name), opens);
    QCOMPARE(p.isOpen(), opens);
    QCOMPARE(p.device(), device);
    if (opens) {
        // One signal for one successful opening, carrying the caller's spelling, "0483:BEEF:x" in
        // the first row, while the property gives "0483:beef:x". A listener that needs the
        // normalised name has to read the property.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toString(), name); // exactly as passed in
        QCOMPARE(p.property("device").toString(), device);
    } else {
        // The proxy was closed beforehand, so a failed attempt changes nothing and must stay
        // silent. An open proxy behaves differently, see setDeviceOnOpenChannel().
        QCOMPARE(changed.size(), 0);
    }
}

// A device without a serial number string is listed as "S/N"; that name must
// open it, or such a device could never be used.
void TestHidProxyDesktop::noSerialNumberOpensAsSN()
{
    SimTestbed bed;
    SimHidDevice *dev = bed.addUsbDevice(device(QStringLiteral("WDG DFU"), QString()));
    QVERIFY(bed.start());
    LibraryScope libs;

    HIDProxyDesktop p;
    const QStringList names = p.availableHidDevices(QStringLiteral("Ferrund"), QString());
    QCOMPARE(names, QStringList { QStringLiteral("0483:5750:S/N") });
    QVERIFY(p.setDevice(names.first()));
    // The open device reports the serial it really has, which is none, so the name ends at the
    // colon. It is not the name that was passed in, and comparing the two as strings would fail.
    QCOMPARE(p.device(), QStringLiteral("0483:5750:"));
    QVERIFY(p.sendPacket(counting(5), 1));
    // Shows that the name led to a working channel to this device, since the report arrived there.
    QCOMPARE(dev->writtenReports().size(), 1);
    p.close();
}

void TestHidProxyDesktop::literalSNWinsOverMissingSerial()
{
    SimTestbed bed;
    // The device without a serial is added first, so that a search content with the first device
    // that fits "S/N" would be likely to take it. A serial that is literally "S/N" has to win over
    // the placeholder.
    SimHidDevice *none = bed.addUsbDevice(device(QStringLiteral("WDG DFU"), QString()));
    SimHidDevice *literal
        = bed.addUsbDevice(device(QStringLiteral("WDG DFU"), QStringLiteral("S/N")));
    QVERIFY(bed.start());
    LibraryScope libs;

    HIDProxyDesktop p;
    QVERIFY(p.setDevice(QStringLiteral("0483:5750:S/N")));
    // The serial is a real string here, so it is reported, unlike the empty one a device without a
    // serial gives.
    QCOMPARE(p.device(), QStringLiteral("0483:5750:S/N"));
    QVERIFY(p.sendPacket(counting(5), 1));
    QCOMPARE(literal->writtenReports().size(), 1);
    QCOMPARE(none->writtenReports().size(), 0);
    p.close();
}

void TestHidProxyDesktop::setDeviceOnOpenChannel()
{
    SimTestbed bed;
    bed.addUsbDevice(device(QStringLiteral("WDG DFU"), QStringLiteral("A1")));
    QVERIFY(bed.start());
    LibraryScope libs;

    HIDProxyDesktop p;
    QVERIFY(p.setDevice(QStringLiteral("0483:5750:A1")));
    // The spy starts after the first opening, so it records only what the failing call causes.
    QSignalSpy changed(&p, &HIDProxy::deviceChanged);
    // Setting a device closes the one that is open before the new one is tried. A failure
    // therefore leaves the proxy closed and not on the old device, and listeners get one signal
    // with an empty name.
    QVERIFY(!p.setDevice(QStringLiteral("0483:5750:nope")));
    QVERIFY(!p.isOpen());
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toString(), QString());
    QCOMPARE(p.device(), QString());

    // A closed backend opens again.
    QVERIFY(p.setDevice(QStringLiteral("0483:5750:A1")));
    QCOMPARE(p.device(), QStringLiteral("0483:5750:A1"));
}

void TestHidProxyDesktop::closeEmitsOnceAndOnlyWhenOpen()
{
    SimTestbed bed;
    bed.addUsbDevice(device(QStringLiteral("WDG DFU"), QStringLiteral("A1")));
    QVERIFY(bed.start());
    LibraryScope libs;

    HIDProxyDesktop p;
    QSignalSpy changed(&p, &HIDProxy::deviceChanged);
    // Closing a proxy that was never opened is allowed and emits nothing.
    p.close();
    QCOMPARE(changed.size(), 0);
    QVERIFY(p.setDevice(QStringLiteral("0483:5750:A1")));
    p.close();
    p.close();
    // One signal came from the opening and one, with an empty name, from the first close. The
    // second close found nothing open and added none.
    QCOMPARE(changed.size(), 2);
    QCOMPARE(changed.at(1).at(0).toString(), QString());
    QVERIFY(!p.sendPacket(counting(5), 1));
    // Filled beforehand to show that getFeature() empties the caller's buffer even when it fails
    // on a closed channel, so stale bytes cannot be taken for a reply.
    QByteArray out("x");
    QVERIFY(!p.getFeature(14, out, 3));
    QVERIFY(out.isEmpty());
}

void TestHidProxyDesktop::initContextOnce()
{
    SimTestbed bed;
    bed.addUsbDevice(bulkDevice(QStringLiteral("B1")));
    QVERIFY(bed.start());
    LibraryScope libs;

    // Null until the first proxy exists. The context is static, so this also relies on the
    // LibraryScope of an earlier test having released it.
    QCOMPARE(HIDProxy::context(), nullptr);
    HIDProxyDesktop first;
    libusb_context *ctx = HIDProxy::context();
    QVERIFY(ctx);
    HIDProxyDesktop second;
    // A repeated call, like the construction of a second proxy, must keep the existing context. A
    // new one would leave the first proxy working on a context nobody refers to any more.
    HIDProxy::initContext();
    QCOMPARE(HIDProxy::context(), ctx);
    // Both backends work on the one set-up.
    QVERIFY(second.setDevice(QStringLiteral("0483:5751:B1")));
    // Reading the interface count goes through libusb, while the opening before it went through
    // hidapi, so both libraries are exercised by the second proxy.
    QCOMPARE(second.interfaceCount(), 2);
    second.close();
}

void TestHidProxyDesktop::outputReports()
{
    SimTestbed bed;
    SimHidDevice *dev = bed.addUsbDevice(device(QStringLiteral("WDG DFU"), QStringLiteral("A1")));
    QVERIFY(bed.start());
    LibraryScope libs;

    HIDProxyDesktop p;
    QVERIFY(p.setDevice(QStringLiteral("0483:5750:A1")));
    // 63 bytes are the largest payload: with the report id in front they fill the report of 64
    // bytes.
    QVERIFY(p.sendPacket(counting(63, 0x40), 2));
    QVERIFY(p.sendPacket(counting(5), 1));
    const QList<QByteArray> written = dev->writtenReports();
    QCOMPARE(written.size(), 2);
    QCOMPARE(written.at(0), QByteArray(1, char(2)) + counting(63, 0x40));
    // Full size, with the tail of the earlier report.
    QCOMPARE(written.at(1), QByteArray(1, char(1)) + counting(5) + counting(58, 0x45));
    p.close();
}

void TestHidProxyDesktop::shortWriteFails()
{
    SimTestbed bed;
    SimHidDevice *dev = bed.addUsbDevice(device(QStringLiteral("WDG DFU"), QStringLiteral("A1")));
    QVERIFY(bed.start());
    LibraryScope libs;

    // What the device returns for a write, either a byte count or a negative errno. It is shared
    // with the hook, so the test can change the answer while the device stays open.
    auto result = std::make_shared<std::atomic<int>>(63);
    SimHidHooks hooks;
    hooks.write = [result](const QByteArray &) { return int(*result); };
    dev->setHidHooks(hooks);

    HIDProxyDesktop p;
    QVERIFY(p.setDevice(QStringLiteral("0483:5750:A1")));
    QVERIFY(!p.sendPacket(counting(5), 1)); // 63 of 64 bytes
    QVERIFY(p.isOpen());
    *result = -EIO;
    QVERIFY(!p.sendPacket(counting(5), 1));
    // A failed write closes nothing. The caller may try again, and the last send shows that the
    // same channel then works.
    QVERIFY(p.isOpen());
    // A device that refuses a report is still there.
    QVERIFY(!p.isDeviceLost());
    *result = 64;
    QVERIFY(p.sendPacket(counting(5), 1));
    p.close();
}

void TestHidProxyDesktop::featureRead_data()
{
    QTest::addColumn<QByteArray>("reply"); // what the device puts in the buffer
    QTest::addColumn<int>("count"); // what the ioctl returns
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("out");

    // The payload is 0x20 to 0x2d, with no byte equal to the report id 3, so a reply that is
    // shifted by one cannot pass unnoticed.
    const QByteArray status = counting(14, 0x20);
    QTest::newRow("id byte and 14 bytes")
        << QByteArray(1, char(3)) + status << 15 << true << status;
    QTest::newRow("id byte only") << QByteArray(1, char(3)) << 1 << true << QByteArray();
    // A short reply succeeds and yields what came, one byte less than the count because the id is
    // taken off: 13 gives 12. The caller has to check the size, as success does not mean that all
    // 14 bytes arrived.
    QTest::newRow("short reply") << QByteArray(1, char(3)) + status.left(12) << 13 << true
                                 << status.left(12);
    // A device that leaves out the id byte: its first data byte takes the id
    // byte's place and one byte goes missing.
    QTest::newRow("reply without id byte") << status << 14 << true << status.mid(1, 13);
    // A count of zero has not even an id byte. The size must come out as 0 and not as -1, and the
    // call still succeeds.
    QTest::newRow("nothing") << QByteArray() << 0 << true << QByteArray();
    QTest::newRow("failure") << QByteArray() << -EIO << false << QByteArray();
    QTest::newRow("device gone") << QByteArray() << -ENODEV << false << QByteArray();
}

void TestHidProxyDesktop::featureRead()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, count);
    QFETCH(bool, ok);
    QFETCH(QByteArray, out);

    SimTestbed bed;
    SimHidDevice *dev = bed.addUsbDevice(device(QStringLiteral("WDG DFU"), QStringLiteral("A1")));
    QVERIFY(bed.start());
    LibraryScope libs;

    SimHidHooks hooks;
    // The count is returned as scripted, independent of the length of the reply, and a negative
    // one is an errno.
    hooks.getFeature = [reply, count](quint8, int, QByteArray *r) {
        *r = reply;
        return count;
    };
    dev->setHidHooks(hooks);

    HIDProxyDesktop p;
    QVERIFY(p.setDevice(QStringLiteral("0483:5750:A1")));
    // A stale value makes sure that the buffer is replaced in every row, including those that
    // fail.
    QByteArray got("stale");
    QCOMPARE(p.getFeature(14, got, 3), ok);
    QCOMPARE(got.toHex(' '), out.toHex(' '));
    // Only ENODEV means that the device has gone. The row with EIO fails in the same way for the
    // caller but must not mark the device as lost.
    QCOMPARE(p.isDeviceLost(), count == -ENODEV);
    p.close();
}

void TestHidProxyDesktop::featureReadIdByte_data()
{
    // reportId is the id configured on the proxy and id the one given with the call, with -1 for
    // none in both. The id of the call is used if there is one, otherwise the configured one,
    // otherwise 0.
    QTest::addColumn<int>("reportId");
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("len");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<int>("askedId");

    QTest::newRow("explicit id") << -1 << 3 << 14 << true << 3;
    QTest::newRow("configured id") << 4 << -1 << 32 << true << 4;
    QTest::newRow("no id: 0") << -1 << -1 << 14 << true << 0;
    // The buffer holds 64 bytes with the id in front, so 63 data bytes are the limit: 63 + 1 fits,
    // while 64 + 1 = 65 does not. A length outside the range is refused before the device is
    // asked.
    QTest::newRow("63 bytes fit") << -1 << 4 << 63 << true << 4;
    QTest::newRow("64 bytes refused") << -1 << 4 << 64 << false << 0;
    QTest::newRow("negative length refused") << -1 << 4 << -1 << false << 0;
}

void TestHidProxyDesktop::featureReadIdByte()
{
    QFETCH(int, reportId);
    QFETCH(int, id);
    QFETCH(int, len);
    QFETCH(bool, asked);
    QFETCH(int, askedId);

    SimTestbed bed;
    SimHidDevice *dev = bed.addUsbDevice(device(QStringLiteral("WDG DFU"), QStringLiteral("A1")));
    QVERIFY(bed.start());
    LibraryScope libs;

    auto calls = std::make_shared<std::atomic<int>>(0);
    auto seenId = std::make_shared<std::atomic<int>>(-1);
    auto seenLen = std::make_shared<std::atomic<int>>(-1);
    SimHidHooks hooks;
    // The lambda copies the shared pointers, so the device writes to the same values that the test
    // reads afterwards.
    hooks.getFeature = [=](quint8 rid, int length, QByteArray *r) {
        ++*calls;
        *seenId = rid;
        *seenLen = length;
        *r = QByteArray(1, char(rid)) + QByteArray(length - 1, 'z');
        return length;
    };
    dev->setHidHooks(hooks);

    HIDProxyDesktop p;
    p.setReportID(reportId);
    QVERIFY(p.setDevice(QStringLiteral("0483:5750:A1")));
    QByteArray out;
    QCOMPARE(p.getFeature(len, out, id), asked);
    // Tests whether the device was asked at all and leaves the number of requests open. For a
    // refused length nothing may reach the device.
    QCOMPARE(*calls > 0, asked);
    if (asked) {
        QCOMPARE(int(*seenId), askedId);
        // The id byte is part of the requested length, so asking for 14 data bytes shows up at the
        // device as 15.
        QCOMPARE(int(*seenLen), len + 1);
        QCOMPARE(out, QByteArray(len, 'z'));
    } else {
        QVERIFY(out.isEmpty());
    }
    p.close();
}

void TestHidProxyDesktop::featureWrite()
{
    SimTestbed bed;
    SimHidDevice *dev = bed.addUsbDevice(device(QStringLiteral("WDG DFU"), QStringLiteral("A1")));
    QVERIFY(bed.start());
    LibraryScope libs;

    auto result = std::make_shared<std::atomic<int>>(-1); // -1: all
    SimHidHooks hooks;
    hooks.setFeature
        = [result](const QByteArray &data) { return *result < 0 ? data.size() : int(*result); };
    dev->setHidHooks(hooks);

    HIDProxyDesktop p;
    QVERIFY(p.setDevice(QStringLiteral("0483:5750:A1")));
    QVERIFY(p.setFeature(counting(4), 5));
    // Neither the call nor the proxy gives an id, so the report goes out with id 0 in front, as
    // the comparison below shows.
    QVERIFY(p.setFeature(counting(2)));
    QCOMPARE(dev->sentFeatures().value(0), QByteArray(1, char(5)) + counting(4));
    QCOMPARE(dev->sentFeatures().value(1), QByteArray(1, char(0)) + counting(2));
    *result = 3;
    // The report is 5 bytes long with its id, so a device that takes 3 of them has not got the
    // whole report, and the call must fail.
    QVERIFY(!p.setFeature(counting(4), 5));
    QVERIFY(!p.setFeature(counting(64), 5));
    p.close();
}

void TestHidProxyDesktop::pollingAndWait()
{
    SimTestbed bed;
    SimHidDevice *dev = bed.addUsbDevice(device(QStringLiteral("WDG DFU"), QStringLiteral("A1")));
    QVERIFY(bed.start());
    LibraryScope libs;

    HIDProxyDesktop p;
    // The configured id also acts as a filter on input: reports that begin with another id are not
    // handed on.
    p.setReportID(3);
    QVERIFY(p.setDevice(QStringLiteral("0483:5750:A1")));

    // Non-blocking: nothing queued gives a time-out, not a hang.
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(p.waitForReadyRead(100), -1);
    // A few milliseconds less than the 100 asked for are tolerated, because the timer and this
    // clock need not agree exactly.
    QVERIFY(clock.elapsed() >= 95);
    QVERIFY(p.isOpen());

    const QByteArray report = QByteArray(1, char(3)) + counting(63, 0x30);
    dev->queueInputReport(report);
    // The result counts the data bytes without the id, 63 for a report of 64, and getData() leaves
    // the id out as well. The signal further down differs: it carries the complete report.
    QCOMPARE(p.waitForReadyRead(2000), 63);
    QCOMPARE(QByteArray(p.getData(63)), counting(63, 0x30));

    // Polling hands on matching reports with their id byte, drops others.
    QSignalSpy in(&p, &HIDProxy::processInRequest);
    p.setPollInterval(5);
    // The report with the foreign id is queued ahead of the matching one. If it were handed on it
    // would arrive first, and the checks on the size and on the first entry would fail.
    dev->queueInputReport(QByteArray(1, char(4)) + counting(63));
    dev->queueInputReport(report);
    QVERIFY(in.wait(2000));
    QCOMPARE(in.size(), 1);
    QCOMPARE(in.at(0).at(0).toByteArray(), report);
    p.close();
}

void TestHidProxyDesktop::unplugDuringPolling()
{
    SimTestbed bed;
    SimHidDevice *dev = bed.addUsbDevice(device(QStringLiteral("WDG DFU"), QStringLiteral("A1")));
    QVERIFY(bed.start());
    LibraryScope libs;

    HIDProxyDesktop p;
    // Set before the device is opened, so the opening itself has to start the polling.
    p.setPollInterval(5);
    QVERIFY(p.setDevice(QStringLiteral("0483:5750:A1")));
    QSignalSpy gone(&p, &HIDProxy::disconnected);
    QSignalSpy changed(&p, &HIDProxy::deviceChanged);
    // At an interval of 5 ms this leaves room for several empty polls. Finding no report must not
    // be mistaken for a lost device.
    QTest::qWait(30); // a few polls that find nothing
    QVERIFY(!p.isDeviceLost());
    dev->unplug();
    // Nobody calls the proxy here: a poll notices the loss, closes the channel and emits
    // disconnected. The wait runs the event loop that the polling needs.
    QVERIFY(gone.wait(2000));
    QVERIFY(!p.isOpen());
    QVERIFY(p.isDeviceLost()); // after the closing it caused
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toString(), QString());
}

// Each report operation on a device that was pulled fails and says the
// device is gone; the fact lasts past the closing, until another device is
// opened.
void TestHidProxyDesktop::unplugDuringReports_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("output report") << "output";
    QTest::newRow("feature read") << "feature read";
    QTest::newRow("feature write") << "feature write";
    QTest::newRow("input read") << "input";
}

void TestHidProxyDesktop::unplugDuringReports()
{
    QFETCH(QString, operation);
    SimTestbed bed;
    SimHidDevice *dev = bed.addUsbDevice(device(QStringLiteral("WDG DFU"), QStringLiteral("A1")));
    // The second device is there for the end of the test, where a successful opening has to clear
    // the record of the loss.
    bed.addUsbDevice(device(QStringLiteral("WDG DFU"), QStringLiteral("A2")));
    QVERIFY(bed.start());
    LibraryScope libs;

    HIDProxyDesktop p;
    p.setReportID(3);
    // Runs the operation of the row and says whether it worked. It is used before the unplugging
    // as well, so that a failure afterwards can only come from the loss and not from a wrong call.
    auto works = [&]() {
        QByteArray out;
        if (operation == QLatin1String("output"))
            return p.sendPacket(counting(5), 1);
        if (operation == QLatin1String("feature read"))
            return p.getFeature(14, out, 3) && out.size() == 14;
        if (operation == QLatin1String("feature write"))
            return p.setFeature(counting(4), 5);
        // The input row needs a report to read, so it queues one itself before waiting.
        dev->queueInputReport(QByteArray(1, char(3)) + counting(63));
        return p.waitForReadyRead(1000) == 63;
    };
    QVERIFY(p.setDevice(QStringLiteral("0483:5750:A1")));
    QVERIFY(works());
    QVERIFY(!p.isDeviceLost());

    dev->unplug();
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!works());
    // The input row waits with a time-out of 1000 ms, so staying below that shows that the loss
    // ended the wait and not the time-out.
    QVERIFY(clock.elapsed() < 1000);
    QVERIFY(p.isDeviceLost());
    p.close();
    QVERIFY(p.isDeviceLost());

    QVERIFY(p.setDevice(QStringLiteral("0483:5750:A2")));
    QVERIFY(!p.isDeviceLost());
    p.close();
}

// Nodes this process may not open: the hidraw node makes the device
// unopenable (and is named), the usbfs node leaves the reports working and
// only raw access fails (and is named). Two devices with the same ids, the
// first one refused.
void TestHidProxyDesktop::refusedNodes_data()
{
    QTest::addColumn<bool>("refuseHidraw");
    QTest::addColumn<bool>("refuseUsb");
    QTest::newRow("nothing refused") << false << false;
    QTest::newRow("hidraw refused") << true << false;
    QTest::newRow("usbfs refused") << false << true;
}

void TestHidProxyDesktop::refusedNodes()
{
    QFETCH(bool, refuseHidraw);
    QFETCH(bool, refuseUsb);
    SimTestbed bed;
    SimHidDevice *dev = bed.addUsbDevice(bulkDevice(QStringLiteral("P1")));
    SimHidDevice *twin = bed.addUsbDevice(bulkDevice(QStringLiteral("P2")));
    QVERIFY(bed.start());
    // The refusals are in place before the proxy exists, so the very first enumeration already
    // meets them.
    if (refuseHidraw)
        QVERIFY(bed.refuseOpen(dev->hidrawNode()));
    if (refuseUsb)
        QVERIFY(bed.refuseOpen(dev->usbNode()));
    LibraryScope libs;

    HIDProxyDesktop p;
    // Listed either way; the refused node is named beside its device.
    QCOMPARE(sorted(p.availableHidDevices(QStringLiteral("Ferrund"), QStringLiteral("UPY DFU"))),
             sorted({ dev->deviceName(), twin->deviceName() }));
    // Maps the name of a device to the node that could not be opened. A refused usbfs node is not
    // entered, because listing the devices does not depend on it; it shows up later, when raw
    // access is tried.
    QMap<QString, QString> denied;
    if (refuseHidraw)
        denied.insert(dev->deviceName(), dev->hidrawNode());
    QCOMPARE(p.deniedDevices(), denied);

    // With the hidraw node refused the opening fails, and permissionDenied() names the path, so
    // that a user can be told which node lacks the rights.
    QCOMPARE(p.setDevice(dev->deviceName()), !refuseHidraw);
    QCOMPARE(p.permissionDenied(), refuseHidraw ? dev->hidrawNode() : QString());
    // The twin has the same ids and an accessible node. A count of 0 with the usbfs node refused
    // shows that the search did not settle for the twin, which would have given 2.
    if (!refuseHidraw) {
        // Raw access searches the twins; only the refused one would do.
        QCOMPARE(p.interfaceCount(), refuseUsb ? 0 : 2);
        QCOMPARE(p.rawSend(1, counting(10), 1000), !refuseUsb);
        QCOMPARE(p.rawPermissionDenied(), refuseUsb ? dev->usbNode() : QString());
        // Reports travel over hidraw, so they still work when the usbfs node is refused, and the
        // refusal must not count as a lost device.
        QVERIFY(p.sendPacket(counting(5), 1));
        QCOMPARE(dev->writtenReports().size(), 1);
        QVERIFY(!p.isDeviceLost());
    }

    // The other device is unaffected, and opening it clears the facts.
    QVERIFY(p.setDevice(twin->deviceName()));
    QCOMPARE(p.permissionDenied(), QString());
    QCOMPARE(p.interfaceCount(), 2);
    QCOMPARE(p.rawPermissionDenied(), QString());
    p.close();
}

void TestHidProxyDesktop::descriptors()
{
    SimTestbed bed;
    SimHidDevice *dev = bed.addUsbDevice(bulkDevice(QStringLiteral("B1")));
    // The layout is changed before the testbed starts. The values are distinct, so a mix-up of
    // class, subclass and protocol would show.
    dev->layout().deviceClass = 0xEF;
    dev->layout().deviceSubclass = 0x02;
    dev->layout().deviceProtocol = 0x01;
    dev->layout().interfaces[1].subclass = 0x12;
    dev->layout().interfaces[1].protocol = 0x34;
    QVERIFY(bed.start());
    LibraryScope libs;

    HIDProxyDesktop p;
    QVERIFY(p.setDevice(QStringLiteral("0483:5751:B1")));
    const UsbClassTriple d = p.deviceClass();
    QCOMPARE(int(d.cls), 0xEF);
    QCOMPARE(int(d.subclass), 0x02);
    QCOMPARE(int(d.protocol), 0x01);
    QCOMPARE(p.interfaceCount(), 2);
    // 0x03 is the USB class code for HID, and 0xFF, expected of interface 1, is the one for
    // vendor-specific interfaces.
    QCOMPARE(int(p.interfaceClass(0).cls), 0x03);
    const UsbClassTriple v = p.interfaceClass(1);
    QCOMPARE(int(v.cls), 0xFF);
    QCOMPARE(int(v.subclass), 0x12);
    QCOMPARE(int(v.protocol), 0x34);
    QCOMPARE(p.endpointCount(0), 1);
    QCOMPARE(p.endpointCount(1), 1);
    // Interface numbers outside the range, negative ones included, give zeros and no endpoints, so
    // callers may ask without checking the count first.
    QCOMPARE(int(p.interfaceClass(2).cls), 0);
    QCOMPARE(int(p.interfaceClass(-1).cls), 0);
    QCOMPARE(p.endpointCount(2), 0);
    // Interface 0 has no bulk endpoint.
    QVERIFY(!p.rawSend(0, counting(10), 1000));
    QVERIFY(dev->bulkLog().isEmpty());
    p.close();
}

void TestHidProxyDesktop::singleInterface()
{
    SimTestbed bed;
    SimHidDevice *dev = bed.addUsbDevice(device(QStringLiteral("WDG DFU"), QStringLiteral("A1")));
    QVERIFY(bed.start());
    LibraryScope libs;

    HIDProxyDesktop p;
    QVERIFY(p.setDevice(QStringLiteral("0483:5750:A1")));
    QCOMPARE(p.interfaceCount(), 1);
    // Interface 1 does not exist on a plain HID device. Asking for its class gives three zeros,
    // and sending to it fails without a transfer reaching the device.
    const UsbClassTriple t = p.interfaceClass(1);
    QCOMPARE(int(t.cls) + int(t.subclass) + int(t.protocol), 0);
    QVERIFY(!p.rawSend(1, counting(10), 1000));
    QVERIFY(dev->bulkLog().isEmpty());
    p.close();
}

void TestHidProxyDesktop::rawOpsOnClosedChannelDoNotSearch()
{
    SimTestbed bed;
    SimHidDevice *dev = bed.addUsbDevice(bulkDevice(QStringLiteral("B1")));
    ControlCounter counter;
    counter.install(dev);
    QVERIFY(bed.start());
    LibraryScope libs;

    HIDProxyDesktop p;
    // Starts as true, so the check below passes only if rawReceive() sets it to false itself.
    bool ok = true;
    QCOMPARE(int(p.deviceClass().cls), 0);
    QCOMPARE(p.interfaceCount(), 0);
    QCOMPARE(int(p.interfaceClass(1).cls), 0);
    QCOMPARE(p.endpointCount(1), 0);
    QVERIFY(!p.rawSend(1, counting(10), 1000));
    QVERIFY(p.rawReceive(1, 10, 1000, &ok).isEmpty());
    QVERIFY(!ok);
    // Each of the calls above has to see that the channel is closed before it looks for a USB
    // device. A single request here would mean that a search had begun.
    QCOMPARE(int(*counter.count), 0);
    QVERIFY(dev->bulkLog().isEmpty());

    // Open, the same calls search once and then work; closed again, they fail.
    QVERIFY(p.setDevice(QStringLiteral("0483:5751:B1")));
    QCOMPARE(p.interfaceCount(), 2);
    QCOMPARE(p.endpointCount(1), 1);
    // Two raw calls have been made but the serial was read once, so the device found by the first
    // call is kept for the second.
    QCOMPARE(int(*counter.count), 1);
    p.close();
    // The device that was found is given up on closing. The count falls back to 0 instead of
    // coming from the earlier search, and no new search is made.
    QCOMPARE(p.interfaceCount(), 0);
    QVERIFY(!p.rawSend(1, counting(10), 1000));
    QCOMPARE(int(*counter.count), 1);
}

void TestHidProxyDesktop::serialDescriptorForms_data()
{
    QTest::addColumn<QString>("serial");
    // Raw access looks for the USB device whose serial descriptor equals the serial of the open
    // HID device. The descriptor is replaced while the HID side keeps its own serial, so the two
    // can be made to disagree. The last column is the critical message expected, empty for none.
    QTest::addColumn<QByteArray>("descriptor");
    QTest::addColumn<bool>("matches");
    QTest::addColumn<QString>("critical");

    QTest::newRow("UTF-16") << "B1" << SimUsbLayout::stringDescriptor(QStringLiteral("B1")) << true
                            << "";
    QTest::newRow("8-bit text") << "B1" << SimUsbLayout::latin1Descriptor(QStringLiteral("B1"))
                                << true << "";
    QByteArray wrongType = SimUsbLayout::stringDescriptor(QStringLiteral("B1"));
    // The second byte of a descriptor is its type, and a string descriptor has type 3. With any
    // other type the text must not be used, even though it would match here.
    wrongType[1] = char(0x21);
    QTest::newRow("wrong type") << "B1" << wrongType << false
                                << "getDescriptorString: invalid return type";
    QTest::newRow("another serial")
        << "B1" << SimUsbLayout::stringDescriptor(QStringLiteral("B2")) << false << "";
    // The descriptor says "B1" and the open device "B12", so a comparison limited to the length of
    // the descriptor would wrongly match.
    QTest::newRow("prefix only") << "B12" << SimUsbLayout::stringDescriptor(QStringLiteral("B1"))
                                 << false << "";
}

void TestHidProxyDesktop::serialDescriptorForms()
{
    QFETCH(QString, serial);
    QFETCH(QByteArray, descriptor);
    QFETCH(bool, matches);
    QFETCH(QString, critical);

    SimTestbed bed;
    SimHidDevice *dev = bed.addUsbDevice(bulkDevice(serial));
    dev->layout().serialDescriptor = descriptor;
    QVERIFY(bed.start());
    LibraryScope libs;

    HIDProxyDesktop p;
    QVERIFY(p.setDevice(QStringLiteral("0483:5751:") + serial));
    // Besides keeping the message out of the log, ignoreMessage() makes the test fail if the
    // message never comes.
    if (!critical.isEmpty())
        QTest::ignoreMessage(QtCriticalMsg, critical.toLatin1().constData());
    QCOMPARE(p.interfaceCount(), matches ? 2 : 0);
    // A device that is not matched gets no data at all, which the bulk log confirms in the next
    // line.
    QCOMPARE(p.rawSend(1, counting(10), 1000), matches);
    QCOMPARE(dev->bulkLog().size(), matches ? 1 : 0);
    p.close();
}

// Two devices with the same ids: raw access goes to the one whose serial
// descriptor equals the open HID device's serial, whichever comes first.
void TestHidProxyDesktop::matchingSerialAmongTwins()
{
    SimTestbed bed;
    SimHidDevice *first = bed.addUsbDevice(bulkDevice(QStringLiteral("T1")));
    SimHidDevice *second = bed.addUsbDevice(bulkDevice(QStringLiteral("T2")));
    QVERIFY(bed.start());
    LibraryScope libs;

    // The later device is tried first and then the earlier one, so neither a search that stops at
    // the first device with the right ids nor one that takes the last can pass.
    for (SimHidDevice *wanted : { second, first }) {
        HIDProxyDesktop p;
        QVERIFY(p.setDevice(wanted->deviceName()));
        QVERIFY(p.rawSend(1, counting(10), 1000));
        p.close();
    }
    // One transfer each: 10 bytes are no multiple of 64, so no zero-length packet follows.
    QCOMPARE(bulkLengths(first), QList<int> { 10 });
    QCOMPARE(bulkLengths(second), QList<int> { 10 });
    // Raw data must go out over the bulk endpoint and not as HID output reports.
    QCOMPARE(first->writtenReports().size(), 0);

    HIDProxyDesktop p;
    QVERIFY(p.setDevice(QStringLiteral("0483:5751:T2")));
    QVERIFY(p.rawSend(1, counting(20), 1000));
    QCOMPARE(bulkLengths(second), (QList<int> { 10, 20 }));
    QCOMPARE(bulkLengths(first), QList<int> { 10 });
    p.close();
}

// The serial number is asked in the first language the device lists in
// string descriptor 0, and in language 0 when that list cannot be used. The
// device answers its serial only in the language expected, as a device does
// that stalls any other.
void TestHidProxyDesktop::serialLanguage_data()
{
    QTest::addColumn<QByteArray>("languages"); // descriptor 0; empty: the request stalls
    QTest::addColumn<int>("asked");

    QTest::newRow("US English") << yrtest::usEnglishOnly() << 0x0409;
    QTest::newRow("two languages") << QByteArray("\x06\x03\x07\x04\x09\x04", 6) << 0x0407;
    QTest::newRow("descriptor 0 stalls") << QByteArray() << 0;
    QTest::newRow("empty list") << QByteArray("\x02\x03", 2) << 0;
    QTest::newRow("not a string descriptor") << QByteArray("\x04\x02\x09\x04", 4) << 0;
}

void TestHidProxyDesktop::serialLanguage()
{
    QFETCH(QByteArray, languages);
    QFETCH(int, asked);

    SimTestbed bed;
    SimHidDevice *dev = bed.addUsbDevice(bulkDevice(QStringLiteral("L1")));
    auto seen = std::make_shared<std::atomic<int>>(-1);
    dev->setUsbHooks(yrtest::stringHooks(languages, [seen, asked](quint16 langId) {
        *seen = langId;
        return langId == asked ? SimUsbLayout::stringDescriptor(QStringLiteral("L1"))
                               : QByteArray();
    }));
    QVERIFY(bed.start());
    LibraryScope libs;

    HIDProxyDesktop p;
    QVERIFY(p.setDevice(dev->deviceName()));
    QCOMPARE(p.interfaceCount(), 2);
    QCOMPARE(seen->load(), asked);
    QVERIFY(p.rawUnmatched().isEmpty());
    QVERIFY(p.rawSend(1, counting(10), 1000));
    p.close();
}

// A device with the ids that raw access opened but could not tell as the
// one behind the HID device is reported with its node, why, and the class of
// each interface, until another device is opened.
void TestHidProxyDesktop::unmatchedDevices_data()
{
    QTest::addColumn<bool>("bulk");
    QTest::addColumn<QString>("serial"); // "stall", "none" or the descriptor's text
    QTest::addColumn<int>("why");
    QTest::addColumn<QList<quint8>>("classes");

    const QList<quint8> both { 0x03, 0xFF };
    QTest::newRow("serial stalls")
        << true << "stall" << int(UsbSerialMatch::Unmatched::Unreadable) << both;
    QTest::newRow("another serial")
        << true << "U9" << int(UsbSerialMatch::Unmatched::OtherSerial) << both;
    QTest::newRow("no serial string")
        << true << "none" << int(UsbSerialMatch::Unmatched::NoSerial) << both;
    QTest::newRow("HID only, serial stalls")
        << false << "stall" << int(UsbSerialMatch::Unmatched::Unreadable) << QList<quint8> { 0x03 };
}

void TestHidProxyDesktop::unmatchedDevices()
{
    QFETCH(bool, bulk);
    QFETCH(QString, serial);
    QFETCH(int, why);
    QFETCH(QList<quint8>, classes);

    SimTestbed bed;
    SimDeviceConfig cfg = bulkDevice(QStringLiteral("U1"));
    cfg.bulk = bulk;
    SimHidDevice *dev = bed.addUsbDevice(cfg);
    SimHidDevice *twin = bed.addUsbDevice(bulkDevice(QStringLiteral("U2")));
    if (serial == QLatin1String("stall")) {
        yrtest::stallStrings(dev);
    } else if (serial == QLatin1String("none")) {
        dev->layout().iSerial = 0;
    } else {
        dev->layout().serialDescriptor = SimUsbLayout::stringDescriptor(serial);
    }
    QVERIFY(bed.start());
    LibraryScope libs;

    HIDProxyDesktop p;
    QVERIFY(p.setDevice(dev->deviceName()));
    QCOMPARE(p.interfaceCount(), 0);
    QVERIFY(!p.rawSend(1, counting(10), 1000));
    QCOMPARE(p.rawPermissionDenied(), QString());
    // Both were tried, in libusb's order; the twin read as another serial.
    QMap<QString, UsbSerialMatch::Unmatched> byNode;
    for (const UsbSerialMatch::Unmatched &u : p.rawUnmatched())
        byNode.insert(u.node, u);
    QCOMPARE(sorted(byNode.keys()), sorted({ dev->usbNode(), twin->usbNode() }));
    QCOMPARE(int(byNode.value(dev->usbNode()).why), why);
    QCOMPARE(byNode.value(dev->usbNode()).interfaceClasses, classes);
    QCOMPARE(int(byNode.value(twin->usbNode()).why), int(UsbSerialMatch::Unmatched::OtherSerial));
    QCOMPARE(byNode.value(twin->usbNode()).interfaceClasses, (QList<quint8> { 0x03, 0xFF }));

    // Opening the twin clears the facts, and its search finds it.
    QVERIFY(p.setDevice(twin->deviceName()));
    QVERIFY(p.rawUnmatched().isEmpty());
    QCOMPARE(p.interfaceCount(), 2);
    QVERIFY(p.rawUnmatched().isEmpty());
    QVERIFY(dev->bulkLog().isEmpty());
    p.close();
}

void TestHidProxyDesktop::zeroLengthPackets_data()
{
    QTest::addColumn<int>("maxPacket");
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<int>>("transfers");

    // A zero-length packet follows whenever the size is a multiple of 64, whatever the packet size
    // of the endpoint. 512 is 8 times 64 and gets one, while 500 = 7 * 64 + 52 does not.
    QTest::newRow("512 on a 64-byte endpoint") << 64 << 512 << QList<int> { 512, 0 };
    QTest::newRow("500 on a 64-byte endpoint") << 64 << 500 << QList<int> { 500 };
    // This row tells the rule apart from one that uses the endpoint's own packet size: 64 is no
    // multiple of 512, yet the empty packet is expected.
    QTest::newRow("64 on a 512-byte endpoint") << 512 << 64 << QList<int> { 64, 0 };
    QTest::newRow("512 on a 512-byte endpoint") << 512 << 512 << QList<int> { 512, 0 };
    QTest::newRow("500 on a 512-byte endpoint") << 512 << 500 << QList<int> { 500 };
    QTest::newRow("488 on a 512-byte endpoint") << 512 << 488 << QList<int> { 488 };
}

void TestHidProxyDesktop::zeroLengthPackets()
{
    QFETCH(int, maxPacket);
    QFETCH(int, size);
    QFETCH(QList<int>, transfers);

    SimTestbed bed;
    SimHidDevice *dev = bed.addUsbDevice(bulkDevice(QStringLiteral("Z1"), quint16(maxPacket)));
    QVERIFY(bed.start());
    LibraryScope libs;

    HIDProxyDesktop p;
    QVERIFY(p.setDevice(QStringLiteral("0483:5751:Z1")));
    QVERIFY(p.rawSend(1, counting(size), 5000));
    QCOMPARE(bulkLengths(dev), transfers);
    // The interface is claimed around the transfer only.
    QVERIFY(dev->claimCount() >= 1);
    // If the interface stayed claimed after a send, others could not use it while the proxy is
    // open.
    QVERIFY(!dev->claimed(1));
    p.close();
}

void TestHidProxyDesktop::shortAndFailedBulkOut_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("actual");
    QTest::addColumn<bool>("ok");

    // An actual of -1 means that the device takes everything. Any other value is the number of
    // bytes that moved.
    QTest::newRow("all bytes") << 0 << -1 << true;
    // The status says success, but 99 of the 100 bytes moved. A send counts as good only if the
    // full length went out, so the count has to be checked beside the status.
    QTest::newRow("one byte short") << 0 << 99 << false;
    QTest::newRow("nothing moved") << 0 << 0 << false;
    QTest::newRow("stall") << -EPIPE << 0 << false;
    QTest::newRow("gone") << -ENODEV << 0 << false;
}

void TestHidProxyDesktop::shortAndFailedBulkOut()
{
    QFETCH(int, status);
    QFETCH(int, actual);
    QFETCH(bool, ok);

    SimTestbed bed;
    SimHidDevice *dev = bed.addUsbDevice(bulkDevice(QStringLiteral("S1")));
    SimUsbHooks hooks;
    hooks.bulkOut = [status, actual](quint8, const QByteArray &) {
        SimUsbResult r;
        r.status = status;
        r.actual = actual;
        return r;
    };
    dev->setUsbHooks(hooks);
    QVERIFY(bed.start());
    LibraryScope libs;

    HIDProxyDesktop p;
    QVERIFY(p.setDevice(QStringLiteral("0483:5751:S1")));
    QCOMPARE(p.rawSend(1, counting(100), 1000), ok);
    // A failed transfer does not close the channel, not even when the device has gone. The loss is
    // only recorded, and closing is left to the caller.
    QVERIFY(p.isOpen());
    QCOMPARE(p.isDeviceLost(), status == -ENODEV);
    p.close();
}

void TestHidProxyDesktop::bulkOutTimeout()
{
    SimTestbed bed;
    SimHidDevice *dev = bed.addUsbDevice(bulkDevice(QStringLiteral("S1")));
    SimUsbHooks hooks;
    hooks.bulkOut = [](quint8, const QByteArray &) {
        SimUsbResult r;
        // The transfer stays pending until it is cancelled, so the time-out of the sender has to
        // end the call.
        r.never = true;
        return r;
    };
    dev->setUsbHooks(hooks);
    QVERIFY(bed.start());
    LibraryScope libs;

    HIDProxyDesktop p;
    QVERIFY(p.setDevice(QStringLiteral("0483:5751:S1")));
    QElapsedTimer clock;
    clock.start();
    // 512 bytes would be followed by a zero-length packet if the transfer had succeeded, which is
    // what makes the check of the log below meaningful.
    QVERIFY(!p.rawSend(1, counting(512), 200));
    QVERIFY(clock.elapsed() >= 150);
    QVERIFY(clock.elapsed() < 5000);
    // A time-out is no reason for a zero-length packet.
    QCOMPARE(bulkLengths(dev).count(0), 0);
    // Nor a sign that the device is gone.
    QVERIFY(!p.isDeviceLost());
    p.close();
}

// A transfer that libusb never gets back, not even cancelled: the wait still
// ends within its time-out and two grace periods of a second, and later
// transfers work.
void TestHidProxyDesktop::wedgedTransferIsBounded()
{
    SimTestbed bed;
    SimHidDevice *dev = bed.addUsbDevice(bulkDevice(QStringLiteral("W1")));
    auto wedged = std::make_shared<std::atomic<bool>>(true);
    SimUsbHooks hooks;
    hooks.bulkOut = [wedged](quint8, const QByteArray &) {
        SimUsbResult r;
        // never keeps the transfer from completing, and stuck makes cancelling useless as well.
        // Both are read from the flag on each call, so clearing it restores normal transfers.
        r.never = r.stuck = *wedged;
        return r;
    };
    dev->setUsbHooks(hooks);
    QVERIFY(bed.start());
    LibraryScope libs;

    HIDProxyDesktop p;
    QVERIFY(p.setDevice(QStringLiteral("0483:5751:W1")));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!p.rawSend(1, counting(100), 300));
    // The longest regular case is 300 + 2 * 1000 = 2300 ms, and the upper limit leaves room for a
    // slow machine. The lower limit shows that the call did not give up before its time-out.
    QVERIFY2(clock.elapsed() >= 300 && clock.elapsed() < 4000,
             qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!p.isDeviceLost());

    *wedged = false;
    QVERIFY(p.rawSend(1, counting(100), 1000));
    // The log holds the wedged transfer as well as the good one, since the device had received
    // both.
    QCOMPARE(bulkLengths(dev), (QList<int> { 100, 100 }));
    p.close(); // frees the transfer given up
}

// The device goes away during a bulk flash: with a transfer in flight, while
// taking a block (a scripted fault), or between two transfers. The transfer
// ends at once rather than at its time-out, the loss is known, and every
// later call fails at once.
void TestHidProxyDesktop::unplugDuringBulk_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("transfer in flight") << "in flight";
    QTest::newRow("while taking a block") << "block";
    QTest::newRow("between transfers") << "between";
}

void TestHidProxyDesktop::unplugDuringBulk()
{
    QFETCH(QString, when);
    SimTestbed bed;
    SimDeviceConfig c = bulkDevice(QStringLiteral("G1"));
    // The first two sends are the two blocks the device still takes, and the third makes it
    // disappear.
    if (when == QLatin1String("block"))
        c.faults.disappearAfterBlocks = 2;
    SimHidDevice *dev = bed.addUsbDevice(c);
    auto hang = std::make_shared<std::atomic<bool>>(false);
    SimUsbHooks hooks;
    // Replaces the normal answer, so the hook itself has to pass the data to the device model,
    // which counts the blocks for the scripted fault. An empty packet is no block and is left out.
    hooks.bulkOut = [hang, dev](quint8, const QByteArray &data) {
        SimUsbResult r;
        r.never = *hang;
        if (!r.never && !data.isEmpty())
            dev->model().data(SimTransport::Bulk, data);
        // Checked after the data was handed over, because that very block may have made the device
        // vanish. In the row "between" it is gone already.
        if (!dev->model().present())
            r.status = -ENODEV;
        return r;
    };
    dev->setUsbHooks(hooks);
    QVERIFY(bed.start());
    LibraryScope libs;

    HIDProxyDesktop p;
    QVERIFY(p.setDevice(QStringLiteral("0483:5751:G1")));
    QVERIFY(p.rawSend(1, counting(500), 5000));
    QVERIFY(p.rawSend(1, counting(500), 5000));
    QVERIFY(!p.isDeviceLost());

    // rawSend() blocks this thread until the transfer ends, so the plug has to be pulled from
    // another one, 300 ms later, when the transfer is already waiting.
    std::thread puller;
    if (when == QLatin1String("in flight")) {
        *hang = true;
        puller = std::thread([dev] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            dev->unplug();
        });
    } else if (when == QLatin1String("between")) {
        dev->unplug();
    }
    QElapsedTimer clock;
    clock.start();
    const bool sent = p.rawSend(1, counting(500), 5000);
    // Taken before the join, so that the time of the other thread is not included.
    const qint64 took = clock.elapsed();
    // The join has to come before the checks: a failing QVERIFY returns from the function, and
    // destroying a thread that is still joinable ends the whole program.
    if (puller.joinable())
        puller.join();
    QVERIFY(!sent);
    // Well below the 5000 ms time-out of the send, so the loss must have ended the transfer.
    QVERIFY2(took < 3000, qPrintable(QString::number(took)));
    QVERIFY(p.isDeviceLost());
    QVERIFY(!dev->model().present());

    clock.restart();
    QVERIFY(!p.rawSend(1, counting(500), 5000));
    // The loss was found by raw access, yet reports have to fail too, as both ways lead to the
    // same device.
    QVERIFY(!p.sendPacket(counting(5), 1));
    QVERIFY(clock.elapsed() < 1000);
    QVERIFY(p.isDeviceLost());
    p.close();
}

void TestHidProxyDesktop::bulkIn_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("actual");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("never");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("full") << counting(10) << -1 << 0 << false << true << counting(10);
    // Unlike a send, a read may come back shorter than asked for: 3 of 10 bytes is a success with
    // 3 bytes.
    QTest::newRow("short count") << counting(10) << 3 << 0 << false << true << counting(3);
    QTest::newRow("stall") << counting(10) << 0 << -EPIPE << false << false << QByteArray();
    // Four bytes arrived before the time-out, but they are thrown away. The caller gets an empty
    // array and a failure, not a part that could pass for a short reply.
    QTest::newRow("time-out after part of the data")
        << counting(4) << 4 << 0 << true << false << QByteArray();
}

void TestHidProxyDesktop::bulkIn()
{
    QFETCH(QByteArray, data);
    QFETCH(int, actual);
    QFETCH(int, status);
    QFETCH(bool, never);
    QFETCH(bool, ok);
    QFETCH(QByteArray, expected);

    SimTestbed bed;
    SimHidDevice *dev = bed.addUsbDevice(bulkDevice(QStringLiteral("I1")));
    SimUsbEndpoint in;
    // Bit 7 of the address marks the direction towards the host, so 0x83 is IN endpoint 3, and
    // attributes of 2 mean bulk. It joins the OUT endpoint that interface 1 has already, hence the
    // count of 2 below.
    in.address = 0x83;
    in.attributes = 0x02;
    in.maxPacket = 64;
    dev->layout().interfaces[1].endpoints.append(in);
    SimUsbHooks hooks;
    hooks.bulkIn = [=](quint8, int) {
        SimUsbResult r;
        r.data = data;
        r.actual = actual;
        r.status = status;
        r.never = never;
        return r;
    };
    dev->setUsbHooks(hooks);
    QVERIFY(bed.start());
    LibraryScope libs;

    HIDProxyDesktop p;
    QVERIFY(p.setDevice(QStringLiteral("0483:5751:I1")));
    QCOMPARE(p.endpointCount(1), 2);
    // Starts as the opposite of the expected result, so the comparison fails if rawReceive()
    // leaves the flag untouched.
    bool success = !ok;
    const QByteArray got = p.rawReceive(1, 10, 300, &success);
    QCOMPARE(success, ok);
    QCOMPARE(got, expected);
    // The interface has to be released on each way out, after a stall or a time-out as much as
    // after a success.
    QVERIFY(!dev->claimed(1));
    p.close();
}

// Sets up a QCoreApplication without any GUI, which is enough for the timers and event loops
// behind the polling and the signal waits.
QTEST_GUILESS_MAIN(TestHidProxyDesktop)
#include "tst_hidproxydesktop.moc"
