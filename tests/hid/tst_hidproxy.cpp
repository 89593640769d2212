// The report channel's own algorithms (framing, id-byte rule, feature
// framing, input filtering, queued output behind the reply watchdog, polling,
// the bounded wait for a report, qSleep) through a scripted backend that
// records every report handed to it.
#include "hid/hidproxy.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cstring>

namespace {

// Replaces the device behind HIDProxy with lists in memory, so that the base class can be tested
// without hardware. Packets and queued reports end in writeReport and feature reports in
// writeFeature, which record the bytes; polling and waitForReadyRead take scripted input through
// periodic. feed skips that step and hands a report straight to processPeriodic, which makes a
// tick happen at a chosen moment. The tests steer failures through open, writeOk and failRead, and
// call setDevice before they expect a send to succeed.
class ScriptedProxy : public HIDProxy
{
public:
    // Tests also change this directly, without setDevice or close, to mimic a device that vanishes
    // unnoticed by the channel.
    bool open = false;
    bool writeOk = true;
    bool failRead = false;
    // Counts failed and empty reads too, so a count that stands still shows that polling has
    // stopped.
    int periodicCalls = 0;
    QList<QByteArray> inputs;
    QList<QByteArray> writes;
    QList<QByteArray> features;

    QStringList availableHidDevices(int, int, const QString &) override { return {}; }
    QStringList availableHidDevices(const QString &, const QString &) override { return {}; }
    QString device() const override { return open ? QStringLiteral("0483:5750:T1") : QString(); }
    // Closing first means that a reopen reports an empty name before the new one. open must be set
    // before polling starts, because periodic fails on a closed channel. An empty name only closes
    // and gives false.
    bool setDevice(const QString &name) override
    {
        close();
        if (name.isEmpty())
            return false;
        open = true;
        startPolling();
        emit deviceChanged(name);
        return true;
    }
    UsbClassTriple deviceClass() override { return {}; }
    int interfaceCount() override { return 0; }
    UsbClassTriple interfaceClass(int) override { return {}; }
    int endpointCount(int) override { return 0; }
    bool isOpen() const override { return open; }
    bool hasPermission() const override { return true; }
    // stopChannel runs even if the channel is already closed, but the signal is sent only on the
    // change from open to closed. The flag is cleared first, so a slot that asks isOpen sees
    // false.
    void close() override
    {
        stopChannel();
        if (open) {
            open = false;
            emit deviceChanged(QString());
        }
    }
    int getQuirks() const override { return 0; }
    void setQuirks(int) override { }
    bool getFeature(int, QByteArray &out, int) override
    {
        out.clear();
        return false;
    }
    bool rawSend(int, const QByteArray &, int) override { return false; }
    QByteArray rawReceive(int, int, int, bool *ok) override
    {
        if (ok)
            *ok = false;
        return {};
    }

    // One input report as the poll timer would deliver it.
    void feed(const QByteArray &report)
    {
        // There is no length check here, so a report must fit in m_input; the tests feed at most
        // 64 bytes.
        std::memcpy(m_input, report.constData(), size_t(report.size()));
        processPeriodic(report.size());
    }
    // Length 0 is a tick without input. It does not count as a reply, but it can still let a
    // queued report go.
    void feedNothing() { processPeriodic(0); }
    int queued() const { return m_queue.size(); }
    // Relies on the watchdog being the QTimer child that findChild returns. Another QTimer child
    // in the channel could be picked up instead, and the tests use the pointer without a null
    // check.
    QTimer *replyTimer() const { return findChild<QTimer *>(); }
    // Fills the whole output buffer, so that stale bytes are recognisable.
    void fillOutput(char c) { std::memset(m_output, c, sizeof m_output); }

protected:
    // Returns -1 for a failed read or a closed channel, 0 when no report is waiting, otherwise the
    // number of bytes placed in m_input. Each call takes one scripted report, oldest first.
    int periodic() override
    {
        ++periodicCalls;
        if (!open || failRead)
            return -1;
        if (inputs.isEmpty())
            return 0;
        const QByteArray r = inputs.takeFirst();
        // Room for the data plus one id byte: 63 + 1 = 64 at the default size. Anything longer is
        // cut.
        const int n = std::min(r.size(), reportSize() + 1);
        std::memcpy(m_input, r.constData(), size_t(n));
        return n;
    }
    bool writeReport(int len) override
    {
        // Recorded before the outcome is decided, so a write that fails is still listed.
        writes.append(QByteArray(reinterpret_cast<const char *>(m_output), len));
        return open && writeOk;
    }
    bool writeFeature(const unsigned char *data, int len) override
    {
        features.append(QByteArray(reinterpret_cast<const char *>(data), len));
        return open && writeOk;
    }
};

QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray b;
    for (int v : list)
        b.append(char(v));
    return b;
}

// Consecutive values make a shifted or missing byte show up at once: counting(4, 0x10) is 10 11 12
// 13 in hex.
QByteArray counting(int n, int from = 1)
{
    QByteArray b;
    for (int i = 0; i < n; ++i)
        b.append(char(from + i));
    return b;
}

} // namespace

// The slots build their own ScriptedProxy, so no open state, queue or running timer carries over
// between tests or rows.
class TestHidProxy : public QObject
{
    Q_OBJECT

private slots:
    void framing_data();
    void framing();
    void sendResult();
    void reportSizeLimit();
    void feature_data();
    void feature();
    void inputFilter_data();
    void inputFilter();
    void queuePacing();
    void queueOnePerTick();
    void queueEntriesByConfiguredId();
    void watchdogNack();
    void pollingFollowsOpenState();
    void pollingReadFailureCloses();
    void pollTickOnClosedChannelDropsQueue();
    void waitForReadyRead_data();
    void waitForReadyRead();
    void waitForReadyReadTimesOut();
    void waitForReadyReadFailure();
    void getDataOffset();
    void qSleepKeepsEventsRunning();
    void workerThreadTouchesNoTimer_data();
    void workerThreadTouchesNoTimer();
};

// Every report is written at full size; the bytes behind shorter data are
// those left in the output buffer by earlier reports.
void TestHidProxy::framing_data()
{
    QTest::addColumn<int>("reportId");
    QTest::addColumn<int>("reportSize");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("id");
    QTest::addColumn<QByteArray>("expected");

    // The buffer holds 0xAA everywhere before the report under test.
    const QByteArray stale(64, char(0xAA));
    // Models the output buffer after one send: the optional id byte, the payload over the old 0xAA
    // bytes, then a cut to the written length. For id 1, five bytes and size 63 this is 1 + 5 + 58
    // stale bytes = 64. A negative idByte means none, and the report is then one byte shorter.
    auto frame = [&](int idByte, const QByteArray &payload, int size) {
        QByteArray out = stale;
        int k = 0;
        if (idByte >= 0) {
            out[0] = char(idByte);
            k = 1;
        }
        out.replace(k, payload.size(), payload);
        return out.left(k + size);
    };

    QTest::newRow("defaults, explicit id 1, 5 bytes: 58 stale bytes")
        << -1 << 63 << counting(5) << 1 << frame(1, counting(5), 63);
    QTest::newRow("id -2: no id byte, data at byte 0")
        << -1 << 63 << counting(3) << -2 << frame(-1, counting(3), 63);
    QTest::newRow("id -1 without configured id: no id byte")
        << -1 << 63 << counting(4) << -1 << frame(-1, counting(4), 63);
    QTest::newRow("id -1 uses the configured id")
        << 3 << 63 << counting(4) << -1 << frame(3, counting(4), 63);
    QTest::newRow("other negative ids act as -1")
        << 5 << 63 << counting(2) << -7 << frame(5, counting(2), 63);
    QTest::newRow("id -2 ignores the configured id")
        << 3 << 63 << counting(4) << -2 << frame(-1, counting(4), 63);
    QTest::newRow("explicit id wins over the configured one")
        << 3 << 63 << counting(4) << 9 << frame(9, counting(4), 63);
    // 0x102 & 0xff is 2.
    QTest::newRow("explicit id: low 8 bits")
        << -1 << 63 << counting(1) << 0x102 << frame(2, counting(1), 63);
    QTest::newRow("long data cut to the report size")
        << -1 << 63 << counting(100) << 2 << frame(2, counting(63), 63);
    QTest::newRow("smaller report size")
        << -1 << 8 << counting(20) << 2 << frame(2, counting(8), 8);
    QTest::newRow("empty data: whole stale report")
        << -1 << 63 << QByteArray() << 1 << frame(1, QByteArray(), 63);
    // Size 0 leaves one byte on the wire, the id, and drops all four data bytes.
    QTest::newRow("report size 0: id byte only")
        << -1 << 0 << counting(4) << 1 << frame(1, QByteArray(), 0);
}

void TestHidProxy::framing()
{
    QFETCH(int, reportId);
    QFETCH(int, reportSize);
    QFETCH(QByteArray, data);
    QFETCH(int, id);
    QFETCH(QByteArray, expected);

    ScriptedProxy p;
    p.setReportID(reportId);
    QVERIFY(p.setReportSize(reportSize));
    QVERIFY(p.setDevice(QStringLiteral("0483:5750:T1")));
    p.fillOutput(char(0xAA));

    QVERIFY(p.sendPacket(data, id));
    QCOMPARE(p.writes.size(), 1);
    // Compared as hex text so that a mismatch prints readable bytes.
    QCOMPARE(p.writes.at(0).toHex(' '), expected.toHex(' '));

    // The pointer overload moves the same bytes.
    p.fillOutput(char(0xAA));
    // The refill matters: payload left over from the first call would hide an overload that copies
    // nothing.
    QVERIFY(p.sendPacket(data.constData(), unsigned(data.size()), id));
    QCOMPARE(p.writes.at(1).toHex(' '), expected.toHex(' '));
}

void TestHidProxy::sendResult()
{
    ScriptedProxy p;
    QVERIFY(!p.sendPacket(counting(5), 1)); // closed
    QVERIFY(p.setDevice(QStringLiteral("0483:5750:T1")));
    QVERIFY(p.sendPacket(counting(5), 1));
    // The channel stays open here, so the false results below come from the failed write and not
    // from the open state.
    p.writeOk = false;
    QVERIFY(!p.sendPacket(counting(5), 1));
    QVERIFY(!p.setFeature(counting(5), 1));
}

void TestHidProxy::reportSizeLimit()
{
    ScriptedProxy p;
    QCOMPARE(p.reportSize(), 63);
    // 63 data bytes and the id byte fill a 64-byte report. A size out of range is refused as a
    // whole and the old one stays in force, not clamped to the limit.
    QVERIFY(!p.setReportSize(64));
    QVERIFY(!p.setReportSize(-1));
    QCOMPARE(p.reportSize(), 63);
    p.setProperty("reportSize", 200);
    QCOMPARE(p.property("reportSize").toInt(), 63);
    QVERIFY(p.setReportSize(10));
    QCOMPARE(p.property("reportSize").toInt(), 10);
}

void TestHidProxy::feature_data()
{
    QTest::addColumn<int>("reportId");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("id");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QByteArray>("expected");

    // Unlike an output report, a feature report always starts with an id byte, 0 if nothing else
    // is given.
    QTest::newRow("no id anywhere: id byte 0")
        << -1 << counting(3) << -1 << true << bytes({ 0, 1, 2, 3 });
    QTest::newRow("id -2 still sends id byte 0")
        << -1 << counting(2) << -2 << true << bytes({ 0, 1, 2 });
    QTest::newRow("configured id") << 4 << counting(2) << -1 << true << bytes({ 4, 1, 2 });
    QTest::newRow("explicit id") << 4 << counting(2) << 6 << true << bytes({ 6, 1, 2 });
    QTest::newRow("empty payload: id byte alone")
        << -1 << QByteArray() << 3 << true << bytes({ 3 });
    QTest::newRow("63 bytes fit") << -1 << counting(63) << 3 << true
                                  << QByteArray(1, char(3)) + counting(63);
    // Oversized feature data is refused and nothing reaches the backend, whereas sendPacket cuts
    // its data to the report size.
    QTest::newRow("64 bytes refused") << -1 << counting(64) << 3 << false << QByteArray();
}

void TestHidProxy::feature()
{
    QFETCH(int, reportId);
    QFETCH(QByteArray, data);
    QFETCH(int, id);
    QFETCH(bool, accepted);
    QFETCH(QByteArray, expected);

    ScriptedProxy p;
    p.setReportID(reportId);
    QVERIFY(p.setDevice(QStringLiteral("0483:5750:T1")));
    QCOMPARE(p.setFeature(data, id), accepted);
    if (accepted) {
        QCOMPARE(p.features.size(), 1);
        QCOMPARE(p.features.at(0).toHex(' '), expected.toHex(' '));
    } else {
        QVERIFY(p.features.isEmpty());
    }
}

void TestHidProxy::inputFilter_data()
{
    QTest::addColumn<int>("reportId");
    QTest::addColumn<int>("firstByte");
    QTest::addColumn<bool>("emitted");

    QTest::newRow("configured 3, report 4: dropped") << 3 << 4 << false;
    QTest::newRow("configured 3, report 3: taken") << 3 << 3 << true;
    QTest::newRow("unnumbered: every report taken") << -1 << 4 << true;
}

// A matching input report stops the watchdog and is handed on with its id
// byte; a report with another id is dropped and the watchdog keeps running.
void TestHidProxy::inputFilter()
{
    QFETCH(int, reportId);
    QFETCH(int, firstByte);
    QFETCH(bool, emitted);

    ScriptedProxy p;
    p.setReportID(reportId);
    // Long enough that the watchdog cannot fire during the test; only a reply can stop it.
    p.setReplyTimeout(10000);
    QVERIFY(p.setDevice(QStringLiteral("0483:5750:T1")));
    QSignalSpy spy(&p, &HIDProxy::processInRequest);
    // Sending starts the watchdog, which gives the check after the input something to observe.
    QVERIFY(p.sendPacket(counting(5), 1));
    QVERIFY(p.replyTimer()->isActive());

    const QByteArray report = QByteArray(1, char(firstByte)) + counting(9, 0x40);
    p.feed(report);
    QCOMPARE(spy.size(), emitted ? 1 : 0);
    QCOMPARE(p.replyTimer()->isActive(), !emitted);
    if (emitted)
        QCOMPARE(spy.at(0).at(0).toByteArray(), report);
}

void TestHidProxy::queuePacing()
{
    ScriptedProxy p;
    p.setReplyTimeout(10000);
    QVERIFY(p.setDevice(QStringLiteral("0483:5750:T1")));

    // Nothing awaited: sent at once, and the watchdog starts.
    p.queueReport(bytes({ 0x11 }), 1);
    QCOMPARE(p.writes.size(), 1);
    // Only the first two bytes are compared, because the rest is whatever the buffer held before.
    QCOMPARE(p.writes.at(0).left(2), bytes({ 1, 0x11 }));
    QVERIFY(p.replyTimer()->isActive());

    p.queueReport(QByteArray(), 1); // ignored while a reply is awaited
    QCOMPARE(p.queued(), 0);
    p.queueReport(bytes({ 0x22 }), 2);
    // No id is configured, so -1 adds no id byte and this entry begins with its data, just like
    // the -2 entry after it.
    p.queueReport(bytes({ 0x33 }), -1);
    p.queueReport(bytes({ 0x44 }), -2);
    QCOMPARE(p.queued(), 3);
    QCOMPARE(p.writes.size(), 1);

    // No reply yet: nothing leaves.
    p.feedNothing();
    QCOMPARE(p.writes.size(), 1);

    // A reply stops the watchdog; the next entry leaves with exactly the id
    // byte it was queued with and no further one, at full report size.
    p.feed(bytes({ 0x7F, 0 }));
    QCOMPARE(p.writes.size(), 2);
    // A queued entry already holds its id byte as its first data byte and is then sent without
    // another, so the report is 63 bytes long: 2, 0x22 and 61 more. A report sent at once is 1 +
    // 63 = 64.
    QCOMPARE(p.writes.at(1).size(), 63);
    QCOMPARE(p.writes.at(1).left(2), bytes({ 2, 0x22 }));
    QVERIFY(p.replyTimer()->isActive());

    // The report that just left restarted the watchdog, so an empty tick must hold the next entry
    // back.
    p.feedNothing();
    QCOMPARE(p.writes.size(), 2);
    p.feed(bytes({ 0x7F }));
    QCOMPARE(p.writes.size(), 3);
    QCOMPARE(p.writes.at(2).at(0), char(0x33));
    p.feed(bytes({ 0x7F }));
    QCOMPARE(p.writes.size(), 4);
    QCOMPARE(p.writes.at(3).at(0), char(0x44));
    // This reply finds the queue empty and leaves the watchdog stopped, which the immediate send
    // below depends on.
    p.feed(bytes({ 0x7F }));
    QCOMPARE(p.writes.size(), 4);
    QCOMPARE(p.queued(), 0);

    // Queue empty and no reply awaited: even empty data goes out at once.
    p.queueReport(QByteArray(), 5);
    QCOMPARE(p.writes.size(), 5);
    QCOMPARE(p.writes.at(4).at(0), char(5));
}

void TestHidProxy::queueOnePerTick()
{
    ScriptedProxy p;
    p.setReplyTimeout(10000);
    QVERIFY(p.setDevice(QStringLiteral("0483:5750:T1")));
    // The first report leaves at once and starts the watchdog; that is why the other two are
    // queued.
    p.queueReport(bytes({ 1 }), -2);
    p.queueReport(bytes({ 2 }), -2);
    p.queueReport(bytes({ 3 }), -2);
    QCOMPARE(p.writes.size(), 1);
    QCOMPARE(p.queued(), 2);

    // Watchdog off: each tick still lets at most one entry go.
    p.setReplyTimeout(0);
    // Setting 0 must also stop a watchdog that is already running, or the ticks below would still
    // wait for a reply.
    QVERIFY(!p.replyTimer()->isActive());
    p.feedNothing();
    QCOMPARE(p.writes.size(), 2);
    p.feedNothing();
    QCOMPARE(p.writes.size(), 3);
    QCOMPARE(p.writes.at(2).at(0), char(3));
}

void TestHidProxy::queueEntriesByConfiguredId()
{
    ScriptedProxy p;
    p.setReportID(3);
    p.setReplyTimeout(10000);
    QVERIFY(p.setDevice(QStringLiteral("0483:5750:T1")));
    p.queueReport(bytes({ 0x10 }), -1); // sent at once as [3][10]
    p.queueReport(bytes({ 0x20 }), -1); // queued as [3][20]
    p.queueReport(bytes({ 0x30 }), 7); // queued as [7][30]
    // The reply has to carry the configured id 3. Any other first byte would be filtered out and
    // the queue would stay blocked.
    p.feed(bytes({ 3 }));
    p.feed(bytes({ 3 }));
    QCOMPARE(p.writes.size(), 3);
    QCOMPARE(p.writes.at(0).left(2), bytes({ 3, 0x10 }));
    // The report sent at once gets its id byte on top of the 63 data bytes; the queued one below
    // contains it within the 63.
    QCOMPARE(p.writes.at(0).size(), 64);
    QCOMPARE(p.writes.at(1).left(2), bytes({ 3, 0x20 }));
    QCOMPARE(p.writes.at(1).size(), 63);
    // The explicit 7 was fixed when the entry was queued, so the configured 3 does not replace it.
    QCOMPARE(p.writes.at(2).left(2), bytes({ 7, 0x30 }));
}

void TestHidProxy::watchdogNack()
{
    ScriptedProxy p;
    p.setReplyTimeout(50);
    QCOMPARE(p.property("replyTimeout").toInt(), 50);
    QVERIFY(p.setDevice(QStringLiteral("0483:5750:T1")));
    p.queueReport(bytes({ 1 }), 1);
    p.queueReport(bytes({ 2 }), 1);
    // The spies are created after opening, so the deviceChanged signal from setDevice is not
    // counted.
    QSignalSpy gone(&p, &HIDProxy::disconnected);
    QSignalSpy changed(&p, &HIDProxy::deviceChanged);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(gone.wait(2000));
    // The clock starts slightly after the watchdog, and timers may fire a little early, so 40 is
    // asked for rather than 50.
    QVERIFY(clock.elapsed() >= 40);
    QCOMPARE(gone.size(), 1);
    QVERIFY(!p.isOpen());
    QCOMPARE(p.queued(), 0);
    QVERIFY(!changed.isEmpty());
    QCOMPARE(changed.last().at(0).toString(), QString());
    // The second report was dropped with the queue and never written.
    QCOMPARE(p.writes.size(), 1);
}

void TestHidProxy::pollingFollowsOpenState()
{
    ScriptedProxy p;
    QSignalSpy spy(&p, &HIDProxy::processInRequest);
    // Closed: the interval only takes effect at the next open.
    p.setPollInterval(5);
    QCOMPARE(p.property("pollInterval").toInt(), 5);
    // Six ticks of 5 ms would fit in this wait if polling had started on the closed channel.
    QTest::qWait(30);
    QCOMPARE(p.periodicCalls, 0);

    // Scripted before opening, so the report is already waiting at the first tick.
    p.inputs.append(bytes({ 9, 8, 7 }));
    QVERIFY(p.setDevice(QStringLiteral("0483:5750:T1")));
    QVERIFY(spy.wait(2000));
    QCOMPARE(spy.at(0).at(0).toByteArray(), bytes({ 9, 8, 7 }));

    // 0 on an open channel stops polling.
    p.setPollInterval(0);
    // Taken after polling was stopped; in the 40 ms that follow, about eight ticks would raise it
    // if the timer still ran.
    const int calls = p.periodicCalls;
    QTest::qWait(40);
    QCOMPARE(p.periodicCalls, calls);

    // A new interval on an open channel starts at once.
    p.setPollInterval(5);
    QTRY_VERIFY(p.periodicCalls > calls);
}

void TestHidProxy::pollingReadFailureCloses()
{
    ScriptedProxy p;
    p.setPollInterval(5);
    QVERIFY(p.setDevice(QStringLiteral("0483:5750:T1")));
    QSignalSpy gone(&p, &HIDProxy::disconnected);
    QSignalSpy changed(&p, &HIDProxy::deviceChanged);
    // Set only after opening; the next poll then returns -1 and the channel closes itself.
    p.failRead = true;
    QVERIFY(gone.wait(2000));
    QVERIFY(!p.isOpen());
    // Exactly one signal, with an empty name, shows that the failed read closed the channel once.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toString(), QString());
}

void TestHidProxy::pollTickOnClosedChannelDropsQueue()
{
    ScriptedProxy p;
    p.setReplyTimeout(10000);
    p.setPollInterval(5);
    QVERIFY(p.setDevice(QStringLiteral("0483:5750:T1")));
    p.queueReport(bytes({ 1 }), 1);
    p.queueReport(bytes({ 2 }), 1);
    // The first report has left and waits for its reply, so only the second is in the queue.
    QCOMPARE(p.queued(), 1);
    // The device went away without close(): the next tick empties the queue
    // and stops polling.
    p.open = false;
    QTRY_COMPARE(p.queued(), 0);
    const int calls = p.periodicCalls;
    // Setting the flag does not restart polling as setDevice would, so any further call could only
    // come from a timer that was left running.
    p.open = true;
    QTest::qWait(40);
    QCOMPARE(p.periodicCalls, calls);
}

void TestHidProxy::waitForReadyRead_data()
{
    QTest::addColumn<int>("reportId");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("expected");

    // The id byte is not counted: 64 - 1 = 63.
    QTest::newRow("numbered, 64 bytes") << 3 << 64 << 63;
    QTest::newRow("unnumbered, 10 bytes") << -1 << 10 << 10;
    // 0 means that a report came without data, which differs from the -1 of a timeout or failure.
    QTest::newRow("numbered, id byte only") << 3 << 1 << 0;
}

void TestHidProxy::waitForReadyRead()
{
    QFETCH(int, reportId);
    QFETCH(int, size);
    QFETCH(int, expected);

    ScriptedProxy p;
    p.setReportID(reportId);
    p.setReplyTimeout(10000);
    QVERIFY(p.setDevice(QStringLiteral("0483:5750:T1")));
    // Starts the watchdog, so that the last check can show that a report taken by the wait does
    // not stop it.
    QVERIFY(p.sendPacket(counting(1), 1));
    QSignalSpy spy(&p, &HIDProxy::processInRequest);
    // The values start at 3, so in the numbered rows the first byte equals the configured id.
    const QByteArray report = counting(size, 3);
    // The report arrives while the wait is under way, and only if that wait lets events run.
    QTimer::singleShot(20, &p, [&p, report]() { p.inputs.append(report); });

    QCOMPARE(p.waitForReadyRead(2000), expected);
    // getData skips the id byte when an id is configured, so the expected bytes start at offset 1
    // there and at 0 otherwise.
    QCOMPARE(p.getData(expected), report.mid(reportId >= 0 ? 1 : 0, expected));
    // Neither handed on nor counted as the awaited reply.
    QCOMPARE(spy.size(), 0);
    QVERIFY(p.replyTimer()->isActive());
}

void TestHidProxy::waitForReadyReadTimesOut()
{
    ScriptedProxy p;
    QVERIFY(p.setDevice(QStringLiteral("0483:5750:T1")));
    QElapsedTimer clock;
    clock.start();
    // A timeout gives -1 like a failed read, but the channel stays open, as the last check
    // confirms.
    QCOMPARE(p.waitForReadyRead(100), -1);
    QVERIFY2(clock.elapsed() >= 95, QByteArray::number(clock.elapsed()).constData());
    QVERIFY2(clock.elapsed() < 1500, QByteArray::number(clock.elapsed()).constData());
    QVERIFY(p.isOpen());
}

void TestHidProxy::waitForReadyReadFailure()
{
    ScriptedProxy p;
    QVERIFY(p.setDevice(QStringLiteral("0483:5750:T1")));
    QSignalSpy gone(&p, &HIDProxy::disconnected);
    p.failRead = true;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(p.waitForReadyRead(5000), -1);
    // A failed read must end the wait early and not use up the 5 seconds allowed.
    QVERIFY(clock.elapsed() < 2000);
    QVERIFY(!p.isOpen());
    QCOMPARE(gone.size(), 1);

    // A read on a closed channel counts as a failed read.
    QCOMPARE(p.waitForReadyRead(5000), -1);
    // disconnected is emitted again although the channel was already closed, so receivers must
    // cope with repeats.
    QCOMPARE(gone.size(), 2);
}

void TestHidProxy::getDataOffset()
{
    ScriptedProxy p;
    QVERIFY(p.setDevice(QStringLiteral("0483:5750:T1")));
    p.feed(counting(64, 0x10));
    QCOMPARE(p.getData(4), counting(4, 0x10));
    // The offset follows the id configured at the time of the call, not at the time the report
    // came in: the same buffer now reads from 0x11 instead of 0x10.
    p.setReportID(3);
    QCOMPARE(p.getData(4), counting(4, 0x11));
    QCOMPARE(p.getData(63), counting(63, 0x11));
    // Never beyond the buffer.
    QCOMPARE(p.getData(500).size(), 63);
}

void TestHidProxy::qSleepKeepsEventsRunning()
{
    bool ran = false;
    // A queued call runs only when events are processed, so ran becomes true only if qSleep does
    // that on this thread.
    QMetaObject::invokeMethod(
        this, [&ran]() { ran = true; }, Qt::QueuedConnection);
    QElapsedTimer clock;
    clock.start();
    HIDProxy::qSleep(60);
    QVERIFY(clock.elapsed() >= 55);
    QVERIFY(ran);
}

void TestHidProxy::workerThreadTouchesNoTimer_data()
{
    QTest::addColumn<int>("replyTimeout");
    // Whether Qt is expected to complain about a timer used from the wrong thread.
    QTest::addColumn<bool>("warned");
    QTest::newRow("watchdog off: safe from a worker") << 0 << false;
    QTest::newRow("watchdog on: would touch the timer") << 1000 << true;
}

namespace {
// Atomic because the message handler runs on the thread that logs, here the worker, while the test
// thread reads the count.
std::atomic<int> timerWarnings { 0 };
QtMessageHandler previousHandler = nullptr;
void countTimerWarnings(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    // Matches the start of Qt's own warning about starting or stopping timers from another thread.
    // Other messages go on to the earlier handler, so they are not lost.
    if (msg.contains(QLatin1String("Timers cannot")))
        ++timerWarnings;
    else if (previousHandler)
        previousHandler(type, ctx, msg);
}
} // namespace

// The worker thread calls the channel that lives on the GUI thread; with the
// watchdog and polling off, no timer of the channel is touched.
void TestHidProxy::workerThreadTouchesNoTimer()
{
    QFETCH(int, replyTimeout);
    QFETCH(bool, warned);

    ScriptedProxy p;
    p.setReplyTimeout(replyTimeout);
    QVERIFY(p.setDevice(QStringLiteral("0483:5750:T1")));
    // Reset after opening, so that only what the worker does is counted.
    timerWarnings = 0;
    previousHandler = qInstallMessageHandler(countTimerWarnings);
    bool sent = false;
    QThread *worker = QThread::create([&]() {
        sent = p.sendPacket(counting(5), 1) && p.sendPacket(counting(60), 2);
        HIDProxy::qSleep(10);
    });
    worker->start();
    // sent, p and the counter are read only after the worker has finished. A QThread must also not
    // be deleted while it is still running.
    QVERIFY(worker->wait(5000));
    delete worker;
    qInstallMessageHandler(previousHandler);
    QVERIFY(sent);
    // With a timeout of 1000, sendPacket starts the watchdog from the worker and Qt warns; with 0
    // it must leave the timer alone.
    QCOMPARE(timerWarnings > 0, warned);
}

// Provides a QCoreApplication without a GUI; the polling, watchdog and single-shot timers need its
// event handling.
QTEST_GUILESS_MAIN(TestHidProxy)
#include "tst_hidproxy.moc"
