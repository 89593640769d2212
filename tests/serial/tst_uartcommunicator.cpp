// The UART message channel through the real QSerialPort on a simulated
// ttyUSB0 (a raw serial adapter of the device rig); the test plays the device
// on the other end of the line.
#include <QtTest>

#include <QElapsedTimer>
#include <QSettings>

#include "serial/uartcommunicator.h"
#include "sim/simtestbed.h"
#include "support/devicepreload.h"

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

UARTMessage msg(uint8_t address, const QByteArray &payload)
{
    UARTMessage m;
    m.address = address;
    m.payload = payload;
    return m;
}

const QByteArray FrameA = hex("7e0105068a"); // (5, 06)
const QByteArray FrameB = hex("7e00ff7d"); // (255, empty)

} // namespace

Q_DECLARE_METATYPE(QList<QByteArray>)

class TestUartCommunicator : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void openAndPortName();
    void openRefusesUnknownPorts_data();
    void openRefusesUnknownPorts();
    void openRefusedPort_data();
    void openRefusedPort();
    void openWithHashLeavesStore();
    void baudAppliedWhileOpen();
    void sendto_data();
    void sendto();
    void sendtoRefuses();
    void receive_data();
    void receive();
    void strayStartByteHoldsParsing();
    void getAndDrop();
    void closeKeepsQueueDropsPartialFrame();
    void reopenClosesFirst();
    void waitZeroAnswersAtOnce();
    void waitEndsOnMessage();
    void waitTimesOut_data();
    void waitTimesOut();
    void waitIgnoresQueuedMessage();
    void waitSeesUnreadBytes();
    void waitWithoutLimit();
    void clearAndReadAll();
    void unplugUnderOpenPort();
    void unplugFailsWrite();
    void portErrors_data();
    void portErrors();
    void destructionIsSilent();

private:
    QString portName() const { return m_bus->portInfo().port; }
    bool openChannel() { return m_comm->open(portName()); }
    // Writes bytes as the device and waits until the port has taken them in.
    bool deviceSends(const QByteArray &bytes);
    // Makes the device answer every request with reply.
    void answerWith(const QByteArray &reply);

    std::unique_ptr<SimTestbed> m_bed;
    SimSerialBus *m_bus = nullptr;
    std::unique_ptr<UARTCommunicator> m_comm;
};

void TestUartCommunicator::initTestCase()
{
    YR_REQUIRE_DEVICE_PRELOAD();
}

void TestUartCommunicator::init()
{
    QSettings().clear();
    m_bed = std::make_unique<SimTestbed>();
    m_bus = m_bed->addRawSerial();
    QString err;
    QVERIFY2(m_bed->start(&err), qPrintable(err));
    // The device's bytes go out at once, in the pieces the test writes them.
    m_bus->setPacing(false);
    m_comm = std::make_unique<UARTCommunicator>();
}

void TestUartCommunicator::cleanup()
{
    // The port closes before the simulated node goes.
    m_comm.reset();
    m_bus = nullptr;
    m_bed.reset();
}

bool TestUartCommunicator::deviceSends(const QByteArray &bytes)
{
    QSignalSpy portRead(m_comm->port(), &QSerialPort::readyRead);
    return m_bus->writeToApp(bytes) && portRead.wait(5000);
}

void TestUartCommunicator::answerWith(const QByteArray &reply)
{
    // The rig reports the application's bytes from its own thread; the answer
    // is written from this thread's event loop, as the wait runs it. The bus
    // is the context, so nothing left queued reaches the next test's bus.
    SimSerialBus *bus = m_bus;
    connect(bus, &SimSerialBus::written, bus, [bus, reply] { bus->writeToApp(reply); });
}

void TestUartCommunicator::openAndPortName()
{
    QCOMPARE(m_comm->baud(), 115200);
    QVERIFY(!m_comm->isOpen());
    QVERIFY(m_comm->portName().isEmpty());

    m_comm->setTarget(5);
    QVERIFY(openChannel());
    QVERIFY(m_comm->isOpen());
    QCOMPARE(m_comm->portName(), QStringLiteral("/dev/ttyUSB0:5"));
    QCOMPARE(m_comm->property("portName").toString(), QStringLiteral("/dev/ttyUSB0:5"));
    QVERIFY(m_comm->setProperty("target", 254));
    QCOMPARE(m_comm->target(), uint8_t(254));
    QCOMPARE(m_comm->property("target").toInt(), 254);
    QCOMPARE(m_comm->portName(), QStringLiteral("/dev/ttyUSB0:254"));

    // The slots answer calls by name too.
    bool sent = false;
    QVERIFY(QMetaObject::invokeMethod(m_comm.get(), "sendto", Q_RETURN_ARG(bool, sent),
                                      Q_ARG(uint8_t, 5), Q_ARG(QByteArray, hex("06"))));
    QVERIFY(sent);
    QTRY_COMPARE(m_bus->allWritten(), FrameA);

    // The first opening created the line settings.
    QSettings settings;
    QCOMPARE(settings.value(QStringLiteral("RS485/Baud")).toUInt(), 115200u);
    QCOMPARE(settings.value(QStringLiteral("RS485/StopBits")).toInt(), 1);

    m_comm->close();
    QVERIFY(!m_comm->isOpen());
    QVERIFY(m_comm->portName().isEmpty());
}

void TestUartCommunicator::openRefusesUnknownPorts_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("device path") << QStringLiteral("/dev/ttyUSB0");
    QTest::newRow("missing") << QStringLiteral("ttyUSB7");
}

void TestUartCommunicator::openRefusesUnknownPorts()
{
    QFETCH(QString, name);
    QVERIFY(!m_comm->open(name));
    QVERIFY(!m_comm->isOpen());
    QVERIFY(!m_comm->sendto(1, hex("06")));
    QVERIFY(QSettings().allKeys().isEmpty());
    QVERIFY(m_comm->permissionDenied().isEmpty());
}

// A port this process may not open is named; a port only busy (its lock
// held by another user of the port) is a permission error to the port too,
// but not a matter of rights.
void TestUartCommunicator::openRefusedPort_data()
{
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("denied");
    QTest::newRow("no rights on the node") << true << QStringLiteral("/dev/ttyUSB0");
    QTest::newRow("port in use") << false << QString();
}

void TestUartCommunicator::openRefusedPort()
{
    QFETCH(bool, refused);
    QFETCH(QString, denied);
    QSerialPort other(portName());
    if (refused)
        QVERIFY(m_bed->refuseOpen(m_bus->node()));
    else
        QVERIFY(other.open(QIODevice::ReadWrite));

    QVERIFY(!m_comm->open(portName()));
    QCOMPARE(m_comm->port()->error(), QSerialPort::PermissionError);
    QCOMPARE(m_comm->permissionDenied(), denied);
    QVERIFY(!m_comm->isDeviceLost());

    other.close();
    QVERIFY(m_bed->refuseOpen(m_bus->node(), false));
    QVERIFY(openChannel());
    QVERIFY(m_comm->permissionDenied().isEmpty());
}

void TestUartCommunicator::openWithHashLeavesStore()
{
    const QVariantHash cfg { { QStringLiteral("RS485/Baud"), 57600 } };
    QVERIFY(m_comm->open(portName(), cfg));
    QCOMPARE(m_bus->baudRate(), 57600);
    QVERIFY(QSettings().allKeys().isEmpty());
}

void TestUartCommunicator::baudAppliedWhileOpen()
{
    // Chosen before opening: stored, but the line runs at the stored setting.
    m_comm->setBaud(9600);
    QCOMPARE(m_comm->baud(), 9600);
    QSettings().setValue(QStringLiteral("RS485/Baud"), 19200);
    QVERIFY(openChannel());
    QCOMPARE(m_bus->baudRate(), 19200);
    QCOMPARE(m_comm->baud(), 9600);

    // Chosen while open (how the panel applies its rate): the line follows.
    m_comm->setBaud(57600);
    QCOMPARE(m_bus->baudRate(), 57600);
    QCOMPARE(m_comm->port()->baudRate(), 57600);
    m_comm->setProperty("baud", 115200);
    QCOMPARE(m_bus->baudRate(), 115200);

    // And the line still carries frames at the new speed.
    QVERIFY(m_comm->sendto(5, hex("06")));
    QTRY_COMPARE(m_bus->allWritten(), FrameA);

    m_comm->close();
    m_comm->setBaud(4800);
    QCOMPARE(m_comm->baud(), 4800);
    QCOMPARE(m_comm->port()->baudRate(), 115200);
}

void TestUartCommunicator::sendto_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("frame");

    QTest::newRow("identify to 5") << 5 << hex("06") << FrameA;
    QTest::newRow("empty to broadcast") << 255 << QByteArray() << FrameB;
    QTest::newRow("status query") << 1 << hex("03") << hex("7e010103") + QByteArray(1, char(0x83));
    QTest::newRow("longest payload")
        << 9 << QByteArray(255, '\x7e') << uartframe::encode(9, QByteArray(255, '\x7e'));
}

void TestUartCommunicator::sendto()
{
    QFETCH(int, address);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, frame);
    QCOMPARE(frame.size(), payload.size() + 4);
    QVERIFY(openChannel());

    QVERIFY(m_comm->sendto(static_cast<uint8_t>(address), payload));
    QTRY_COMPARE(m_bus->allWritten().toHex(), frame.toHex());

    // The pair form and send() to the target frame the same way.
    m_bus->clearWritten();
    QVERIFY(m_comm->sendto(msg(static_cast<uint8_t>(address), payload)));
    m_comm->setTarget(static_cast<uint8_t>(address));
    QVERIFY(m_comm->send(payload));
    QTRY_COMPARE(m_bus->allWritten().toHex(), QByteArray(frame + frame).toHex());
}

void TestUartCommunicator::sendtoRefuses()
{
    // Closed port.
    QVERIFY(!m_comm->sendto(5, hex("06")));
    QVERIFY(!m_comm->send(hex("06")));

    // A payload that cannot be framed writes nothing at all.
    QVERIFY(openChannel());
    QVERIFY(!m_comm->sendto(5, QByteArray(256, 'x')));
    QVERIFY(!m_comm->sendto(msg(5, QByteArray(1000, 'x'))));
    QVERIFY(m_comm->sendto(5, hex("06")));
    QTRY_COMPARE(m_bus->allWritten().toHex(), FrameA.toHex());
}

void TestUartCommunicator::receive_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<UARTMessage>>("messages");

    const UARTMessage ma = msg(5, hex("06"));
    const UARTMessage mb = msg(255, QByteArray());
    QTest::newRow("two example frames")
        << QList<QByteArray> { FrameA, FrameB } << QList<UARTMessage> { ma, mb };
    QTest::newRow("frame in two pieces")
        << QList<QByteArray> { FrameA.left(2), FrameA.mid(2) } << QList<UARTMessage> { ma };
    QTest::newRow("two frames in one read")
        << QList<QByteArray> { FrameB + FrameA } << QList<UARTMessage> { mb, ma };
    QTest::newRow("garbage without start byte")
        << QList<QByteArray> { hex("00112233ff") } << QList<UARTMessage> {};
    QTest::newRow("garbage then frame")
        << QList<QByteArray> { hex("0011") + FrameA } << QList<UARTMessage> { ma };
    QTest::newRow("garbage, frame in the next read")
        << QList<QByteArray> { hex("0011") + FrameA.left(3), FrameA.mid(3) }
        << QList<UARTMessage> { ma };
    QTest::newRow("wrong checksum then good frame")
        << QList<QByteArray> { hex("7e0105068b") + FrameB } << QList<UARTMessage> { mb };
    QTest::newRow("255-byte payload")
        << QList<QByteArray> { uartframe::encode(3, QByteArray(255, 'p')) }
        << QList<UARTMessage> { msg(3, QByteArray(255, 'p')) };
}

void TestUartCommunicator::receive()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<UARTMessage>, messages);
    QVERIFY(openChannel());

    QList<UARTMessage> seen;
    QSignalSpy ready(m_comm.get(), &UARTCommunicator::readyRead);
    // Each readyRead() stands for exactly one newly queued message.
    connect(m_comm.get(), &UARTCommunicator::readyRead, this, [&] {
        QCOMPARE(m_comm->queue(), 1);
        seen.append(m_comm->get());
    });

    for (const QByteArray &chunk : chunks)
        QVERIFY(deviceSends(chunk));
    // A last good frame: once it is seen, everything before it was parsed.
    const QByteArray sentinel = uartframe::encode(0x42, "end");
    QVERIFY(m_bus->writeToApp(sentinel));
    QTRY_VERIFY(!seen.isEmpty() && seen.last().address == 0x42);

    QCOMPARE(ready.count(), messages.size() + 1);
    QCOMPARE(seen.mid(0, seen.size() - 1), messages);
}

void TestUartCommunicator::strayStartByteHoldsParsing()
{
    QVERIFY(openChannel());
    QSignalSpy ready(m_comm.get(), &UARTCommunicator::readyRead);

    // A stray start byte declaring 200 payload bytes swallows the frames that
    // follow until 204 bytes have come, however many reads that takes.
    QVERIFY(deviceSends(hex("7ec8") + FrameA + FrameB));
    QVERIFY(deviceSends(QByteArray(100, 'x')));
    QCOMPARE(ready.count(), 0);
    QVERIFY(!m_comm->pending());
    QVERIFY(m_bus->writeToApp(QByteArray(204 - 2 - 9 - 100, 'y') + FrameA));
    QVERIFY(ready.wait(5000));
    QCOMPARE(ready.count(), 1);
    QCOMPARE(m_comm->get(), msg(5, hex("06")));
}

void TestUartCommunicator::getAndDrop()
{
    QVERIFY(openChannel());
    QCOMPARE(m_comm->get(), msg(255, QByteArray()));
    QVERIFY(!m_comm->pending());

    QSignalSpy ready(m_comm.get(), &UARTCommunicator::readyRead);
    QVERIFY(m_bus->writeToApp(FrameA + uartframe::encode(7, "abc") + FrameB));
    QTRY_COMPARE(ready.count(), 3);
    QCOMPARE(m_comm->queue(), 3);
    QVERIFY(m_comm->pending());
    QCOMPARE(m_comm->get(), msg(5, hex("06")));
    QCOMPARE(m_comm->get(), msg(7, "abc"));
    QCOMPARE(m_comm->queue(), 1);
    m_comm->drop();
    QCOMPARE(m_comm->queue(), 0);
    QCOMPARE(m_comm->get(), msg(255, QByteArray()));
}

void TestUartCommunicator::closeKeepsQueueDropsPartialFrame()
{
    QVERIFY(openChannel());
    QSignalSpy closed(m_comm.get(), &UARTCommunicator::disconnected);
    QSignalSpy ready(m_comm.get(), &UARTCommunicator::readyRead);
    QVERIFY(m_bus->writeToApp(FrameA + FrameB));
    QTRY_COMPARE(ready.count(), 2);
    // Half a frame waits in the receive buffer when the port closes.
    QVERIFY(deviceSends(FrameA.left(3)));

    m_comm->close();
    QCOMPARE(closed.count(), 1);
    QVERIFY(!m_comm->isOpen());
    QCOMPARE(m_comm->queue(), 2);
    m_comm->close();
    QCOMPARE(closed.count(), 1);

    // After reopening, the rest of that frame is garbage, not a message.
    QVERIFY(openChannel());
    QVERIFY(deviceSends(FrameA.mid(3)));
    QVERIFY(m_bus->writeToApp(FrameB));
    QTRY_COMPARE(ready.count(), 3);
    QCOMPARE(m_comm->queue(), 3);
    QCOMPARE(m_comm->get(), msg(5, hex("06")));
    QCOMPARE(m_comm->get(), msg(255, QByteArray()));
    QCOMPARE(m_comm->get(), msg(255, QByteArray()));
}

void TestUartCommunicator::reopenClosesFirst()
{
    QVERIFY(openChannel());
    QSignalSpy closed(m_comm.get(), &UARTCommunicator::disconnected);
    QVERIFY(openChannel());
    QCOMPARE(closed.count(), 1);
    QVERIFY(m_comm->isOpen());
    QVERIFY(m_comm->sendto(5, hex("06")));
    QTRY_COMPARE(m_bus->allWritten(), FrameA);

    // A failed reopening leaves the channel closed, not half open.
    QVERIFY(!m_comm->open(QStringLiteral("ttyUSB9")));
    QVERIFY(!m_comm->isOpen());
    QCOMPARE(closed.count(), 2);
}

void TestUartCommunicator::waitZeroAnswersAtOnce()
{
    QVERIFY(openChannel());
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!m_comm->waitMessageReady(0));
    QVERIFY(clock.elapsed() < 100);

    QSignalSpy ready(m_comm.get(), &UARTCommunicator::readyRead);
    QVERIFY(m_bus->writeToApp(FrameA));
    QVERIFY(ready.wait(5000));
    clock.restart();
    QVERIFY(m_comm->waitMessageReady(0));
    QVERIFY(clock.elapsed() < 100);
    QCOMPARE(m_comm->get(), msg(5, hex("06")));
    QCOMPARE(m_comm->get(), msg(255, QByteArray()));
}

void TestUartCommunicator::waitEndsOnMessage()
{
    QVERIFY(openChannel());
    answerWith(uartframe::encode(5, "SIM DFU"));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(m_comm->sendto(5, hex("06")));
    QVERIFY(m_comm->waitMessageReady(10000));
    QVERIFY2(clock.elapsed() < 5000, "the wait did not end on the message");
    QCOMPARE(m_comm->get(), msg(5, "SIM DFU"));
}

void TestUartCommunicator::waitTimesOut_data()
{
    QTest::addColumn<int>("ms");
    QTest::addColumn<bool>("partialFrame");
    QTest::newRow("nothing, 1 ms") << 1 << false;
    QTest::newRow("nothing, 300 ms") << 300 << false;
    // Half a frame is parsed into the receive buffer: no message, no unread
    // bytes in the port.
    QTest::newRow("half a frame, 200 ms") << 200 << true;
}

void TestUartCommunicator::waitTimesOut()
{
    QFETCH(int, ms);
    QFETCH(bool, partialFrame);
    QVERIFY(openChannel());
    if (partialFrame)
        answerWith(FrameA.left(3));

    QElapsedTimer clock;
    clock.start();
    QVERIFY(m_comm->sendto(5, hex("06")));
    QVERIFY(!m_comm->waitMessageReady(ms));
    const qint64 took = clock.elapsed();
    // ms plus the fixed margin of 500 ms; coarse timers may fire 5 % early,
    // and the elapsed time is counted in whole milliseconds.
    QVERIFY2(took >= (ms + 500) * 95 / 100 - 2, qPrintable(QString::number(took)));
    QVERIFY2(took < ms + 500 + 1500, qPrintable(QString::number(took)));
    QVERIFY(!m_comm->pending());
    if (partialFrame)
        QCOMPARE(m_bus->allWritten(), FrameA);
}

void TestUartCommunicator::waitIgnoresQueuedMessage()
{
    QVERIFY(openChannel());
    QSignalSpy ready(m_comm.get(), &UARTCommunicator::readyRead);
    QVERIFY(m_bus->writeToApp(FrameA));
    QVERIFY(ready.wait(5000));

    QElapsedTimer clock;
    clock.start();
    // The queued message does not end the wait, but counts in the result.
    QVERIFY(m_comm->waitMessageReady(100));
    QVERIFY2(clock.elapsed() >= 570, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(m_comm->queue(), 1);
}

void TestUartCommunicator::waitSeesUnreadBytes()
{
    // A wait that runs inside a readyRead() handler: QSerialPort does not
    // signal new data recursively, so a reply arriving meanwhile stays unread
    // in the port. The wait reports it, and readAll() parses it.
    QVERIFY(openChannel());
    bool waited = false;
    bool result = false;
    connect(m_comm.get(), &UARTCommunicator::readyRead, this, [&] {
        if (waited)
            return;
        waited = true;
        m_comm->get();
        m_bus->writeToApp(FrameB);
        result = m_comm->waitMessageReady(50);
    });
    QSignalSpy ready(m_comm.get(), &UARTCommunicator::readyRead);
    QVERIFY(m_bus->writeToApp(FrameA));
    QTRY_VERIFY(waited);
    QVERIFY(result);
    QVERIFY(!m_comm->pending());
    QVERIFY(m_comm->port()->bytesAvailable() > 0);

    m_comm->readAll();
    QCOMPARE(m_comm->queue(), 1);
    QCOMPARE(m_comm->get(), msg(255, QByteArray()));
}

void TestUartCommunicator::waitWithoutLimit()
{
    // A closed port can never deliver: no wait at all.
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!m_comm->waitMessageReady(-1));
    QVERIFY(clock.elapsed() < 100);

    QVERIFY(openChannel());
    answerWith(FrameB);
    QVERIFY(m_comm->sendto(1, hex("06")));
    QVERIFY(m_comm->waitMessageReady(-1));
    QCOMPARE(m_comm->get(), msg(255, QByteArray()));

    // The port closing under an endless wait ends it.
    QTimer::singleShot(100, m_comm.get(), [this] { m_comm->close(); });
    QVERIFY(!m_comm->waitMessageReady(-1));
}

void TestUartCommunicator::clearAndReadAll()
{
    QVERIFY(openChannel());
    QSignalSpy ready(m_comm.get(), &UARTCommunicator::readyRead);

    // Bytes taken in by the port while its data signal is held back stay
    // unread until clear() discards them or readAll() parses them.
    m_comm->port()->blockSignals(true);
    QVERIFY(m_bus->writeToApp(FrameA));
    QTRY_COMPARE(m_comm->port()->bytesAvailable(), qint64(FrameA.size()));
    m_comm->clear();
    QCOMPARE(m_comm->port()->bytesAvailable(), qint64(0));
    m_comm->readAll();
    QCOMPARE(ready.count(), 0);

    QVERIFY(m_bus->writeToApp(FrameB + FrameA));
    QTRY_COMPARE(m_comm->port()->bytesAvailable(), qint64(FrameB.size() + FrameA.size()));
    m_comm->readAll();
    QCOMPARE(ready.count(), 2);
    m_comm->port()->blockSignals(false);

    // clear() leaves the queue and the receive buffer alone.
    QVERIFY(deviceSends(FrameA.left(2)));
    m_comm->clear();
    QCOMPARE(m_comm->queue(), 2);
    QVERIFY(m_bus->writeToApp(FrameA.mid(2)));
    QTRY_COMPARE(m_comm->queue(), 3);

    m_comm->close();
    m_comm->clear();
    m_comm->readAll();
    QCOMPARE(m_comm->queue(), 3);
}

void TestUartCommunicator::unplugUnderOpenPort()
{
    QVERIFY(openChannel());
    QSignalSpy closed(m_comm.get(), &UARTCommunicator::disconnected);
    QSignalSpy ready(m_comm.get(), &UARTCommunicator::readyRead);
    QVERIFY(m_bus->writeToApp(FrameA));
    QVERIFY(ready.wait(5000));
    QVERIFY(!m_comm->isDeviceLost());

    // A wait in progress ends when the adapter goes, long before its limit.
    QTimer::singleShot(50, m_bus, [this] { m_bus->hangUp(); });
    QElapsedTimer clock;
    clock.start();
    QVERIFY(m_comm->waitMessageReady(20000)); // the queued message counts
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));

    QVERIFY(!m_comm->isOpen());
    // The port met a real read failure (EIO is a resource error to Qt).
    QCOMPARE(m_comm->port()->error(), QSerialPort::ResourceError);
    QVERIFY(m_comm->isDeviceLost());
    // Once from the closing, once for the error.
    QCOMPARE(closed.count(), 2);
    QCOMPARE(m_comm->queue(), 1);
    QVERIFY(!m_comm->sendto(5, hex("06")));
    QVERIFY(m_comm->portName().isEmpty());
}

void TestUartCommunicator::unplugFailsWrite()
{
    QVERIFY(openChannel());
    QSignalSpy closed(m_comm.get(), &UARTCommunicator::disconnected);
    m_bus->hangUp(false);
    QVERIFY(!m_comm->sendto(5, hex("06")));
    QVERIFY(!m_comm->isOpen());
    QCOMPARE(m_comm->port()->error(), QSerialPort::ResourceError);
    QVERIFY(m_comm->isDeviceLost());
    QCOMPARE(closed.count(), 2);
    QVERIFY(!m_comm->waitMessageReady(-1));
}

void TestUartCommunicator::portErrors_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<bool>("lost"); // the adapter or its node went away
    QTest::newRow("no error") << int(QSerialPort::NoError) << false << false;
    QTest::newRow("device not found") << int(QSerialPort::DeviceNotFoundError) << true << true;
    QTest::newRow("permission") << int(QSerialPort::PermissionError) << false << false;
    QTest::newRow("open") << int(QSerialPort::OpenError) << false << false;
    QTest::newRow("parity") << int(QSerialPort::ParityError) << false << false;
    QTest::newRow("framing") << int(QSerialPort::FramingError) << false << false;
    QTest::newRow("break") << int(QSerialPort::BreakConditionError) << false << false;
    QTest::newRow("write") << int(QSerialPort::WriteError) << true << false;
    QTest::newRow("read") << int(QSerialPort::ReadError) << true << false;
    QTest::newRow("resource") << int(QSerialPort::ResourceError) << true << true;
    QTest::newRow("unsupported") << int(QSerialPort::UnsupportedOperationError) << false << false;
    QTest::newRow("unknown") << int(QSerialPort::UnknownError) << false << false;
    QTest::newRow("timeout") << int(QSerialPort::TimeoutError) << true << false;
    QTest::newRow("not open") << int(QSerialPort::NotOpenError) << true << false;
}

void TestUartCommunicator::portErrors()
{
    QFETCH(int, error);
    QFETCH(bool, closes);
    QFETCH(bool, lost);
    QVERIFY(openChannel());
    QSignalSpy closed(m_comm.get(), &UARTCommunicator::disconnected);

    emit m_comm->port()->errorOccurred(static_cast<QSerialPort::SerialPortError>(error));
    QCOMPARE(m_comm->isOpen(), !closes);
    QCOMPARE(closed.count(), closes ? 2 : 0);
    QCOMPARE(m_comm->isDeviceLost(), lost);

    // On a closed port a fatal error has nothing left to close, and says
    // nothing about the device.
    m_comm->close();
    QCOMPARE(m_comm->isDeviceLost(), lost);
    QVERIFY(openChannel());
    QVERIFY(!m_comm->isDeviceLost());
    m_comm->close();
    closed.clear();
    emit m_comm->port()->errorOccurred(static_cast<QSerialPort::SerialPortError>(error));
    QCOMPARE(closed.count(), 0);
    QVERIFY(!m_comm->isDeviceLost());
}

void TestUartCommunicator::destructionIsSilent()
{
    QVERIFY(openChannel());
    QSignalSpy closed(m_comm.get(), &UARTCommunicator::disconnected);
    QVERIFY(m_comm->sendto(5, hex("06")));
    m_comm.reset();
    QCOMPARE(closed.count(), 0);
    // The frame written just before went out whole.
    QTRY_COMPARE(m_bus->allWritten(), FrameA);

    // The port is free again.
    UARTCommunicator again;
    QVERIFY(again.open(portName()));
    again.close();
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("YRTest"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_uartcommunicator"));
    TestUartCommunicator t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_uartcommunicator.moc"
