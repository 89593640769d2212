// The watch on hidraw nodes: udev's events for hidraw devices reach the
// event loop as added/removed with the node and its sysfs path, events of
// other subsystems are filtered out, a burst of events arrives whole and in
// order, and a monitor deleted from its own signal's slot stops cleanly.
// umockdev delivers the events to libudev's monitor socket as udev would.
// umockdev's headers (GLib) come before Qt's, whose "signals" macro they
// would trip over.
#include <umockdev.h>

#include <QPointer>
#include <QtTest>

#include "hid/hidrawmonitor.h"
#include "support/devicepreload.h"

namespace {

// A hidraw node (no parent: the monitor only needs the node and the event).
QString hidraw(int minor)
{
    return QStringLiteral("P: /devices/virtual/hidraw/hidraw%1\n"
                          "N: hidraw%1\n"
                          "E: SUBSYSTEM=hidraw\n"
                          "E: DEVNAME=hidraw%1\n"
                          "E: MAJOR=241\n"
                          "E: MINOR=%1\n"
                          "A: dev=241:%1\n")
        .arg(minor);
}

const char *const Tty = "P: /devices/virtual/tty/ttyYR7\n"
                        "N: ttyYR7\n"
                        "E: SUBSYSTEM=tty\n"
                        "E: DEVNAME=ttyYR7\n"
                        "E: MAJOR=188\n"
                        "E: MINOR=7\n"
                        "A: dev=188:7\n";

struct Testbed
{
    UMockdevTestbed *bed = umockdev_testbed_new();
    ~Testbed() { g_object_unref(bed); }
    bool add(const QString &description)
    {
        GError *error = nullptr;
        const bool ok = umockdev_testbed_add_from_string(bed, qPrintable(description), &error);
        if (!ok) {
            qWarning("umockdev: %s", error ? error->message : "?");
            g_clear_error(&error);
        }
        return ok;
    }
    void event(const char *syspath, const char *action)
    {
        umockdev_testbed_uevent(bed, syspath, action);
    }
};

using Event = QPair<QString, QString>; // what, node

} // namespace

class TestHidrawMonitor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void addedAndRemoved();
    void deletedFromItsSlot();
};

void TestHidrawMonitor::initTestCase()
{
    YR_REQUIRE_DEVICE_PRELOAD();
}

void TestHidrawMonitor::addedAndRemoved()
{
    Testbed bed;
    // The monitor's socket exists only after the testbed does.
    HidrawMonitor monitor;
    QString why;
    QVERIFY2(monitor.start(&why), qPrintable(why));
    QVERIFY(monitor.isRunning());
    QVERIFY(monitor.start(&why));

    QList<Event> events;
    QStringList syspaths;
    connect(&monitor, &HidrawMonitor::added, this,
            [&](const QString &node, const QString &syspath) {
                events << Event { QStringLiteral("added"), node };
                syspaths << syspath;
            });
    connect(&monitor, &HidrawMonitor::removed, this, [&](const QString &node, const QString &) {
        events << Event { QStringLiteral("removed"), node };
    });

    // A device that appears sends its "add", as the kernel's does.
    QVERIFY(bed.add(QString::fromLatin1(Tty)));
    QVERIFY(bed.add(hidraw(3)));
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), 1, 5000);
    QCOMPARE(events.first(), Event(QStringLiteral("added"), QStringLiteral("/dev/hidraw3")));
    QCOMPARE(syspaths.first(), QStringLiteral("/sys/devices/virtual/hidraw/hidraw3"));

    // A hub full of boards, read in one go: every event, in order. A
    // "change" is no news. (umockdev's socket holds ten events at most.)
    for (int minor = 10; minor < 16; ++minor)
        QVERIFY(bed.add(hidraw(minor)));
    bed.event("/sys/devices/virtual/hidraw/hidraw10", "change");
    bed.event("/sys/devices/virtual/hidraw/hidraw3", "remove");
    bed.event("/sys/devices/virtual/tty/ttyYR7", "remove");
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), 8, 5000);
    for (int i = 0; i < 6; ++i)
        QCOMPARE(events.at(1 + i),
                 Event(QStringLiteral("added"), QStringLiteral("/dev/hidraw%1").arg(10 + i)));
    QCOMPARE(events.last(), Event(QStringLiteral("removed"), QStringLiteral("/dev/hidraw3")));
    QTest::qWait(200);
    QCOMPARE(events.size(), 8);
}

void TestHidrawMonitor::deletedFromItsSlot()
{
    Testbed bed;
    auto *monitor = new HidrawMonitor;
    QString why;
    QVERIFY2(monitor->start(&why), qPrintable(why));
    QPointer<HidrawMonitor> alive(monitor);
    int added = 0;
    connect(monitor, &HidrawMonitor::added, this, [&](const QString &, const QString &) {
        ++added;
        delete monitor;
    });
    // Two events queued behind each other: the second must not reach a
    // monitor that is gone.
    QVERIFY(bed.add(hidraw(4)));
    QVERIFY(bed.add(hidraw(5)));
    QTRY_VERIFY_WITH_TIMEOUT(alive.isNull(), 5000);
    QTest::qWait(200);
    QCOMPARE(added, 1);
}

QTEST_GUILESS_MAIN(TestHidrawMonitor)
#include "tst_hidrawmonitor.moc"
