// The simulated bootloader on its own: every message and its effect on memory
// and status, the strictness rules, timing and the scripted faults; plus the
// device-side frame code and the JSON device descriptions.
#include "sim/bootloadermodel.h"
#include "sim/simdeviceset.h"
#include "sim/simframe.h"
#include "sim/simtestbed.h"

#include <QJsonDocument>
#include <QtTest>

namespace {

quint32 le32(const QByteArray &b, int at)
{
    quint32 v = 0;
    for (int i = 0; i < 4; ++i)
        v |= quint32(quint8(b.at(at + i))) << (8 * i);
    return v;
}

QByteArray le32Bytes(quint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (8 * i)) & 0xFF);
    return b;
}

QByteArray pattern(int n, int seed = 1)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char((i * 7 + seed) & 0xFF);
    return b;
}

// The 64-byte HID output report for a command, as the host writes it.
QByteArray hidCommand(quint8 code, quint32 param)
{
    QByteArray r(64, '\0');
    r[0] = 1;
    r[1] = char(code);
    r.replace(2, 4, le32Bytes(param));
    return r;
}

// The 64-byte HID data report: id 2, seven zero bytes, 56 image bytes.
QByteArray hidData(const QByteArray &block)
{
    QByteArray r(64, '\0');
    r[0] = 2;
    r.replace(8, qMin(56, block.size()), block.left(56));
    return r;
}

SimDeviceConfig instantConfig(quint32 space = 4096)
{
    SimDeviceConfig c;
    c.space = space;
    c.timing.scale = 0;
    c.hardwareId = 0xA5A51234;
    return c;
}

// A tiny script language for the strictness table:
//   E<n> HID Erase with length n      e  UART Erase
//   A<n> HID SetAddress n              a<n> UART SetAddress n
//   H    HID data block (56 x 0x11)    U<n> UART data of n bytes
//   B<n> bulk block of n bytes         S    EraseStorage
//   W<n> let n ms of device time pass  L    HID LaunchFirmware
void run(BootloaderModel &m, const QString &script)
{
    for (const QString &step : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QChar op = step.at(0);
        const quint32 n = step.mid(1).toUInt();
        if (op == QLatin1Char('E'))
            m.hidOutputReport(hidCommand(BootloaderModel::Erase, n));
        else if (op == QLatin1Char('e'))
            m.uartRequest(QByteArray("\x01\x02", 2), nullptr);
        else if (op == QLatin1Char('A'))
            m.hidOutputReport(hidCommand(BootloaderModel::SetAddress, n));
        else if (op == QLatin1Char('a'))
            m.uartRequest(QByteArray("\x01\x01", 2) + le32Bytes(n), nullptr);
        else if (op == QLatin1Char('H'))
            m.hidOutputReport(hidData(QByteArray(56, 0x11)));
        else if (op == QLatin1Char('U'))
            m.uartRequest(char(0x02) + QByteArray(int(n), 0x22), nullptr);
        else if (op == QLatin1Char('B'))
            m.data(SimTransport::Bulk, QByteArray(int(n), 0x33));
        else if (op == QLatin1Char('S'))
            m.hidOutputReport(hidCommand(BootloaderModel::EraseStorage, 0));
        else if (op == QLatin1Char('W'))
            QThread::msleep(n);
        else if (op == QLatin1Char('L'))
            m.hidOutputReport(hidCommand(BootloaderModel::LaunchFirmware, 0));
        else
            QFAIL(qPrintable(QStringLiteral("bad script step ") + step));
    }
}

// A status query through the transport's own road: the 14 status bytes, or
// an empty array when the device gave no answer.
QByteArray queryStatus(BootloaderModel &m, SimTransport t)
{
    QByteArray r;
    if (t == SimTransport::Uart) {
        if (!m.uartRequest(QByteArray(1, 0x03), &r))
            return QByteArray();
    } else if (!m.hidGetFeature(3, &r)) {
        return QByteArray();
    }
    return r.mid(1);
}

// The state flags of a status query; -1 when the device gave no answer.
int queryFlags(BootloaderModel &m, SimTransport t)
{
    const QByteArray st = queryStatus(m, t);
    return st.isEmpty() ? -1 : int(quint8(st.at(0)));
}

// One data block of n bytes through the transport's own road (HID: 56).
void sendBlock(BootloaderModel &m, SimTransport t, const QByteArray &block)
{
    if (t == SimTransport::Hid)
        m.hidOutputReport(hidData(block));
    else if (t == SimTransport::Uart)
        m.uartRequest(char(0x02) + block, nullptr);
    else
        m.data(SimTransport::Bulk, block);
}

// A device whose erase is instant and whose blocks wait pickupMs in the
// buffer and then take blockMs to program, on every transport.
SimDeviceConfig slowPickupConfig(double pickupMs, double blockMs)
{
    SimDeviceConfig c = instantConfig();
    c.timing.scale = 1;
    c.timing.erasePageMs = 0;
    c.timing.pickupMs = pickupMs;
    c.timing.hidBlockMs = blockMs;
    c.timing.uartBlockMs = blockMs;
    c.timing.bulkBlockMs = blockMs;
    return c;
}

} // namespace

class TestBootloaderModel : public QObject
{
    Q_OBJECT

private slots:
    void hidFlashSequenceWritesImage();
    void uartFlashSequenceWritesImage();
    void bulkFlashSequenceWritesImage();
    void statusRecord_data();
    void statusRecord();
    void queriesAnswerAsDescribed();
    void rebootCommandsAreRecorded();
    void strictness_data();
    void strictness();
    void hidBlockIsClippedAtEndOfSpace();
    void eraseRestoresErasedMemory();
    void busyBitsFollowTiming();
    void blockWaitsForPickup_data();
    void blockWaitsForPickup();
    void busyViolations_data();
    void busyViolations();
    void statusFailsWhileBusy_data();
    void statusFailsWhileBusy();
    void instantTimingTakesBlocksAtOnce();
    void faults_data();
    void faults();
    void disappearsAfterBlocks();
    void malformedMessagesAreLoggedNotApplied();
    void frameEncode_data();
    void frameEncode();
    void frameParser();
    void jsonDescription();
    void jsonDescriptionErrors_data();
    void jsonDescriptionErrors();
    void descriptionKeepsPlaces();
    void eraseLag_data();
    void eraseLag();
};

void TestBootloaderModel::hidFlashSequenceWritesImage()
{
    // The host's order: erase, body from offset 56, then the first block.
    BootloaderModel m(instantConfig());
    const QByteArray image = pattern(200);
    m.hidOutputReport(hidCommand(BootloaderModel::Erase, quint32(image.size())));
    m.hidOutputReport(hidCommand(BootloaderModel::SetAddress, 56));
    for (int off = 56; off < image.size(); off += 56)
        m.hidOutputReport(hidData(image.mid(off, 56)));
    m.hidOutputReport(hidCommand(BootloaderModel::SetAddress, 0));
    m.hidOutputReport(hidData(image.left(56)));

    QCOMPARE(m.errorCode(), quint8(0));
    QCOMPARE(m.memory(image.size()), image);
    // The short last block carried zero padding beyond the image.
    QCOMPARE(m.memory(224).mid(200), QByteArray(24, '\0'));
    QCOMPARE(m.memory().mid(224), QByteArray(4096 - 224, char(0xFF)));
    QVERIFY(m.firstBlockWrittenLast());
    QCOMPARE(m.programmedOffsets(), (QList<quint32> { 56, 112, 168, 0 }));
    QCOMPARE(m.lastEraseLength(), 200u);

    const QList<SimMessage> w = m.writes();
    QCOMPARE(w.size(), 7);
    QCOMPARE(w.at(0).kind, SimMessage::Command);
    QCOMPARE(w.at(0).command, quint8(BootloaderModel::Erase));
    QCOMPARE(w.at(0).param, 200u);
    QCOMPARE(w.at(1).param, 56u);
    QCOMPARE(w.at(2).kind, SimMessage::Data);
    QCOMPARE(w.at(2).offset, 56u);
    QCOMPARE(w.at(2).length, 56);
    QCOMPARE(w.at(6).offset, 0u);
}

void TestBootloaderModel::uartFlashSequenceWritesImage()
{
    BootloaderModel m(instantConfig());
    const QByteArray image = pattern(1000);
    QByteArray reply;
    QVERIFY(!m.uartRequest(QByteArray("\x01\x02", 2), &reply)); // commands get no reply
    m.uartRequest(QByteArray("\x01\x01", 2) + le32Bytes(248), &reply);
    QVERIFY(m.uartRequest(QByteArray(1, 0x03), &reply));
    QCOMPARE(le32(reply, 3), 248u); // writeOffset after SetAddress
    for (int off = 248; off < image.size(); off += 248)
        m.uartRequest(char(0x02) + image.mid(off, 248), &reply);
    m.uartRequest(QByteArray("\x01\x01", 2) + le32Bytes(0), &reply);
    m.uartRequest(char(0x02) + image.left(248), &reply);

    QCOMPARE(m.errorCode(), quint8(0));
    QCOMPARE(m.memory(1000), image);
    QCOMPARE(m.memory().mid(1000, 8), QByteArray(8, char(0xFF))); // exact lengths, no padding
    QVERIFY(m.firstBlockWrittenLast());
    QCOMPARE(m.programmedOffsets(), (QList<quint32> { 248, 496, 744, 992, 0 }));
    QCOMPARE(m.lastEraseLength(), 4096u); // UART erase has no length: everything
    const QList<SimMessage> w = m.writes();
    QCOMPARE(w.at(1).hasParam, true);
    QCOMPARE(w.at(0).hasParam, false);
    QCOMPARE(w.at(5).length, 8);
}

void TestBootloaderModel::bulkFlashSequenceWritesImage()
{
    BootloaderModel m(instantConfig());
    const QByteArray image = pattern(1000);
    m.command(SimTransport::Hid, BootloaderModel::Erase, 1000, true);
    m.command(SimTransport::Hid, BootloaderModel::SetAddress, 512, true);
    m.data(SimTransport::Bulk, image.mid(512));
    m.command(SimTransport::Hid, BootloaderModel::SetAddress, 0, true);
    m.data(SimTransport::Bulk, image.left(512));
    QCOMPARE(m.errorCode(), quint8(0));
    QCOMPARE(m.memory(1000), image);
    QVERIFY(m.firstBlockWrittenLast());
    QCOMPARE(m.writes().at(2).transport, SimTransport::Bulk);
    QCOMPARE(m.writes().at(2).length, 488);
}

void TestBootloaderModel::statusRecord_data()
{
    QTest::addColumn<int>("transport");
    QTest::addColumn<quint32>("space");
    QTest::addColumn<quint32>("expectedSpace");
    QTest::newRow("hid raw flash address") << int(SimTransport::Hid) << 65536u << 0x08010000u;
    QTest::newRow("bulk like hid") << int(SimTransport::Bulk) << 4096u << 0x08001000u;
    QTest::newRow("uart plain") << int(SimTransport::Uart) << 65536u << 65536u;
}

void TestBootloaderModel::statusRecord()
{
    QFETCH(int, transport);
    QFETCH(quint32, space);
    QFETCH(quint32, expectedSpace);
    SimDeviceConfig c = instantConfig(space);
    BootloaderModel m(c);
    m.command(SimTransport::Hid, BootloaderModel::SetAddress, 112, true);
    const QByteArray s = m.statusBytes(SimTransport(transport));
    QCOMPARE(s.size(), 14);
    QCOMPARE(quint8(s.at(0)), quint8(0));
    QCOMPARE(quint8(s.at(1)), quint8(0));
    QCOMPARE(le32(s, 2), 112u);
    QCOMPARE(le32(s, 6), expectedSpace);
    QCOMPARE(le32(s, 10), 0xA5A51234u);
}

void TestBootloaderModel::queriesAnswerAsDescribed()
{
    SimDeviceConfig c = instantConfig();
    c.info = QStringLiteral("WDG v1 S");
    c.name = QStringLiteral("IO-8 DFU");
    BootloaderModel m(c);

    QByteArray r;
    QVERIFY(m.hidGetFeature(3, &r));
    QCOMPARE(r.size(), 15);
    QCOMPARE(quint8(r.at(0)), quint8(3));
    QCOMPARE(r.mid(1), m.statusBytes(SimTransport::Hid));

    QVERIFY(m.hidGetFeature(4, &r));
    QCOMPARE(r.size(), 33);
    QCOMPARE(quint8(r.at(0)), quint8(4));
    QCOMPARE(r.mid(1, 8), QByteArray("WDG v1 S"));
    QCOMPARE(r.mid(9), QByteArray(24, '\0'));
    QVERIFY(!m.hidGetFeature(5, &r)); // no such report

    QVERIFY(m.uartRequest(QByteArray(1, 0x03), &r));
    QCOMPARE(r.size(), 15);
    QCOMPARE(quint8(r.at(0)), quint8(0x03));
    QCOMPARE(r.mid(1), m.statusBytes(SimTransport::Uart));

    QVERIFY(m.uartRequest(QByteArray(1, 0x04), &r));
    QCOMPARE(r, QByteArray("\x04WDG v1 S"));

    QVERIFY(m.uartRequest(QByteArray(1, 0x06), &r));
    QCOMPARE(r.size(), 24);
    QCOMPARE(r, QByteArray("IO-8 DFU") + QByteArray(16, '\0'));

    const QList<SimMessage> log = m.log();
    QCOMPARE(log.size(), 6);
    QCOMPARE(log.at(0).kind, SimMessage::StatusQuery);
    QCOMPARE(log.at(1).kind, SimMessage::InfoQuery);
    QCOMPARE(log.at(2).kind, SimMessage::Unknown);
    QCOMPARE(log.at(5).kind, SimMessage::Identify);
    QVERIFY(m.writes().size() == 1); // only the unknown report counts as a write
}

void TestBootloaderModel::rebootCommandsAreRecorded()
{
    BootloaderModel m(instantConfig());
    QVERIFY(!m.launched() && !m.restarted() && !m.switchedToSystemDfu());
    m.uartRequest(QByteArray("\x01\x05", 2), nullptr);
    QVERIFY(m.launched());
    m.hidOutputReport(hidCommand(BootloaderModel::RestartBootloader, 0));
    QVERIFY(m.restarted());
    m.hidOutputReport(hidCommand(BootloaderModel::SwitchToSystemDfu, 0));
    QVERIFY(m.switchedToSystemDfu());
    m.hidOutputReport(hidCommand(BootloaderModel::EraseStorage, 0));
    QCOMPARE(m.storageEraseCount(), 1);
    QCOMPARE(m.eraseCount(), 0);
    QCOMPARE(m.writes().size(), 4);
}

void TestBootloaderModel::strictness_data()
{
    QTest::addColumn<quint32>("space");
    QTest::addColumn<QByteArray>("initial");
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("programmed");

    const QByteArray old(64, 0x00);
    QTest::newRow("block before any address") << 1024u << QByteArray() << "E100 H" << 3 << 0;
    QTest::newRow("address set before erase is forgotten")
        << 1024u << QByteArray() << "A0 E100 H" << 3 << 0;
    QTest::newRow("address at end of space") << 1024u << QByteArray() << "E100 A1024" << 3 << 0;
    QTest::newRow("unaligned address") << 1024u << QByteArray() << "E100 A2" << 4 << 0;
    QTest::newRow("write to old content") << 1024u << old << "A0 H" << 5 << 0;
    QTest::newRow("erase then write old area") << 1024u << old << "E100 A0 H" << 0 << 1;
    QTest::newRow("same place twice") << 1024u << QByteArray() << "E100 A0 H A0 H" << 5 << 1;
    QTest::newRow("erase longer than space") << 1024u << QByteArray() << "E1025" << 3 << 0;
    QTest::newRow("uart block past end") << 1024u << QByteArray() << "e a1000 U248" << 8 << 0;
    QTest::newRow("uart block up to end") << 1024u << QByteArray() << "e a776 U248" << 0 << 1;
    QTest::newRow("uart block too long") << 4096u << QByteArray() << "e a0 U249" << 8 << 0;
    QTest::newRow("bulk block past end") << 1024u << QByteArray() << "E1024 A768 B512" << 8 << 0;
    QTest::newRow("bulk block too long") << 4096u << QByteArray() << "E1024 A0 B513" << 8 << 0;
    QTest::newRow("error cleared by set address")
        << 1024u << QByteArray() << "E100 H A56 H" << 0 << 1;
}

void TestBootloaderModel::strictness()
{
    QFETCH(quint32, space);
    QFETCH(QByteArray, initial);
    QFETCH(QString, script);
    QFETCH(int, error);
    QFETCH(int, programmed);
    SimDeviceConfig c = instantConfig(space);
    c.initialMemory = initial;
    BootloaderModel m(c);
    run(m, script);
    QCOMPARE(int(m.errorCode()), error);
    QCOMPARE(m.programmedOffsets().size(), programmed);
    if (error != 0)
        QCOMPARE(int(m.writes().last().errorAfter), error);
}

void TestBootloaderModel::hidBlockIsClippedAtEndOfSpace()
{
    BootloaderModel m(instantConfig(1000));
    run(m, QStringLiteral("E1000 A952 H"));
    QCOMPARE(m.errorCode(), quint8(0));
    QCOMPARE(m.memory().size(), 1000);
    QCOMPARE(m.memory().mid(952), QByteArray(48, 0x11));
    // A UART SetAddress without its offset is refused.
    m.uartRequest(QByteArray("\x01\x01", 2), nullptr);
    QCOMPARE(m.errorCode(), quint8(BootloaderModel::InvalidAddress));
}

void TestBootloaderModel::eraseRestoresErasedMemory()
{
    SimDeviceConfig c = instantConfig(256);
    c.initialMemory = pattern(300); // longer than the space: cut
    BootloaderModel m(c);
    QCOMPARE(m.memory(), pattern(256));
    run(m, QStringLiteral("E10"));
    QCOMPARE(m.memory(), QByteArray(256, char(0xFF)));
    QCOMPARE(m.eraseCount(), 1);
}

void TestBootloaderModel::busyBitsFollowTiming()
{
    SimDeviceConfig c = instantConfig(4096);
    c.timing.scale = 1;
    c.timing.erasePageMs = 60; // 4 pages: 240 ms
    c.timing.hidBlockMs = 150;
    c.timing.pickupMs = 0; // the pick-up has tests of its own
    BootloaderModel m(c);
    QElapsedTimer t;
    t.start();
    run(m, QStringLiteral("E4096"));
    QCOMPARE(m.stateFlags(), quint8(0x11));
    // A block or an address while the erase runs: busy.
    run(m, QStringLiteral("A0"));
    QCOMPARE(m.errorCode(), quint8(BootloaderModel::Busy));
    QTRY_COMPARE_WITH_TIMEOUT(m.stateFlags(), quint8(0), 2000);
    QVERIFY2(t.elapsed() >= 200, qPrintable(QString::number(t.elapsed())));

    run(m, QStringLiteral("A0 H"));
    QCOMPARE(m.errorCode(), quint8(0));
    QCOMPARE(m.stateFlags(), quint8(0x12));
    run(m, QStringLiteral("H"));
    QCOMPARE(m.errorCode(), quint8(BootloaderModel::Busy));
    QCOMPARE(m.programmedOffsets().size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(m.stateFlags(), quint8(0), 2000);

    // A smaller erase is quicker: one page.
    t.restart();
    run(m, QStringLiteral("E10"));
    QTRY_COMPARE_WITH_TIMEOUT(m.stateFlags(), quint8(0), 2000);
    QVERIFY(t.elapsed() < 200);
}

void TestBootloaderModel::blockWaitsForPickup_data()
{
    QTest::addColumn<int>("transport");
    QTest::addColumn<int>("blockSize");
    QTest::newRow("hid") << int(SimTransport::Hid) << 56;
    QTest::newRow("uart") << int(SimTransport::Uart) << 248;
    QTest::newRow("bulk") << int(SimTransport::Bulk) << 512;
}

void TestBootloaderModel::blockWaitsForPickup()
{
    QFETCH(int, transport);
    QFETCH(int, blockSize);
    const SimTransport t = SimTransport(transport);
    // Long enough that nothing on a loaded machine falls between the block
    // and the first look at the status.
    const int pickupMs = 250, blockMs = 150;
    BootloaderModel m(slowPickupConfig(pickupMs, blockMs));
    m.command(t, BootloaderModel::Erase, 4096, true);
    m.command(t, BootloaderModel::SetAddress, 1024, true);
    const QByteArray block = pattern(blockSize);
    QElapsedTimer clock;
    clock.start();
    sendBlock(m, t, block);

    // In the buffer: the old offset, no busy bit, no error, nothing written.
    QByteArray st = queryStatus(m, t);
    QCOMPARE(st.size(), 14);
    QCOMPARE(quint8(st.at(0)), quint8(0));
    QCOMPARE(quint8(st.at(1)), quint8(0));
    QCOMPARE(le32(st, 2), 1024u);
    QCOMPARE(m.memory().mid(1024, blockSize), QByteArray(blockSize, char(0xFF)));
    QVERIFY(m.programmedOffsets().isEmpty());
    QCOMPARE(m.writes().last().offset, 1024u); // logged on arrival, where it will go

    // Taken: the offset has moved and the write runs.
    QTRY_COMPARE_WITH_TIMEOUT(queryFlags(m, t),
                              BootloaderModel::BlockWriting | BootloaderModel::BusyState, 5000);
    QVERIFY2(clock.elapsed() >= pickupMs, qPrintable(QString::number(clock.elapsed())));
    st = queryStatus(m, t);
    QCOMPARE(le32(st, 2), 1024u + quint32(blockSize));
    QCOMPARE(m.memory().mid(1024, blockSize), block);

    // Done: idle at the new offset; the write counted from the pick-up.
    QTRY_COMPARE_WITH_TIMEOUT(queryFlags(m, t), 0, 5000);
    QVERIFY2(clock.elapsed() >= pickupMs + blockMs, qPrintable(QString::number(clock.elapsed())));
    st = queryStatus(m, t);
    QCOMPARE(le32(st, 2), 1024u + quint32(blockSize));
    QCOMPARE(quint8(st.at(1)), quint8(0));
    QCOMPARE(m.programmedOffsets(), QList<quint32> { 1024 });
    QCOMPARE(m.busyViolationCount(), 0);
}

void TestBootloaderModel::busyViolations_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("pickupMs");
    QTest::addColumn<double>("blockMs");
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("violations");
    QTest::addColumn<int>("programmed");

    // The block in the buffer is still programmed; what came too early is not.
    QTest::newRow("block during pick-up") << 1.0 << 250.0 << 0.0 << "E4096 A0 H H" << 2 << 1 << 1;
    QTest::newRow("uart block during pick-up")
        << 1.0 << 250.0 << 0.0 << "e a0 U248 U248" << 2 << 1 << 1;
    QTest::newRow("bulk block during pick-up")
        << 1.0 << 250.0 << 0.0 << "E4096 A0 B512 B512" << 2 << 1 << 1;
    QTest::newRow("address during pick-up")
        << 1.0 << 250.0 << 0.0 << "E4096 A0 H A0" << 2 << 1 << 1;
    QTest::newRow("uart address during pick-up")
        << 1.0 << 250.0 << 0.0 << "e a0 U248 a248" << 2 << 1 << 1;
    QTest::newRow("erase during pick-up")
        << 1.0 << 250.0 << 0.0 << "E4096 A0 H E4096" << 2 << 1 << 1;
    QTest::newRow("storage erase during pick-up")
        << 1.0 << 250.0 << 0.0 << "E4096 A0 H S" << 2 << 1 << 1;
    QTest::newRow("block during write") << 1.0 << 0.0 << 250.0 << "E4096 A0 H H" << 2 << 1 << 1;
    // Once refused, further early blocks are ignored, and still counted.
    QTest::newRow("three early blocks") << 1.0 << 250.0 << 0.0 << "E4096 A0 H H H" << 2 << 2 << 1;
    QTest::newRow("waiting out pick-up and write")
        << 1.0 << 60.0 << 60.0 << "E4096 A0 H W200 H" << 0 << 0 << 2;
    // A command that needs no idle device is taken at any time.
    QTest::newRow("launch during pick-up") << 1.0 << 250.0 << 0.0 << "E4096 A0 H L" << 0 << 0 << 1;
    QTest::newRow("instant device") << 0.0 << 0.3 << 1.5 << "E4096 A0 H H H" << 0 << 0 << 3;
}

void TestBootloaderModel::busyViolations()
{
    QFETCH(double, scale);
    QFETCH(double, pickupMs);
    QFETCH(double, blockMs);
    QFETCH(QString, script);
    QFETCH(int, error);
    QFETCH(int, violations);
    QFETCH(int, programmed);
    SimDeviceConfig c = slowPickupConfig(pickupMs, blockMs);
    c.timing.scale = scale;
    BootloaderModel m(c);
    run(m, script);
    QCOMPARE(int(m.errorCode()), error);
    QCOMPARE(m.busyViolationCount(), violations);
    // Let the block in the buffer be taken and written.
    QThread::msleep(unsigned(pickupMs + blockMs + 50));
    QCOMPARE(m.stateFlags(), quint8(0));
    QCOMPARE(m.programmedOffsets().size(), programmed);
    QCOMPARE(m.eraseCount(), 1);
    QCOMPARE(m.storageEraseCount(), 0);
    QCOMPARE(int(m.errorCode()), error);
    QCOMPARE(m.launched(), script.endsWith(QLatin1Char('L')));
}

void TestBootloaderModel::statusFailsWhileBusy_data()
{
    QTest::addColumn<int>("transport");
    QTest::addColumn<bool>("fault");
    QTest::newRow("hid") << int(SimTransport::Hid) << true;
    QTest::newRow("uart") << int(SimTransport::Uart) << true;
    QTest::newRow("hid without the fault") << int(SimTransport::Hid) << false;
    QTest::newRow("uart without the fault") << int(SimTransport::Uart) << false;
}

void TestBootloaderModel::statusFailsWhileBusy()
{
    QFETCH(int, transport);
    QFETCH(bool, fault);
    const SimTransport t = SimTransport(transport);
    SimDeviceConfig c = slowPickupConfig(250, 250);
    c.timing.pageSize = 4096;
    c.timing.erasePageMs = 250;
    c.faults.statusFailsWhileBusy = fault;
    BootloaderModel m(c);
    auto answers = [&] { return queryStatus(m, t).size() == 14; };

    QVERIFY(answers()); // idle
    m.command(t, BootloaderModel::Erase, 4096, true);
    QCOMPARE(m.stateFlags(), quint8(BootloaderModel::EraseRunning | BootloaderModel::BusyState));
    QCOMPARE(answers(), !fault);
    QTRY_COMPARE_WITH_TIMEOUT(m.stateFlags(), quint8(0), 5000);
    QVERIFY(answers());

    m.command(t, BootloaderModel::SetAddress, 0, true);
    sendBlock(m, t, pattern(t == SimTransport::Hid ? 56 : 248));
    QCOMPARE(m.writeOffset(), 0u); // in the buffer
    QCOMPARE(answers(), !fault);
    QTRY_COMPARE_WITH_TIMEOUT(
        m.stateFlags(), quint8(BootloaderModel::BlockWriting | BootloaderModel::BusyState), 5000);
    QCOMPARE(answers(), !fault);
    QTRY_COMPARE_WITH_TIMEOUT(m.stateFlags(), quint8(0), 5000);
    const QByteArray st = queryStatus(m, t);
    QCOMPARE(st.size(), 14);
    QCOMPARE(le32(st, 2), t == SimTransport::Hid ? 56u : 248u);
    // Every query was logged, answered or not.
    int queries = 0;
    for (const SimMessage &msg : m.log())
        queries += msg.kind == SimMessage::StatusQuery;
    QCOMPARE(queries, 6);
}

void TestBootloaderModel::instantTimingTakesBlocksAtOnce()
{
    // The default timing has a pick-up time, so that a device run at scale 1
    // shows it; scale 0 makes it as instant as every other duration.
    QVERIFY(SimTiming().pickupMs > 0);
    SimDeviceConfig c;
    c.timing.scale = 0;
    BootloaderModel m(c);
    run(m, QStringLiteral("E4096 A0 H"));
    QByteArray st = queryStatus(m, SimTransport::Hid);
    QCOMPARE(quint8(st.at(0)), quint8(0));
    QCOMPARE(le32(st, 2), 56u);
    QCOMPARE(m.memory(56), QByteArray(56, 0x11));
    run(m, QStringLiteral("H H A0"));
    QCOMPARE(m.errorCode(), quint8(0));
    QCOMPARE(m.busyViolationCount(), 0);
    QCOMPARE(m.programmedOffsets(), (QList<quint32> { 0, 56, 112 }));
}

void TestBootloaderModel::faults_data()
{
    QTest::addColumn<QString>("faults");
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("programmed");
    QTest::newRow("erase error") << R"({"eraseErrorAt":0,"eraseErrorCode":1})"
                                 << "E100" << 1 << 0;
    QTest::newRow("second erase error") << R"({"eraseErrorAt":1,"eraseErrorCode":6})"
                                        << "E100 E100" << 6 << 0;
    QTest::newRow("storage erase error") << R"({"eraseErrorAt":0,"eraseErrorCode":1})"
                                         << "S" << 1 << 0;
    QTest::newRow("block error") << R"({"blockErrorAt":1,"blockErrorCode":7})"
                                 << "E1000 A0 H H H" << 7 << 1;
    QTest::newRow("block error on uart") << R"({"blockErrorAt":0,"blockErrorCode":4})"
                                         << "e a0 U10" << 4 << 0;
    // Block 1 is programmed but its write never ends: block 2 meets a busy device.
    QTest::newRow("block stays busy") << R"({"stayBusyAtBlock":1})"
                                      << "E1000 A0 H H H" << 2 << 2;
}

void TestBootloaderModel::faults()
{
    QFETCH(QString, faults);
    QFETCH(QString, script);
    QFETCH(int, error);
    QFETCH(int, programmed);
    SimDeviceConfig c = instantConfig();
    c.faults = SimFaults::fromJson(QJsonDocument::fromJson(faults.toUtf8()).object());
    BootloaderModel m(c);
    run(m, script);
    QCOMPARE(int(m.errorCode()), error);
    QCOMPARE(m.programmedOffsets().size(), programmed);
}

void TestBootloaderModel::disappearsAfterBlocks()
{
    SimDeviceConfig c = instantConfig();
    c.faults.disappearAfterBlocks = 2;
    c.faults.statusFailAt = 1;
    c.faults.statusFailCount = 2;
    c.faults.statusLength = 13;
    c.faults.writeOffsetSkew = 4;
    c.faults.replyFromAddress = 7;
    BootloaderModel m(c);
    QCOMPARE(m.replyAddress(), quint8(7));

    QByteArray r;
    QVERIFY(m.hidGetFeature(3, &r)); // query 0 answers, 13 bytes
    QCOMPARE(r.size(), 14);
    QVERIFY(!m.hidGetFeature(3, &r)); // queries 1 and 2 fail
    QVERIFY(!m.uartRequest(QByteArray(1, 0x03), &r));
    QVERIFY(m.uartRequest(QByteArray(1, 0x03), &r));
    QCOMPARE(r.size(), 14);

    run(m, QStringLiteral("E1000 A56"));
    QCOMPARE(le32(m.statusBytes(SimTransport::Uart), 2), 60u); // skewed
    run(m, QStringLiteral("H H"));
    QVERIFY(m.present());
    run(m, QStringLiteral("H"));
    QVERIFY(!m.present());
    QCOMPARE(m.programmedOffsets().size(), 2);
    QVERIFY(!m.hidGetFeature(3, &r));
    QVERIFY(!m.uartRequest(QByteArray(1, 0x06), &r));
    QCOMPARE(m.blockCount(), 3);

    // Plugged in again: it answers with the state it had, and its next
    // block takes it away again.
    m.reappear();
    QVERIFY(m.present());
    QVERIFY(m.hidGetFeature(3, &r));
    QCOMPARE(le32(r.mid(1), 2), 172u); // two blocks after 56, still skewed
    run(m, QStringLiteral("H"));
    QVERIFY(!m.present());
    QCOMPARE(m.programmedOffsets().size(), 2);
}

void TestBootloaderModel::malformedMessagesAreLoggedNotApplied()
{
    SimDeviceConfig c = instantConfig();
    c.faults.stayBusy = true;
    c.faults.infoFails = true;
    c.faults.identifyReply = QByteArray(23, 'x');
    c.faults.identifyReplySet = true;
    BootloaderModel m(c);
    m.hidOutputReport(QByteArray("\x01\x02", 2)); // command report too short
    m.hidOutputReport(QByteArray(10, 0x02)); // data report too short
    QVERIFY(!m.uartRequest(QByteArray(), nullptr));
    QVERIFY(!m.uartRequest(QByteArray(1, 0x01), nullptr));
    QVERIFY(!m.uartRequest(QByteArray(1, 0x09), nullptr));
    QCOMPARE(m.eraseCount(), 0);
    for (const SimMessage &msg : m.log())
        QCOMPARE(msg.kind, SimMessage::Unknown);
    QCOMPARE(m.log().size(), 5);

    QByteArray r;
    QVERIFY(!m.hidGetFeature(4, &r));
    QVERIFY(m.uartRequest(QByteArray(1, 0x06), &r));
    QCOMPARE(r, QByteArray(23, 'x'));

    run(m, QStringLiteral("E100"));
    QCOMPARE(m.stateFlags(), quint8(0x11));
    QTest::qWait(50);
    QCOMPARE(m.stateFlags(), quint8(0x11)); // stays busy for ever
}

void TestBootloaderModel::frameEncode_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("identify to 5") << 5 << QByteArray(1, 0x06) << QByteArray::fromHex("7e0105068a");
    QTest::newRow("empty broadcast") << 255 << QByteArray() << QByteArray::fromHex("7e00ff7d");
    QTest::newRow("start byte inside")
        << 0x7E << QByteArray(1, 0x7E) << QByteArray::fromHex("7e017e7e7b");
}

void TestBootloaderModel::frameEncode()
{
    QFETCH(int, address);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, frame);
    QCOMPARE(simframe::encode(quint8(address), payload), frame);
    simframe::Parser p;
    p.feed(frame);
    simframe::Frame f;
    QVERIFY(p.next(&f));
    QCOMPARE(int(f.address), address);
    QCOMPARE(f.payload, payload);
    QVERIFY(!p.next(&f));
}

void TestBootloaderModel::frameParser()
{
    const QByteArray a = simframe::encode(5, QByteArray("\x03", 1));
    const QByteArray b = simframe::encode(9, pattern(249));
    QByteArray bad = simframe::encode(7, QByteArray("abc"));
    bad[bad.size() - 1] = char(bad.at(bad.size() - 1) + 1);

    simframe::Parser p;
    simframe::Frame f;
    p.feed(QByteArray("\x00\x11garbage", 9) + a.left(2));
    QVERIFY(!p.next(&f));
    p.feed(a.mid(2) + bad + b.left(100));
    QVERIFY(p.next(&f));
    QCOMPARE(f.address, quint8(5));
    QVERIFY(!p.next(&f));
    QCOMPARE(p.badFrames(), 1);
    p.feed(b.mid(100));
    QVERIFY(p.next(&f));
    QCOMPARE(f.address, quint8(9));
    QCOMPARE(f.payload, pattern(249));
    QCOMPARE(p.buffered(), 0);
    // Payloads are cut to what the length byte can say.
    QCOMPARE(simframe::encode(1, QByteArray(300, 'x')).size(), 255 + 4);
}

void TestBootloaderModel::jsonDescription()
{
    SimDeviceConfig c;
    QString err;
    const QJsonObject o = QJsonDocument::fromJson(R"({
        "name":"IO-8 DFU","info":"v2 E","hardwareId":"0x1234abcd","space":"0x8000",
        "serial":"","product":"UPY DFU","address":17,"bulk":true,"bulkMaxPacket":64,
        "strictLanguage":true,
        "initialMemory":"0011","timing":{"scale":0.5,"erasePageMs":5,"pickupMs":"2.5"},
        "faults":{"blockErrorAt":3,"identifyReply":"414243","stayBusy":true,
                  "statusFailsWhileBusy":true}})")
                              .object();
    QVERIFY2(SimDeviceConfig::fromJson(o, &c, &err), qPrintable(err));
    QCOMPARE(c.name, QStringLiteral("IO-8 DFU"));
    QCOMPARE(c.hardwareId, 0x1234abcdu);
    QCOMPARE(c.space, 0x8000u);
    QVERIFY(c.serial.isEmpty());
    QCOMPARE(c.effectiveProductId(), simids::ProductUpy);
    QCOMPARE(c.address, quint8(17));
    QVERIFY(c.bulk);
    QCOMPARE(c.bulkMaxPacket, quint16(64));
    QVERIFY(c.strictLanguage);
    QCOMPARE(c.initialMemory, QByteArray("\x00\x11", 2));
    QCOMPARE(c.timing.scale, 0.5);
    QCOMPARE(c.timing.erasePageMs, 5.0);
    QCOMPARE(c.timing.hidBlockMs, SimTiming().hidBlockMs);
    QCOMPARE(c.timing.pickupMs, 2.5);
    QVERIFY(c.faults.statusFailsWhileBusy);
    QCOMPARE(c.faults.blockErrorAt, 3);
    QCOMPARE(c.faults.identifyReply, QByteArray("ABC"));
    QVERIFY(c.faults.stayBusy);

    // Round trip through toJson.
    SimDeviceConfig back;
    QVERIFY(SimDeviceConfig::fromJson(c.toJson(), &back, &err));
    QCOMPARE(back.hardwareId, c.hardwareId);
    QCOMPARE(back.faults.blockErrorAt, 3);
    QCOMPARE(back.faults.identifyReply, QByteArray("ABC"));
    QCOMPARE(back.timing.pickupMs, 2.5);
    QVERIFY(back.faults.statusFailsWhileBusy);

    QCOMPARE(simids::productIdFor(QStringLiteral("WDG DFU")), simids::ProductWdg);
    QCOMPARE(simids::productIdFor(QStringLiteral("IO DFU")), simids::ProductWdg);
    QCOMPARE(simids::productIdFor(QStringLiteral("DFU HID Interface")), simids::ProductUpy);
    QCOMPARE(simids::productIdFor(QStringLiteral("Other")), simids::ProductSpare);
}

void TestBootloaderModel::jsonDescriptionErrors_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("message");
    QTest::newRow("not json") << QByteArray("{") << "device description";
    QTest::newRow("bad number") << QByteArray(R"([{"space":"lots"}])") << "\"space\"";
    QTest::newRow("zero space") << QByteArray(R"([{"space":0}])") << "\"space\"";
    QTest::newRow("bad address") << QByteArray(R"([{"type":"serial","address":255}])")
                                 << "\"address\"";
    QTest::newRow("unknown type") << QByteArray(R"([{"type":"floppy"}])") << "floppy";
    QTest::newRow("same address twice")
        << QByteArray(R"([{"type":"serial","address":3},{"type":"serial","address":3}])")
        << "address 3";
    QTest::newRow("not an object") << QByteArray(R"({"devices":[1]})") << "not an object";
}

void TestBootloaderModel::jsonDescriptionErrors()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, message);
    // Parsing needs no preload; nothing is published before start().
    SimTestbed bed;
    QString err;
    QVERIFY(!bed.addFromJson(json, &err));
    QVERIFY2(err.contains(message), qPrintable(err));
    QCOMPARE(bed.usbDeviceCount() + bed.serialBusCount(), 0);
}

// What a runner builds from a description: USB devices, then serial lines
// (bus lines in the order their ports first appear, raw ones last), each
// device with its place in the description (the runners' cues name devices
// by it) and default serial numbers counted over every entry.
void TestBootloaderModel::descriptionKeepsPlaces()
{
    SimDeviceSet set;
    QString err;
    QVERIFY2(set.read(R"({"timing":{"scale":0},"devices":[
        {"type":"serial","port":"ttyACM1","address":9},
        {"type":"hid"},
        {"type":"rawserial","port":"ttyACM2"},
        {"type":"serial","port":"ttyACM0","address":5},
        {"type":"bulk","serial":"B7"},
        {"type":"serial","port":"ttyACM1","address":3,"timing":{"scale":1}}]})",
                      &err, 2),
             qPrintable(err));
    QCOMPARE(set.count, 6);
    QCOMPARE(set.usbPositions, QList<int>({ 1, 4 }));
    QCOMPARE(set.usb.at(0).serial, QStringLiteral("SIM0004"));
    QVERIFY(!set.usb.at(0).bulk);
    QVERIFY(set.usb.at(1).bulk);
    QCOMPARE(set.usb.at(1).serial, QStringLiteral("B7"));
    QCOMPARE(set.lines.size(), 3);
    QCOMPARE(set.lines.at(0).port, QStringLiteral("ttyACM1"));
    QCOMPARE(set.lines.at(0).positions, QList<int>({ 0, 5 }));
    QCOMPARE(set.lines.at(0).devices.at(1).address, quint8(3));
    // The top-level timing is every device's default, not an override.
    QCOMPARE(set.lines.at(0).devices.at(0).timing.scale, 0.0);
    QCOMPARE(set.lines.at(0).devices.at(1).timing.scale, 1.0);
    QCOMPARE(set.lines.at(1).port, QStringLiteral("ttyACM0"));
    QCOMPARE(set.lines.at(1).positions, QList<int>({ 3 }));
    QVERIFY(set.lines.at(2).raw);
    QCOMPARE(set.lines.at(2).positions, QList<int>({ 2 }));
    QVERIFY(set.lines.at(2).devices.isEmpty());

    // A failed read leaves the set as it was.
    QVERIFY(!set.read(R"([{"type":"floppy"}])", &err));
    QCOMPARE(set.count, 6);
}

void TestBootloaderModel::eraseLag_data()
{
    QTest::addColumn<int>("transport");
    QTest::addColumn<bool>("storage");
    QTest::newRow("hid erase") << int(SimTransport::Hid) << false;
    QTest::newRow("uart erase") << int(SimTransport::Uart) << false;
    QTest::newRow("hid storage erase") << int(SimTransport::Hid) << true;
}

void TestBootloaderModel::eraseLag()
{
    QFETCH(int, transport);
    QFETCH(bool, storage);
    const SimTransport t = SimTransport(transport);
    // From the short form, as yrdfu-sim takes it. Long enough that nothing
    // on a loaded machine falls between the command and the first look.
    SimDeviceConfig c;
    QString error;
    QVERIFY2(SimDeviceConfig::fromShortForm(
                 QStringLiteral("hid:space=4096,timing.eraseLagMs=300,timing.erasePageMs=50,"
                                "timing.storageEraseMs=200,initialMemory=a5a5"),
                 &c, &error),
             qPrintable(error));
    QCOMPARE(c.timing.eraseLagMs, 300.0);
    BootloaderModel m(c);
    m.command(t, BootloaderModel::SetAddress, 8, true);
    m.command(t, storage ? BootloaderModel::EraseStorage : BootloaderModel::Erase, 4096, true);

    // Not acted on yet: the state from before, nothing erased.
    QByteArray st = queryStatus(m, t);
    QCOMPARE(st.size(), 14);
    QCOMPARE(quint8(st.at(0)), quint8(0));
    QCOMPARE(quint8(st.at(1)), quint8(0));
    QCOMPARE(le32(st, 2), 8u);
    QCOMPARE(m.memory(2), QByteArray("\xa5\xa5"));
    // A host that believes that status is refused, and its error outlives
    // the erase's start.
    m.command(t, BootloaderModel::SetAddress, 0, true);
    QCOMPARE(m.busyViolationCount(), 1);

    QTRY_COMPARE_WITH_TIMEOUT(queryFlags(m, t) & BootloaderModel::EraseRunning,
                              int(BootloaderModel::EraseRunning), 5000);
    QCOMPARE(quint8(queryStatus(m, t).at(1)), quint8(BootloaderModel::Busy));
    if (!storage) {
        QCOMPARE(m.memory(2), QByteArray("\xff\xff"));
        QCOMPARE(le32(queryStatus(m, t), 2), 0u);
    }
    QTRY_COMPARE_WITH_TIMEOUT(queryFlags(m, t), 0, 5000);
    QCOMPARE(storage ? m.storageEraseCount() : m.eraseCount(), 1);

    // Without a host that hurries, the erase just starts late.
    BootloaderModel calm(c);
    calm.command(t, storage ? BootloaderModel::EraseStorage : BootloaderModel::Erase, 4096, true);
    QCOMPARE(queryFlags(calm, t), 0);
    QTRY_COMPARE_WITH_TIMEOUT(queryFlags(calm, t) & BootloaderModel::EraseRunning,
                              int(BootloaderModel::EraseRunning), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(queryFlags(calm, t), 0, 5000);
    QCOMPARE(quint8(queryStatus(calm, t).at(1)), quint8(0));
    QCOMPARE(calm.busyViolationCount(), 0);
}

QTEST_GUILESS_MAIN(TestBootloaderModel)
#include "tst_bootloadermodel.moc"
