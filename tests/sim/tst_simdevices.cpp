// The simulated devices through the real libraries: hidapi (hidraw), libusb
// and QSerialPort/QSerialPortInfo find and talk to them under the umockdev
// preload. Every test closes its handles before its testbed goes.
#include "sim/simframe.h"
#include "sim/simtestbed.h"
#include "support/devicepreload.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QSet>
#include <QtTest>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <hidapi/hidapi.h>
#include <libusb-1.0/libusb.h>
#include <linux/usbdevice_fs.h>
#include <memory>
#include <poll.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace {

// Least significant byte first, whatever the host's byte order: 100 becomes 64 00 00 00 in hex.
// The shifts work on the unsigned value, so values with the top bit set convert as well.
QByteArray le32Bytes(quint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (8 * i)) & 0xFF);
    return b;
}

// Byte i is (i * 13 + 5) mod 256, so the data starts 5, 18, 31. As 13 is odd, the values repeat
// only after 256 bytes, and a 56-byte block stored at the wrong offset shows up in a comparison.
QByteArray pattern(int n)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char((i * 13 + 5) & 0xFF);
    return b;
}

// A null pointer, which hidapi may give for a string it could not read, becomes an empty string,
// so callers can compare without a null check.
QString wide(const wchar_t *s)
{
    return s ? QString::fromWCharArray(s) : QString();
}

// Builds a 64-byte output report: the report number 1, the code, then the parameter as four
// little-endian bytes, with zeros to the end. The result of hid_write() comes back as it is, so
// callers can check for 64, for a short count or for -1.
int hidCommand(hid_device *h, quint8 code, quint32 param)
{
    QByteArray r(64, '\0');
    r[0] = 1;
    r[1] = char(code);
    r.replace(2, 4, le32Bytes(param));
    return hid_write(h, reinterpret_cast<const unsigned char *>(r.constData()), size_t(r.size()));
}

// The common base of the USB devices here. Some tests depend on these values: the space of 8192 is
// what puts 0x08002000 in the status report, and the info text is read back as it stands. Faults
// are set by the caller on the returned copy, before the device is added.
SimDeviceConfig usbConfig(const QString &product, const QString &serial, bool bulk = false)
{
    SimDeviceConfig c;
    c.product = product;
    c.serial = serial;
    c.bulk = bulk;
    c.space = 8192;
    c.hardwareId = 0x42;
    c.info = QStringLiteral("UPY v3 S");
    c.timing.scale = 0;
    return c;
}

// Reads from the port until n bytes arrived or ms passed.
QByteArray readN(QSerialPort &port, int n, int ms)
{
    QByteArray got;
    QElapsedTimer t;
    t.start();
    // Ends on whichever limit comes first, so a caller must check the size. It can also return
    // more than n bytes, since readAll() takes everything that has arrived.
    while (got.size() < n && t.elapsed() < ms) {
        // Waits only with an empty buffer. The clock may pass ms between the loop's check and this
        // call, and waitForReadyRead() takes -1 as "no limit", so the wait is held to at least 1
        // ms.
        if (port.bytesAvailable() == 0)
            port.waitForReadyRead(int(qMax<qint64>(1, ms - t.elapsed())));
        got += port.readAll();
    }
    return got;
}

// Owns a libusb context and one snapshot of its devices, taken on construction. Create it after
// the testbed has started, or the list misses the devices, and close handles opened from it before
// it goes out of scope, as its destructor ends the context.
struct UsbList
{
    libusb_context *ctx = nullptr;
    libusb_device **list = nullptr;
    ssize_t count = 0;
    UsbList()
    {
        libusb_init(&ctx);
        count = libusb_get_device_list(ctx, &list);
    }
    // The list goes before its context. The 1 also drops the list's reference on each device; an
    // open handle keeps a reference of its own.
    ~UsbList()
    {
        if (list)
            libusb_free_device_list(list, 1);
        libusb_exit(ctx);
    }
    // Returns the first match, so two devices with the same ids can't be told apart here. The
    // pointer is borrowed from the list, and the caller must not unref it. After a failed listing
    // count is negative or zero, the loop does not run and the result is null.
    libusb_device *find(quint16 vid, quint16 pid) const
    {
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device_descriptor d;
            if (libusb_get_device_descriptor(list[i], &d) == 0 && d.idVendor == vid
                && d.idProduct == pid)
                return list[i];
        }
        return nullptr;
    }
};

// One entry of a context's device list: where it is and how many interfaces
// its configuration descriptor lists.
struct UsbSeen
{
    int bus = 0;
    int address = 0;
    // Stays -1 when the configuration descriptor can't be read, which can't equal the interface
    // count that expected() takes from a layout.
    int interfaces = -1;
    bool operator==(const UsbSeen &o) const
    {
        return bus == o.bus && address == o.address && interfaces == o.interfaces;
    }
};

// Asks the context for its devices anew on each call, which is how a test sees devices come and go
// in a context that stays open. It keeps numbers only and no libusb pointers, so the result stays
// valid after the list is freed.
QList<UsbSeen> seenBy(libusb_context *ctx)
{
    QList<UsbSeen> seen;
    libusb_device **list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    // An error gives a negative n: the loop is skipped, list is still null and the result is
    // empty.
    for (ssize_t i = 0; i < n; ++i) {
        UsbSeen s;
        s.bus = libusb_get_bus_number(list[i]);
        s.address = libusb_get_device_address(list[i]);
        libusb_config_descriptor *cfg = nullptr;
        if (libusb_get_config_descriptor(list[i], 0, &cfg) == 0) {
            s.interfaces = cfg->bNumInterfaces;
            libusb_free_config_descriptor(cfg);
        }
        seen.append(s);
    }
    if (list)
        libusb_free_device_list(list, 1);
    // Sorted by bus and then address, so that comparing two lists doesn't depend on the order in
    // which libusb found the devices.
    std::sort(seen.begin(), seen.end(), [](const UsbSeen &a, const UsbSeen &b) {
        return a.bus != b.bus ? a.bus < b.bus : a.address < b.address;
    });
    return seen;
}

// The simulator's side of the comparison with seenBy(). The interface count comes from the layout
// as it is now, so it fits what libusb reads only if the layout has not been changed since the
// start.
UsbSeen expected(SimHidDevice *d)
{
    return UsbSeen { d->busNumber(), d->deviceAddress(), int(d->layout().interfaces.size()) };
}

// What poll() says about a descriptor, without waiting.
short revents(int fd, short events)
{
    // poll() reports POLLERR and POLLHUP even when they are not asked for. Callers rely on this:
    // they ask for POLLIN or POLLOUT and look for the error bits in the result.
    pollfd p { fd, events, 0 };
    return ::poll(&p, 1, 0) < 0 ? short(-1) : p.revents;
}

// Runs inside libusb's event handling, so here within runEventsUntil(). user_data must point to an
// int that outlives the transfer. The transfer is not freed here, because the test still reads its
// status.
void LIBUSB_CALL transferDone(libusb_transfer *t)
{
    *static_cast<int *>(t->user_data) = 1;
}

// Runs the context's events until *done or ms passed.
bool runEventsUntil(libusb_context *ctx, int *done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!*done && clock.elapsed() < ms) {
        // Slices of 50 ms bring the loop back to its clock, so a transfer that never completes
        // overruns ms by about one slice at most.
        timeval tv { 0, 50000 };
        // libusb gets the done flag too, so it returns without waiting further once the callback
        // has set it.
        libusb_handle_events_timeout_completed(ctx, &tv, done);
    }
    return *done;
}

} // namespace

namespace QTest {
// QCOMPARE uses this to print the values when two UsbSeen differ, also as elements of a list.
// QtTest frees the text with delete[], hence the copy from qstrdup().
template<> char *toString(const UsbSeen &s)
{
    const QByteArray text = "bus " + QByteArray::number(s.bus) + " address "
        + QByteArray::number(s.address) + " interfaces " + QByteArray::number(s.interfaces);
    return qstrdup(text.constData());
}
} // namespace QTest

class TestSimDevices : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hidEnumerateOpenAndStatus();
    void hidReportsReachModel();
    void hidInputReportsAndUnplug();
    void hidHooksReplaceModel();
    void usbPluggedInAndOut();
    void usbFindsBulkDevice();
    void usbBulkTransfersReachModel();
    void adapterFaults();
    void usbScriptedLayouts_data();
    void usbScriptedLayouts();
    void usbScriptedTransfers();
    void usbStringLanguages_data();
    void usbStringLanguages();
    void usbContextOutlivesTestbeds();
    void usbUnplugEndsTransfers_data();
    void usbUnplugEndsTransfers();
    void pollReportsUnpluggedNodes();
    void refusedNodes_data();
    void refusedNodes();
    void serialPortListedAndAnswers();
    void serialBroadcastAndPacing();
    void serialRawMode();
    void serialHangUp();
};

void TestSimDevices::initTestCase()
{
    // Stated ahead of the first library call, since it is the preload that puts the simulated
    // devices in front of hidapi, libusb and QSerialPort.
    YR_REQUIRE_DEVICE_PRELOAD();
    hid_init();
}

// The product name decides the product id: "UPY DFU" gives 0x5751 and "WDG DFU" gives 0x5750. The
// second device has no serial, which shows as "S/N" in deviceName() while hidapi must still report
// an empty string.
void TestSimDevices::hidEnumerateOpenAndStatus()
{
    SimTestbed bed;
    SimHidDevice *a = bed.addUsbDevice(usbConfig(QStringLiteral("UPY DFU"), QStringLiteral("A1")));
    SimHidDevice *b = bed.addUsbDevice(usbConfig(QStringLiteral("WDG DFU"), QString()));
    QString err;
    QVERIFY2(bed.start(&err), qPrintable(err));
    QCOMPARE(a->deviceName(), QStringLiteral("0483:5751:A1"));
    QCOMPARE(b->deviceName(), QStringLiteral("0483:5750:S/N"));

    // Zero for both ids matches every HID device. The loop then demands vendor 0x0483 of each
    // entry, so a device of the host machine in the list would fail the test.
    hid_device_info *list = hid_enumerate(0, 0);
    int found = 0;
    for (hid_device_info *p = list; p; p = p->next) {
        QCOMPARE(p->vendor_id, quint16(0x0483));
        QCOMPARE(wide(p->manufacturer_string), QStringLiteral("Ferrund"));
        if (p->product_id == 0x5751) {
            QCOMPARE(wide(p->product_string), QStringLiteral("UPY DFU"));
            QCOMPARE(wide(p->serial_number), QStringLiteral("A1"));
            ++found;
        } else if (p->product_id == 0x5750) {
            QCOMPARE(wide(p->product_string), QStringLiteral("WDG DFU"));
            QVERIFY(wide(p->serial_number).isEmpty());
            ++found;
        }
    }
    hid_free_enumeration(list);
    QCOMPARE(found, 2);

    hid_device *h = hid_open(0x0483, 0x5751, L"A1");
    QVERIFY(h);
    // The ids match but the serial does not, so the open must fail rather than fall back to the
    // device that is there.
    QVERIFY(!hid_open(0x0483, 0x5751, L"A2"));
    wchar_t serial[128] = {};
    QCOMPARE(hid_get_serial_number_string(h, serial, 128), 0);
    QCOMPARE(wide(serial), QStringLiteral("A1"));

    // The first byte names the wanted report and is overwritten by the reply. 15 bytes are that id
    // and the 14 bytes of the model's status, which is why the comparison starts at buf + 1.
    unsigned char buf[64] = { 3 };
    QCOMPARE(hid_get_feature_report(h, buf, 15), 15);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(buf + 1), 14),
             a->model().statusBytes(SimTransport::Hid));
    // The address stands little-endian in buf[7] to buf[10] as 00 20 00 08, so these two checks
    // look at its second and its last byte.
    QCOMPARE(buf[8], quint8(0x20)); // 0x08002000: raw flash address of 8 KiB
    QCOMPARE(buf[10], quint8(0x08));
    buf[0] = 4;
    QCOMPARE(hid_get_feature_report(h, buf, 33), 33);
    // Made without a length, the QByteArray ends at the first zero byte, which cuts off whatever
    // follows the text in the 33-byte report.
    QCOMPARE(QByteArray(reinterpret_cast<char *>(buf + 1)), QByteArray("UPY v3 S"));
    hid_close(h);
    // One entry for each of the two feature reads. Enumerating, opening and reading the serial
    // string leave no entry, and neither does anything done to the first device show up in the
    // second.
    QCOMPARE(a->model().log().size(), 2);
    QCOMPARE(b->model().log().size(), 0);
}

// Sends a 100-byte image as two data reports in reverse order. A data report carries up to 56
// bytes from byte 8 on, so 100 splits into 56 at offset 0 and 44 at offset 56.
void TestSimDevices::hidReportsReachModel()
{
    SimTestbed bed;
    SimHidDevice *d = bed.addUsbDevice(usbConfig(QStringLiteral("WDG DFU"), QStringLiteral("W1")));
    QVERIFY(bed.start());
    hid_device *h = hid_open(0x0483, 0x5750, L"W1");
    QVERIFY(h);
    const QByteArray image = pattern(100);
    QCOMPARE(hidCommand(h, 0x02, 100), 64);
    // Sets the offset for the next data report. The tail goes first, as firstBlockWrittenLast() is
    // checked below.
    QCOMPARE(hidCommand(h, 0x01, 56), 64);
    QByteArray data(64, '\0');
    data[0] = 2;
    // mid(56) is 44 bytes long and replaces 44 bytes, so the report keeps its size of 64; the last
    // 12 bytes stay zero.
    data.replace(8, 44, image.mid(56));
    QCOMPARE(hid_write(h, reinterpret_cast<const unsigned char *>(data.constData()), 64), 64);
    QCOMPARE(hidCommand(h, 0x01, 0), 64);
    data.replace(8, 56, image.left(56));
    QCOMPARE(hid_write(h, reinterpret_cast<const unsigned char *>(data.constData()), 64), 64);
    hid_close(h);

    QCOMPARE(d->model().errorCode(), quint8(0));
    QCOMPARE(d->model().memory(100), image);
    QVERIFY(d->model().firstBlockWrittenLast());
    // Three commands and two data reports, each kept at its full 64 bytes with the report number
    // in front.
    QCOMPARE(d->writtenReports().size(), 5);
    QCOMPARE(d->writtenReports().first().size(), 64);
}

void TestSimDevices::hidInputReportsAndUnplug()
{
    SimTestbed bed;
    SimHidDevice *d = bed.addUsbDevice(usbConfig(QStringLiteral("WDG DFU"), QStringLiteral("W2")));
    QVERIFY(bed.start());
    hid_device *h = hid_open(0x0483, 0x5750, L"W2");
    QVERIFY(h);
    // From here hid_read() returns 0 at once when no report is waiting, which the checks for an
    // empty queue need; a blocking read would hang the test.
    hid_set_nonblocking(h, 1);
    unsigned char buf[64];
    QCOMPARE(hid_read(h, buf, 64), 0);
    d->queueInputReport(QByteArray("\x05hello", 6));
    d->queueInputReport(QByteArray("\x05world!", 7));
    // Two reports are queued before the first read, and each read must give exactly one of them,
    // in order: 6 bytes, then 7, never 13 together.
    QCOMPARE(hid_read_timeout(h, buf, 64, 1000), 6);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(buf), 6), QByteArray("\x05hello", 6));
    QCOMPARE(hid_read_timeout(h, buf, 64, 1000), 7);
    QCOMPARE(hid_read(h, buf, 64), 0);

    // With the handle still open, writing, getting a feature report and reading must each fail
    // with -1. For the read this differs from the 0 that means "nothing yet".
    d->unplug();
    QCOMPARE(hidCommand(h, 0x05, 0), -1);
    buf[0] = 3;
    QCOMPARE(hid_get_feature_report(h, buf, 15), -1);
    QCOMPARE(hid_read_timeout(h, buf, 64, 1000), -1);
    hid_close(h);
    // The 0x05 command failed at the write, so the model must not have acted on it.
    QVERIFY(!d->model().launched());
}

void TestSimDevices::usbPluggedInAndOut()
{
    auto listed = [] {
        QStringList serials;
        hid_device_info *list = hid_enumerate(0x0483, 0x5750);
        for (hid_device_info *p = list; p; p = p->next)
            serials << wide(p->serial_number) + QLatin1Char('@') + QString::fromLatin1(p->path);
        hid_free_enumeration(list);
        serials.sort();
        return serials;
    };
    SimTestbed bed;
    SimHidDevice *early
        = bed.addUsbDevice(usbConfig(QStringLiteral("WDG DFU"), QStringLiteral("P1")));
    SimHidDevice *late
        = bed.addUsbDevice(usbConfig(QStringLiteral("WDG DFU"), QStringLiteral("P2")));
    bed.deferUsb(1);
    QVERIFY(bed.start());
    QVERIFY(bed.isUsbPlugged(0));
    QVERIFY(!bed.isUsbPlugged(1));
    QCOMPARE(listed(), QStringList { "P1@/dev/hidraw0" });
    QVERIFY(!QFile::exists(late->hidrawNode()));

    QString err;
    QVERIFY2(bed.plugUsb(1, &err), qPrintable(err));
    QCOMPARE(listed(), (QStringList { "P1@/dev/hidraw0", "P2@/dev/hidraw1" }));
    hid_device *h = hid_open_path("/dev/hidraw1");
    QVERIFY(h);
    QCOMPARE(hidCommand(h, 0x02, 100), 64);

    // Pulled out: the open handle fails, the device is no longer listed and
    // its node is gone.
    bed.unplugUsb(1);
    QVERIFY(!bed.isUsbPlugged(1));
    QCOMPARE(hidCommand(h, 0x02, 100), -1);
    QCOMPARE(listed(), QStringList { "P1@/dev/hidraw0" });
    QVERIFY(!QFile::exists(QStringLiteral("/dev/hidraw1")));

    // Back under a new node, with the memory and log it had; the handle of
    // the earlier plug still fails.
    const QString oldUsbNode = late->usbNode();
    QVERIFY2(bed.plugUsb(1, &err), qPrintable(err));
    QVERIFY(late->hidrawNode() != QStringLiteral("/dev/hidraw1"));
    QVERIFY(late->usbNode() != oldUsbNode);
    QCOMPARE(listed(),
             (QStringList { "P1@/dev/hidraw0", QStringLiteral("P2@") + late->hidrawNode() }));
    QCOMPARE(hidCommand(h, 0x05, 0), -1);
    hid_close(h);
    h = hid_open_path(qPrintable(late->hidrawNode()));
    QVERIFY(h);
    unsigned char buf[64] = { 3 };
    QCOMPARE(hid_get_feature_report(h, buf, 15), 15);
    hid_close(h);
    QCOMPARE(late->model().eraseCount(), 1);
    QVERIFY(!late->model().launched());
    QCOMPARE(early->model().log().size(), 0);
}

// Hooks answer in place of the model. What a hook returns is what the library's call sees: a byte
// count is passed on, and a negative errno value turns into -1.
void TestSimDevices::hidHooksReplaceModel()
{
    SimTestbed bed;
    SimHidDevice *d = bed.addUsbDevice(usbConfig(QStringLiteral("WDG DFU"), QStringLiteral("W3")));
    QVERIFY(bed.start());
    SimHidHooks hooks;
    hooks.getFeature = [](quint8 id, int length, QByteArray *reply) {
        // The reply lacks the id byte, so buf[0] holds 0x07 after the call instead of the 3 that
        // was asked for.
        if (id == 3) { // the status without its id byte, one byte short
            *reply = QByteArray(13, 0x07);
            return 13;
        }
        if (id == 4)
            return -EPIPE;
        *reply = QByteArray(1, char(id)); // only the id byte
        return qMin(length, 1);
    };
    // A report of 64 bytes gives 54, so hidapi reports a short write and not an error.
    hooks.write = [](const QByteArray &report) { return report.size() - 10; };
    hooks.setFeature = [](const QByteArray &) { return -EIO; };
    d->setHidHooks(hooks);

    hid_device *h = hid_open(0x0483, 0x5750, L"W3");
    QVERIFY(h);
    unsigned char buf[64] = { 3 };
    QCOMPARE(hid_get_feature_report(h, buf, 15), 13);
    QCOMPARE(buf[0], quint8(0x07));
    buf[0] = 4;
    QCOMPARE(hid_get_feature_report(h, buf, 33), -1);
    buf[0] = 9;
    QCOMPARE(hid_get_feature_report(h, buf, 33), 1);
    QCOMPARE(hidCommand(h, 0x05, 0), 54); // a short write
    const unsigned char feature[3] = { 7, 1, 2 };
    QCOMPARE(hid_send_feature_report(h, feature, 3), -1);
    hid_close(h);
    // A feature report is recorded even though the hook refused it with -EIO.
    QCOMPARE(d->sentFeatures().size(), 1);
    QVERIFY(!d->model().launched()); // the hook took the report
    QCOMPARE(d->model().log().size(), 0);
}

// libusb must list both devices, the plain HID one and the one with the bulk interface. The bulk
// device keeps its HID interface as number 0 and has a vendor-specific interface (class 0xFF) as
// number 1.
void TestSimDevices::usbFindsBulkDevice()
{
    SimTestbed bed;
    bed.addUsbDevice(usbConfig(QStringLiteral("WDG DFU"), QStringLiteral("H1")));
    SimHidDevice *d
        = bed.addUsbDevice(usbConfig(QStringLiteral("UPY DFU"), QStringLiteral("B7"), true));
    QVERIFY(bed.start());

    UsbList usb;
    QCOMPARE(usb.count, ssize_t(2));
    libusb_device *dev = usb.find(0x0483, 0x5751);
    QVERIFY(dev);
    libusb_config_descriptor *cfg = nullptr;
    QCOMPARE(libusb_get_config_descriptor(dev, 0, &cfg), 0);
    QCOMPARE(int(cfg->bNumInterfaces), 2);
    QCOMPARE(int(cfg->interface[0].altsetting[0].bInterfaceClass), 0x03);
    QCOMPARE(int(cfg->interface[1].altsetting[0].bInterfaceClass), 0xFF);
    QCOMPARE(int(cfg->interface[1].altsetting[0].bNumEndpoints), 1);
    // A reference into cfg, so it must not be used after the descriptor is freed below.
    const libusb_endpoint_descriptor &ep = cfg->interface[1].altsetting[0].endpoint[0];
    QCOMPARE(int(ep.bEndpointAddress), 0x02);
    // The low two bits of bmAttributes give the transfer type, and 2 is bulk. The address 0x02 has
    // its top bit clear, which makes it an OUT endpoint.
    QCOMPARE(int(ep.bmAttributes & 3), 2);
    QCOMPARE(int(ep.wMaxPacketSize), 512);
    libusb_free_config_descriptor(cfg);

    libusb_device_descriptor dd;
    QCOMPARE(libusb_get_device_descriptor(dev, &dd), 0);
    libusb_device_handle *h = nullptr;
    QCOMPARE(libusb_open(dev, &h), 0);
    unsigned char buf[256];
    // A standard GET_DESCRIPTOR request (6) to the device. The high byte of the value, 3, asks for
    // a string and the low byte is its index. The reply for "B7" is 6 bytes: length, type and two
    // UTF-16 characters.
    const int n = libusb_control_transfer(h, 0x80, 6, quint16(0x0300 + dd.iSerialNumber), 0, buf,
                                          256, 1000);
    QCOMPARE(n, 6);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(buf), n),
             SimUsbLayout::stringDescriptor(QStringLiteral("B7")));
    QCOMPARE(QByteArray(reinterpret_cast<char *>(buf), n),
             SimUsbLayout::stringDescriptor(d->config().serial));
    libusb_close(h);
}

void TestSimDevices::usbBulkTransfersReachModel()
{
    SimTestbed bed;
    SimHidDevice *d
        = bed.addUsbDevice(usbConfig(QStringLiteral("UPY DFU"), QStringLiteral("B8"), true));
    QVERIFY(bed.start());

    // Control steps go through the HID interface, image bytes through bulk.
    hid_device *hid = hid_open(0x0483, 0x5751, L"B8");
    QVERIFY(hid);
    // Announces 1000 bytes and sets offset 0 through hidraw, so the block sent over libusb below
    // must land in the same model for memory(512) to match.
    QCOMPARE(hidCommand(hid, 0x02, 1000), 64);
    QCOMPARE(hidCommand(hid, 0x01, 0), 64);

    UsbList usb;
    libusb_device_handle *h = nullptr;
    QCOMPARE(libusb_open(usb.find(0x0483, 0x5751), &h), 0);
    QCOMPARE(libusb_claim_interface(h, 1), 0);
    // Claiming through libusb must be visible on the simulated device, and releasing it further
    // down as well.
    QVERIFY(d->claimed(1));
    QByteArray block = pattern(512);
    int actual = -1;
    QCOMPARE(libusb_bulk_transfer(h, 0x02, reinterpret_cast<unsigned char *>(block.data()), 512,
                                  &actual, 5000),
             0);
    QCOMPARE(actual, 512);
    QCOMPARE(libusb_bulk_transfer(h, 0x02, nullptr, 0, &actual, 5000), 0); // ZLP
    QCOMPARE(actual, 0);
    unsigned char in[64];
    QElapsedTimer t;
    t.start();
    // Nothing arrives on this endpoint, so the read must use up its 200 ms. The lower bound of 150
    // tells a real wait from an immediate failure and leaves some room for timer differences.
    QCOMPARE(libusb_bulk_transfer(h, 0x81, in, 64, &actual, 200), int(LIBUSB_ERROR_TIMEOUT));
    QVERIFY(t.elapsed() >= 150);
    QCOMPARE(libusb_release_interface(h, 1), 0);
    QVERIFY(!d->claimed(1));
    libusb_close(h);
    hid_close(hid);

    QCOMPARE(d->model().memory(512), block);
    QCOMPARE(d->model().errorCode(), quint8(0));
    const QList<SimBulkTransfer> log = d->bulkLog();
    // The block and the zero-length packet each have an entry, while the read that timed out has
    // none.
    QCOMPARE(log.size(), 2);
    QCOMPARE(log.at(0).length, 512);
    QCOMPARE(log.at(1).length, 0);
    QCOMPARE(log.at(1).endpoint, quint8(0x02));
}

void TestSimDevices::adapterFaults()
{
    // Faults that live in the adapters: a failed and a stuck bulk transfer,
    // a device that disappears in the middle of a run.
    SimTestbed bed;
    SimDeviceConfig c = usbConfig(QStringLiteral("UPY DFU"), QStringLiteral("F1"), true);
    c.faults.bulkFailAt = 1;
    SimHidDevice *failing = bed.addUsbDevice(c);
    c = usbConfig(QStringLiteral("Spare DFU"), QStringLiteral("F2"), true); // 0x5752
    c.faults.bulkFailAt = 0;
    c.faults.bulkFailTimeout = true;
    bed.addUsbDevice(c);
    c = usbConfig(QStringLiteral("IO DFU"), QStringLiteral("F3"));
    c.faults.disappearAfterBlocks = 1;
    SimHidDevice *vanishing = bed.addUsbDevice(c);
    QVERIFY(bed.start());

    UsbList usb;
    QByteArray block = pattern(64);
    auto *bytes = reinterpret_cast<unsigned char *>(block.data());
    int actual = -1;
    libusb_device_handle *h = nullptr;
    QCOMPARE(libusb_open(usb.find(0x0483, 0x5751), &h), 0);
    QVERIFY(h);
    QCOMPARE(libusb_bulk_transfer(h, 0x02, bytes, 64, &actual, 1000), 0);
    QCOMPARE(libusb_bulk_transfer(h, 0x02, bytes, 64, &actual, 1000), int(LIBUSB_ERROR_PIPE));
    QCOMPARE(libusb_bulk_transfer(h, 0x02, bytes, 64, &actual, 1000), 0);
    libusb_close(h);
    QCOMPARE(failing->model().blockCount(), 2);
    QCOMPARE(failing->bulkLog().at(1).status, -EPIPE);

    QCOMPARE(libusb_open(usb.find(0x0483, 0x5752), &h), 0);
    QElapsedTimer t;
    t.start();
    QCOMPARE(libusb_bulk_transfer(h, 0x02, bytes, 64, &actual, 300), int(LIBUSB_ERROR_TIMEOUT));
    QVERIFY(t.elapsed() >= 250);
    libusb_close(h);

    hid_device *hid = hid_open(0x0483, 0x5750, L"F3");
    QVERIFY(hid);
    QCOMPARE(hidCommand(hid, 0x02, 200), 64);
    QCOMPARE(hidCommand(hid, 0x01, 0), 64);
    QByteArray data(64, '\0');
    data[0] = 2;
    QCOMPARE(hid_write(hid, reinterpret_cast<const unsigned char *>(data.constData()), 64), 64);
    // The block the device leaves with was taken; what follows fails.
    QCOMPARE(hid_write(hid, reinterpret_cast<const unsigned char *>(data.constData()), 64), 64);
    unsigned char buf[64] = { 3 };
    QCOMPARE(hid_get_feature_report(hid, buf, 15), -1);
    QCOMPARE(hid_write(hid, reinterpret_cast<const unsigned char *>(data.constData()), 64), -1);
    hid_close(hid);
    QVERIFY(!vanishing->model().present());
    QCOMPARE(vanishing->model().programmedOffsets().size(), 1);
}

void TestSimDevices::usbScriptedLayouts_data()
{
    QTest::addColumn<int>("interfaces");
    QTest::addColumn<int>("secondClass");
    QTest::addColumn<int>("maxPacket");
    QTest::addColumn<QByteArray>("serialDescriptor");
    // With a single interface the class and packet size are not used, so both are 0. An empty
    // serialDescriptor means that the device answers with the usual descriptor made from its
    // serial.
    QTest::newRow("one interface") << 1 << 0 << 0 << QByteArray();
    QTest::newRow("hid class second") << 2 << 0x03 << 64 << QByteArray();
    QTest::newRow("three interfaces, 64-byte bulk")
        << 3 << 0xFF << 64 << SimUsbLayout::latin1Descriptor(QStringLiteral("L8"));
    // The second byte is the descriptor type, 2 here where a string descriptor has 3. The length
    // is given because the bytes contain zeros.
    QTest::newRow("wrong descriptor type")
        << 2 << 0xFF << 512 << QByteArray("\x06\x02L\x008\x00", 6);
}

// Edits the layout before the start and then checks that libusb reads back the edited descriptors.
void TestSimDevices::usbScriptedLayouts()
{
    QFETCH(int, interfaces);
    QFETCH(int, secondClass);
    QFETCH(int, maxPacket);
    QFETCH(QByteArray, serialDescriptor);
    SimTestbed bed;
    SimHidDevice *d
        = bed.addUsbDevice(usbConfig(QStringLiteral("IO DFU"), QStringLiteral("L8"), true));
    SimUsbLayout &l = d->layout();
    // A bulk device starts with two interfaces: one row cuts the second off, and the row with
    // three keeps both and gets another appended below.
    while (l.interfaces.size() > interfaces)
        l.interfaces.removeLast();
    if (interfaces >= 2) {
        l.interfaces[1].cls = quint8(secondClass);
        l.interfaces[1].endpoints[0].maxPacket = quint16(maxPacket);
        // 0x83 is an IN endpoint beside the OUT endpoint already there, hence the two endpoints
        // expected later.
        l.interfaces[1].endpoints.append(SimUsbEndpoint { 0x83, 0x02, quint16(maxPacket), 0 });
    }
    if (interfaces == 3)
        l.interfaces.append(SimUsbInterface { 0x0A, 0, 0, {} });
    l.serialDescriptor = serialDescriptor;
    QVERIFY(bed.start());

    UsbList usb;
    libusb_device *dev = usb.find(0x0483, 0x5750);
    QVERIFY(dev);
    libusb_config_descriptor *cfg = nullptr;
    QCOMPARE(libusb_get_config_descriptor(dev, 0, &cfg), 0);
    QCOMPARE(int(cfg->bNumInterfaces), interfaces);
    if (interfaces >= 2) {
        const libusb_interface_descriptor &alt = cfg->interface[1].altsetting[0];
        QCOMPARE(int(alt.bInterfaceClass), secondClass);
        QCOMPARE(int(alt.bNumEndpoints), 2);
        QCOMPARE(int(alt.endpoint[0].wMaxPacketSize), maxPacket);
        QCOMPARE(int(alt.endpoint[1].bEndpointAddress), 0x83);
    }
    libusb_free_config_descriptor(cfg);

    libusb_device_descriptor dd;
    libusb_get_device_descriptor(dev, &dd);
    libusb_device_handle *h = nullptr;
    QCOMPARE(libusb_open(dev, &h), 0);
    unsigned char buf[256];
    const int n = libusb_control_transfer(h, 0x80, 6, quint16(0x0300 + dd.iSerialNumber), 0, buf,
                                          256, 1000);
    const QByteArray expected = serialDescriptor.isEmpty()
        ? SimUsbLayout::stringDescriptor(QStringLiteral("L8"))
        : serialDescriptor;
    // A failed transfer gives a negative n, and a QByteArray with a negative size would read buf
    // as zero-terminated text. Clamped to 0, it compares as empty and the check fails cleanly.
    QCOMPARE(QByteArray(reinterpret_cast<char *>(buf), qMax(n, 0)), expected);
    libusb_close(h);
}

// Scripts all three kinds of USB transfer through hooks, and checks that short counts and pipe
// errors reach the caller and that the model sees none of it.
void TestSimDevices::usbScriptedTransfers()
{
    SimTestbed bed;
    SimDeviceConfig c = usbConfig(QStringLiteral("UPY DFU"), QStringLiteral("S1"), true);
    SimHidDevice *d = bed.addUsbDevice(c);
    d->layout().interfaces[1].endpoints.append(SimUsbEndpoint { 0x82, 0x02, 512, 0 });
    QVERIFY(bed.start());
    // Atomic, so the count holds even if the hook runs on another thread than the test.
    std::atomic<int> outCalls { 0 };
    SimUsbHooks hooks;
    // The size of the data picks the result: 100 bytes are answered with a count of 60, 7 bytes
    // with a pipe error.
    hooks.bulkOut = [&outCalls](quint8, const QByteArray &data) {
        ++outCalls;
        SimUsbResult r;
        if (data.size() == 100)
            r.actual = 60; // a short count
        else if (data.size() == 7)
            r.status = -EPIPE;
        return r;
    };
    // Gives at most 5 bytes however many are asked for, so a read of 64 succeeds with an actual
    // count of 5.
    hooks.bulkIn = [](quint8, int length) {
        SimUsbResult r;
        r.data = QByteArray(qMin(length, 5), 'z');
        return r;
    };
    hooks.control
        = [](quint8 type, quint8 request, quint16 value, quint16, quint16, QByteArray *out) {
              // Only string descriptor 3 is answered. The value 0x0303 passes this test, while
              // 0x0302 ends in the pipe error below.
              if (type == 0x80 && request == 6 && (value >> 8) == 3 && (value & 0xFF) == 3) {
                  *out = QByteArray("\x08\x03S\x002\x00!\x00", 8);
                  return 0;
              }
              return -EPIPE;
          };
    d->setUsbHooks(hooks);

    UsbList usb;
    libusb_device_handle *h = nullptr;
    QCOMPARE(libusb_open(usb.find(0x0483, 0x5751), &h), 0);
    QByteArray out(100, 'a');
    int actual = -1;
    QCOMPARE(libusb_bulk_transfer(h, 0x02, reinterpret_cast<unsigned char *>(out.data()), 100,
                                  &actual, 1000),
             0);
    QCOMPARE(actual, 60);
    QCOMPARE(libusb_bulk_transfer(h, 0x02, reinterpret_cast<unsigned char *>(out.data()), 7,
                                  &actual, 1000),
             int(LIBUSB_ERROR_PIPE));
    unsigned char in[64] = {};
    QCOMPARE(libusb_bulk_transfer(h, 0x82, in, 64, &actual, 1000), 0);
    QCOMPARE(actual, 5);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(in), 5), QByteArray("zzzzz"));
    unsigned char buf[256];
    QCOMPARE(libusb_control_transfer(h, 0x80, 6, 0x0303, 0, buf, 256, 1000), 8);
    QCOMPARE(libusb_control_transfer(h, 0x80, 6, 0x0302, 0, buf, 256, 1000),
             int(LIBUSB_ERROR_PIPE));
    libusb_close(h);
    QCOMPARE(outCalls.load(), 2);
    // The hook took both OUT transfers, so no block reached the model.
    QCOMPARE(d->model().blockCount(), 0);
}

// String requests in each language, as libusb sends them: a lenient device
// answers any; a strict one lists 0x0409 and stalls a string in another.
void TestSimDevices::usbStringLanguages_data()
{
    QTest::addColumn<bool>("strict");
    QTest::newRow("lenient") << false;
    QTest::newRow("strict") << true;
}

void TestSimDevices::usbStringLanguages()
{
    QFETCH(bool, strict);
    SimTestbed bed;
    SimDeviceConfig c = usbConfig(QStringLiteral("UPY DFU"), QStringLiteral("G1"), true);
    c.strictLanguage = strict;
    bed.addUsbDevice(c);
    QVERIFY(bed.start());

    UsbList usb;
    libusb_device *dev = usb.find(0x0483, 0x5751);
    QVERIFY(dev);
    libusb_device_descriptor dd;
    QCOMPARE(libusb_get_device_descriptor(dev, &dd), 0);
    libusb_device_handle *h = nullptr;
    QCOMPARE(libusb_open(dev, &h), 0);
    unsigned char buf[256];
    auto get = [&](quint8 index, quint16 langId) {
        return libusb_get_string_descriptor(h, index, langId, buf, sizeof buf);
    };
    // The language list is answered whatever wIndex says.
    QCOMPARE(get(0, 0), 4);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(buf), 4), QByteArray("\x04\x03\x09\x04", 4));
    QCOMPARE(get(0, 0x0407), 4);
    const QByteArray serial = SimUsbLayout::stringDescriptor(QStringLiteral("G1"));
    QCOMPARE(get(dd.iSerialNumber, 0x0409), int(serial.size()));
    QCOMPARE(QByteArray(reinterpret_cast<char *>(buf), serial.size()), serial);
    const int stalled = strict ? int(LIBUSB_ERROR_PIPE) : int(serial.size());
    QCOMPARE(get(dd.iSerialNumber, 0), stalled);
    QCOMPARE(get(dd.iSerialNumber, 0x0407), stalled);
    QCOMPARE(get(dd.iProduct, 0),
             strict ? int(LIBUSB_ERROR_PIPE)
                    : int(SimUsbLayout::stringDescriptor(QStringLiteral("UPY DFU")).size()));
    // libusb's own reader asks in the first listed language.
    unsigned char text[64] = {};
    QCOMPARE(libusb_get_string_descriptor_ascii(h, dd.iSerialNumber, text, sizeof text), 2);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(text), 2), QByteArray("G1"));
    libusb_close(h);
}

void TestSimDevices::serialPortListedAndAnswers()
{
    SimTestbed bed;
    SimDeviceConfig a;
    a.address = 5;
    a.name = QStringLiteral("IO-8 DFU");
    a.info = QStringLiteral("IO v2 E");
    a.space = 32768;
    a.timing.scale = 0;
    // A copy, so both devices share the info text and differ in address and name. They are added
    // with address 9 ahead of address 5, so modelAt() has to go by the address and not by the
    // position.
    SimDeviceConfig b = a;
    b.address = 9;
    b.name = QStringLiteral("IO-4 DFU");
    SimSerialBus *bus = bed.addSerialBus({ b, a });
    QVERIFY(bed.start());

    bool listed = false;
    for (const QSerialPortInfo &p : QSerialPortInfo::availablePorts()) {
        if (p.portName() == QLatin1String("ttyUSB0")) {
            listed = true;
            QCOMPARE(p.serialNumber(), QStringLiteral("FT000001"));
            QCOMPARE(p.vendorIdentifier(), quint16(0x0403));
            QCOMPARE(p.productIdentifier(), quint16(0x6001));
        }
    }
    QVERIFY(listed);

    {
        QSerialPort port(QStringLiteral("ttyUSB0"));
        QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
        QVERIFY(port.setBaudRate(115200));
        QVERIFY(port.setDataTerminalReady(true));
        // The bus learns of the new rate a little after the call, so this is polled and not
        // checked once.
        QTRY_COMPARE(bus->baudRate(), 115200);
        QVERIFY(bus->modemLines() & TIOCM_DTR);

        port.write(simframe::encode(5, QByteArray(1, 0x03)));
        // A frame adds 4 bytes to its payload. The reply's payload is 15 bytes, one leading byte
        // and the 14 status bytes, which makes 19.
        QByteArray reply = readN(port, 19, 3000);
        QCOMPARE(reply.size(), 19);
        simframe::Parser parser;
        parser.feed(reply);
        simframe::Frame f;
        QVERIFY(parser.next(&f));
        QCOMPARE(f.address, quint8(5));
        QCOMPARE(f.payload.size(), 15);
        QCOMPARE(f.payload.mid(1), bus->modelAt(5)->statusBytes(SimTransport::Uart));

        // Another address stays silent; a corrupt frame is ignored.
        port.write(simframe::encode(7, QByteArray(1, 0x03)));
        QByteArray corrupt = simframe::encode(9, QByteArray(1, 0x04));
        // Spoils the end of an otherwise valid query. The same query follows intact, so the bus
        // must also find the start of a good frame after a bad one.
        corrupt[corrupt.size() - 1] = 0;
        port.write(corrupt);
        port.write(simframe::encode(9, QByteArray(1, 0x04)));
        // Three frames were sent but one answer is due: 4 bytes of framing, the code 0x04 and the
        // 7 characters of the info text.
        reply = readN(port, 4 + 8, 3000);
        parser.feed(reply);
        QVERIFY(parser.next(&f));
        QCOMPARE(f.address, quint8(9));
        QCOMPARE(f.payload, QByteArray("\x04IO v2 E"));
        // Silence after the one reply shows that neither the query to address 7 nor the corrupt
        // frame was answered late.
        QVERIFY(!port.waitForReadyRead(100));
        port.close();
    }
    QCOMPARE(bus->modelAt(5)->log().size(), 1);
    // The corrupt query must not be logged, so only the intact one counts.
    QCOMPARE(bus->modelAt(9)->log().size(), 1);
}

void TestSimDevices::serialBroadcastAndPacing()
{
    SimTestbed bed;
    QString err;
    // Both entries end up as devices on one bus. They are listed with address 20 first to show
    // that the order of the answers follows the address.
    QVERIFY2(bed.addFromJson(R"({"timing":{"scale":0},"devices":[
        {"type":"serial","address":20,"name":"SECOND"},
        {"type":"serial","address":3,"name":"FIRST"}]})",
                             &err),
             qPrintable(err));
    QVERIFY(bed.start());
    SimSerialBus *bus = bed.serialBus(0);
    QCOMPARE(bus->deviceCount(), 2);
    {
        QSerialPort port(QStringLiteral("ttyUSB0"));
        QVERIFY(port.open(QIODevice::ReadWrite));
        QVERIFY(port.setBaudRate(9600));
        QTRY_COMPARE(bus->baudRate(), 9600);

        QElapsedTimer t;
        t.start();
        // Address 255 reaches every device on the bus. Each answers with a 24-byte payload in a
        // 28-byte frame, so two devices give 56 bytes.
        port.write(simframe::encode(255, QByteArray(1, 0x06)));
        const QByteArray reply = readN(port, 56, 5000);
        const qint64 ms = t.elapsed();
        QCOMPARE(reply.size(), 56);
        // 5 bytes out and 56 back at 10 bits per byte and 9600 bit/s: 63 ms.
        QVERIFY2(ms >= 60, qPrintable(QString::number(ms)));
        simframe::Parser parser;
        parser.feed(reply);
        simframe::Frame f;
        QVERIFY(parser.next(&f));
        QCOMPARE(f.address, quint8(3));
        // The name is filled up with zeros to 24 bytes: 5 characters and 19 zeros. Address 3
        // answers ahead of address 20.
        QCOMPARE(f.payload, QByteArray("FIRST") + QByteArray(19, '\0'));
        QVERIFY(parser.next(&f));
        QCOMPARE(f.address, quint8(20));

        // A broadcast that is not an identify query gets no answer.
        port.write(simframe::encode(255, QByteArray(1, 0x03)));
        QVERIFY(!port.waitForReadyRead(150));

        // The pacing by baud rate has its own switch: it was in force above although the timing
        // scale is 0. Without it the same exchange must beat the 60 ms that it could not beat
        // before.
        bus->setPacing(false);
        t.restart();
        port.write(simframe::encode(255, QByteArray(1, 0x06)));
        QCOMPARE(readN(port, 56, 5000).size(), 56);
        QVERIFY2(t.elapsed() < 60, qPrintable(QString::number(t.elapsed())));
        port.close();
    }
}

// A raw port has no model behind it. The test plays the device itself, taking what the application
// wrote and sending bytes back.
void TestSimDevices::serialRawMode()
{
    SimTestbed bed;
    SimSerialPortInfo info;
    info.port = QStringLiteral("ttyUSB1");
    SimSerialBus *raw = bed.addRawSerial(info);
    QVERIFY(bed.start());
    {
        QSerialPort port(QStringLiteral("ttyUSB1"));
        QVERIFY(port.open(QIODevice::ReadWrite));
        port.write(QByteArray("\x7e\x01\x05\x06\x8a", 5));
        // QSerialPort only buffers in write(). No event loop runs here, so this wait is what
        // pushes the bytes out.
        QVERIFY(port.waitForBytesWritten(1000));
        QCOMPARE(raw->takeWritten(5, 3000), QByteArray("\x7e\x01\x05\x06\x8a", 5));
        raw->writeToApp(QByteArray("pong"));
        QCOMPARE(readN(port, 4, 3000), QByteArray("pong"));
        // takeWritten() removes what it returns, so nothing is left after the first call.
        // allWritten() still has all 5 bytes at the end.
        QCOMPARE(raw->takeWritten(1, 50), QByteArray());
        port.close();
    }
    QCOMPARE(raw->allWritten().size(), 5);
}

void TestSimDevices::serialHangUp()
{
    SimTestbed bed;
    SimDeviceConfig a;
    a.address = 1;
    a.timing.scale = 0;
    SimSerialBus *bus = bed.addSerialBus({ a });
    QVERIFY(bed.start());
    {
        QSerialPort port(QStringLiteral("ttyUSB0"));
        QVERIFY(port.open(QIODevice::ReadWrite));
        // Silenced before the query goes out, so the query gets no answer and leaves no entry in
        // the model's log, as the last check confirms.
        bus->silence();
        port.write(simframe::encode(1, QByteArray(1, 0x06)));
        QVERIFY(!port.waitForReadyRead(150));
        bus->hangUp();
        // Runs the event loop while it waits, which lets the port notice the hang-up. Either a
        // closed port or a reported error will do.
        QTRY_VERIFY_WITH_TIMEOUT(!port.isOpen() || port.error() != QSerialPort::NoError, 3000);
        port.close();
    }
    QCOMPARE(bus->model(0).log().size(), 0);
}

// One libusb context for several testbeds in a row, as the application's
// process-wide context lives through a test program: every testbed's devices
// get numbers of their own, and the context sees each testbed's devices as
// they are (not an earlier device's descriptors) and drops those gone.
void TestSimDevices::usbContextOutlivesTestbeds()
{
    // Declared ahead of the testbeds so that it outlives each of them. It stays empty until the
    // first testbed runs, and a null pointer is not passed to libusb_exit().
    std::unique_ptr<libusb_context, void (*)(libusb_context *)> ctx(nullptr, libusb_exit);
    // The USB nodes used so far. libusb recognises a device by its bus and address, so a later
    // testbed that used a number again could be shown the descriptors of the earlier device.
    QSet<QString> nodes;
    const QString serial = QStringLiteral("S1");
    {
        SimTestbed bed;
        SimHidDevice *d = bed.addUsbDevice(usbConfig(QStringLiteral("UPY DFU"), serial));
        QVERIFY(bed.start());
        libusb_context *c = nullptr;
        QCOMPARE(libusb_init(&c), 0);
        ctx.reset(c);
        QCOMPARE(seenBy(ctx.get()), QList<UsbSeen>({ expected(d) }));
        QCOMPARE(expected(d).interfaces, 1);
        nodes.insert(d->usbNode());
    }
    // The first testbed is gone but the context is not, and it must not go on listing the old
    // device.
    QCOMPARE(seenBy(ctx.get()), QList<UsbSeen>());
    {
        // The same identity, now with the bulk interface.
        SimTestbed bed;
        SimHidDevice *d = bed.addUsbDevice(usbConfig(QStringLiteral("UPY DFU"), serial, true));
        QVERIFY(bed.start());
        QVERIFY(!nodes.contains(d->usbNode()));
        nodes.insert(d->usbNode());
        QCOMPARE(seenBy(ctx.get()), QList<UsbSeen>({ expected(d) }));
        QCOMPARE(expected(d).interfaces, 2);

        libusb_device **list = nullptr;
        QCOMPARE(libusb_get_device_list(ctx.get(), &list), ssize_t(1));
        libusb_device_handle *h = nullptr;
        // The open handle holds its own reference on the device, so the list can be freed right
        // away. The result is checked after that, because a failing QCOMPARE leaves the function
        // and would skip the cleanup.
        const int opened = libusb_open(list[0], &h);
        libusb_free_device_list(list, 1);
        QCOMPARE(opened, 0);
        QCOMPARE(libusb_claim_interface(h, 1), 0);
        unsigned char block[64] = {};
        int actual = 0;
        // Kept for a check after the release and close, so a failed transfer doesn't leave the
        // handle open in a context that lives on.
        const int sent = libusb_bulk_transfer(h, 0x02, block, 64, &actual, 1000);
        libusb_release_interface(h, 1);
        libusb_close(h);
        QCOMPARE(sent, 0);
        QCOMPARE(d->bulkLog().size(), 1);
    }
    {
        // Several devices and a serial adapter, all new to the context.
        SimTestbed bed;
        SimHidDevice *a = bed.addUsbDevice(usbConfig(QStringLiteral("UPY DFU"), serial, true));
        SimHidDevice *b = bed.addUsbDevice(usbConfig(QStringLiteral("WDG DFU"), serial));
        bed.addRawSerial();
        QVERIFY(bed.start());
        QVERIFY(!nodes.contains(a->usbNode()));
        QVERIFY(!nodes.contains(b->usbNode()));
        QVERIFY(a->usbNode() != b->usbNode());
        // Holds just the two USB devices, so the serial adapter must not turn up in libusb's list.
        // seenBy() sorts by bus and address, so the devices must also be numbered in the order
        // they were added.
        QCOMPARE(seenBy(ctx.get()), QList<UsbSeen>({ expected(a), expected(b) }));
    }
}

// A device that goes away: pulled with a bulk transfer in flight (libusb gets
// the URB back and reports the device gone), or gone by a scripted fault with
// the block it took (that transfer completes, as through the kernel). Every
// later call fails at once.
void TestSimDevices::usbUnplugEndsTransfers_data()
{
    QTest::addColumn<bool>("pulled");
    QTest::addColumn<int>("inFlight"); // how the submitted transfer ends
    QTest::newRow("pulled with a transfer in flight") << true << int(LIBUSB_TRANSFER_NO_DEVICE);
    // The device took the block it leaves with, as through the kernel.
    QTest::newRow("gone while taking a block") << false << int(LIBUSB_TRANSFER_COMPLETED);
}

void TestSimDevices::usbUnplugEndsTransfers()
{
    QFETCH(bool, pulled);
    QFETCH(int, inFlight);
    SimTestbed bed;
    SimDeviceConfig c = usbConfig(QStringLiteral("UPY DFU"), QStringLiteral("U1"), true);
    if (!pulled)
        c.faults.disappearAfterBlocks = 1;
    SimHidDevice *d = bed.addUsbDevice(c);
    if (pulled) {
        SimUsbHooks hooks;
        hooks.bulkOut = [](quint8, const QByteArray &) {
            SimUsbResult r;
            r.never = true;
            return r;
        };
        d->setUsbHooks(hooks);
    }
    QVERIFY(bed.start());

    UsbList usb;
    libusb_device_handle *h = nullptr;
    QCOMPARE(libusb_open(usb.find(0x0483, 0x5751), &h), 0);
    QCOMPARE(libusb_claim_interface(h, 1), 0);
    QByteArray block = pattern(64);
    auto *bytes = reinterpret_cast<unsigned char *>(block.data());
    int actual = -1;
    if (!pulled)
        QCOMPARE(libusb_bulk_transfer(h, 0x02, bytes, 64, &actual, 1000), 0);

    libusb_transfer *t = libusb_alloc_transfer(0);
    int done = 0;
    libusb_fill_bulk_transfer(t, h, 0x02, bytes, 64, transferDone, &done, 10000);
    QCOMPARE(libusb_submit_transfer(t), 0);
    QElapsedTimer clock;
    clock.start();
    if (pulled) {
        QVERIFY(!runEventsUntil(usb.ctx, &done, 200));
        d->unplug();
    }
    QVERIFY(runEventsUntil(usb.ctx, &done, 3000));
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(int(t->status), inFlight);
    libusb_free_transfer(t);
    QVERIFY(!d->model().present());

    clock.restart();
    QCOMPARE(libusb_bulk_transfer(h, 0x02, bytes, 64, &actual, 1000), int(LIBUSB_ERROR_NO_DEVICE));
    QCOMPARE(libusb_claim_interface(h, 0), int(LIBUSB_ERROR_NO_DEVICE));
    QVERIFY(clock.elapsed() < 500);
    libusb_close(h);
}

// poll() on the nodes of a pulled device reports the error at once, as the
// kernel does for usbfs and hidraw files; other nodes are left alone.
void TestSimDevices::pollReportsUnpluggedNodes()
{
    SimTestbed bed;
    SimHidDevice *d
        = bed.addUsbDevice(usbConfig(QStringLiteral("UPY DFU"), QStringLiteral("P1"), true));
    SimHidDevice *other
        = bed.addUsbDevice(usbConfig(QStringLiteral("WDG DFU"), QStringLiteral("P2"), true));
    QVERIFY(bed.start());
    const int usbFd = ::open(qPrintable(d->usbNode()), O_RDWR | O_CLOEXEC);
    const int hidFd = ::open(qPrintable(d->hidrawNode()), O_RDWR | O_CLOEXEC);
    const int otherFd = ::open(qPrintable(other->usbNode()), O_RDWR | O_CLOEXEC);
    QVERIFY(usbFd >= 0 && hidFd >= 0 && otherFd >= 0);
    // Both bits are expected together on a gone node, so the checks compare the masked value with
    // errs and not just with non-zero.
    const short errs = POLLERR | POLLHUP;

    // Only the error bits count here, as a live usbfs node may report POLLOUT as ready. The hidraw
    // node has no input waiting and must report nothing at all.
    QCOMPARE(revents(usbFd, POLLOUT) & errs, 0);
    QCOMPARE(revents(hidFd, POLLIN), short(0));
    d->unplug();
    QCOMPARE(revents(usbFd, POLLOUT) & errs, errs);
    QCOMPARE(revents(hidFd, POLLIN) & errs, errs);
    QCOMPARE(revents(otherFd, POLLOUT) & errs, 0);

    // A wait on the gone node (beside others) ends at once, through either call.
    pollfd both[2] = { { otherFd, POLLIN, 0 }, { hidFd, POLLIN, 0 } };
    QElapsedTimer clock;
    clock.start();
    QVERIFY(::poll(both, 2, 5000) >= 1);
    QCOMPARE(both[1].revents & errs, errs);
    const timespec limit { 5, 0 };
    pollfd one { hidFd, POLLIN, 0 };
    QCOMPARE(::ppoll(&one, 1, &limit, nullptr), 1);
    QCOMPARE(one.revents & errs, errs);
    // Covers both calls, each of which could have waited 5 s.
    QVERIFY(clock.elapsed() < 1000);

    // Reaping with nothing left to give back: ENODEV, not "try again".
    void *urb = nullptr;
    QCOMPARE(::ioctl(usbFd, USBDEVFS_REAPURBNDELAY, &urb), -1);
    QCOMPARE(errno, ENODEV);
    ::close(usbFd);
    ::close(hidFd);
    ::close(otherFd);
}

// Opening a refused node fails with EACCES through the real libraries, as
// for a user without rights on it; the node is still there, the device's
// other nodes open, and allowing it again works.
void TestSimDevices::refusedNodes_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("node"); // hidraw, usb or tty
    QTest::addColumn<bool>("byCall");

    // In the rows "by call" the description has no fault, and the test refuses the node itself
    // after the start. The others carry the refusal in their JSON.
    QTest::newRow("hidraw by call")
        << QByteArray(R"([{"type":"bulk","serial":"R1"}])") << "hidraw" << true;
    QTest::newRow("usbfs by call")
        << QByteArray(R"([{"type":"bulk","serial":"R1"}])") << "usb" << true;
    QTest::newRow("tty by call") << QByteArray(R"([{"type":"serial"}])") << "tty" << true;
    QTest::newRow("hidraw in the description")
        << QByteArray(R"([{"type":"bulk","serial":"R1","faults":{"refuseHidrawOpen":true}}])")
        << "hidraw" << false;
    QTest::newRow("usbfs in the description")
        << QByteArray(R"([{"type":"bulk","serial":"R1","faults":{"refuseUsbOpen":true}}])") << "usb"
        << false;
    // Only the device at address 4 asks for the refusal, but both devices sit on one bus with one
    // node, so the port as a whole must be refused.
    QTest::newRow("tty in the description") << QByteArray(R"([{"type":"serial","address":3},
                          {"type":"serial","address":4,"faults":{"refuseTtyOpen":true}}])")
                                            << "tty" << false;
    QTest::newRow("raw tty in the description")
        << QByteArray(R"([{"type":"rawserial","faults":{"refuseTtyOpen":true}}])") << "tty"
        << false;
}

void TestSimDevices::refusedNodes()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, node);
    QFETCH(bool, byCall);
    SimTestbed bed;
    QString err;
    QVERIFY2(bed.addFromJson(json, &err), qPrintable(err));
    QVERIFY2(bed.start(&err), qPrintable(err));
    const bool usb = node != QLatin1String("tty");
    // Null for the serial rows, so the code below must look at usb or node before it uses d.
    SimHidDevice *d = usb ? bed.usbDevice(0) : nullptr;
    const QString path = node == QLatin1String("hidraw")
        ? d->hidrawNode()
        : (node == QLatin1String("usb") ? d->usbNode() : bed.serialBus(0)->node());
    // The path is only known once the testbed runs, so the refusal by call comes after the start.
    if (byCall)
        QVERIFY(bed.refuseOpen(path));
    const QByteArray p = path.toLocal8Bit();

    // Cleared so that a value left by an earlier call can't pass for the expected EACCES.
    errno = 0;
    QCOMPARE(::open(p.constData(), O_RDWR | O_CLOEXEC), -1);
    QCOMPARE(errno, EACCES);
    // access() must agree with open() that reading and writing are not allowed, while F_OK still
    // finds the node.
    QCOMPARE(::access(p.constData(), R_OK | W_OK), -1);
    QCOMPARE(errno, EACCES);
    QCOMPARE(::access(p.constData(), F_OK), 0);

    // Through the libraries; the device's other node still opens.
    auto opensWithLibraries = [&]() -> int { // 1 yes, 0 refused, -1 other failure
        if (!usb) {
            QSerialPort port(QStringLiteral("ttyUSB0"));
            if (port.open(QIODevice::ReadWrite)) {
                port.close();
                return 1;
            }
            return port.error() == QSerialPort::PermissionError ? 0 : -1;
        }
        hid_device *hid = hid_open_path(qPrintable(d->hidrawNode()));
        // Saved at once, because the calls that follow may change errno.
        const int hidErr = errno;
        if (hid)
            hid_close(hid);
        UsbList list;
        libusb_device_handle *h = nullptr;
        const int rc = libusb_open(list.find(0x0483, d->config().effectiveProductId()), &h);
        if (h)
            libusb_close(h);
        // The node that was not refused has to open in any case, else the result is -1. So 0 means
        // that exactly the chosen node was denied, and for the right reason.
        if (node == QLatin1String("hidraw"))
            return rc != 0 ? -1 : (hid ? 1 : (hidErr == EACCES ? 0 : -1));
        return !hid ? -1 : (rc == 0 ? 1 : (rc == LIBUSB_ERROR_ACCESS ? 0 : -1));
    };
    QCOMPARE(opensWithLibraries(), 0);

    // The same call with false lifts the refusal, also one that came from the description. The
    // libraries are then tried again from scratch, with new handles and a new device list.
    QVERIFY(bed.refuseOpen(path, false));
    QCOMPARE(opensWithLibraries(), 1);
}

// Needs no display: it runs on a QCoreApplication, which still provides the event handling that
// QSerialPort and the QTRY macros use.
QTEST_GUILESS_MAIN(TestSimDevices)
#include "tst_simdevices.moc"
