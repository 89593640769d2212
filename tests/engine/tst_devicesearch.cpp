// The search's handling of a device node that exists but refuses to be
// opened (EACCES): retried only while udev may still be giving a new node its
// permissions, then the permission message at once. Against a simulated USB
// bootloader whose hidraw node the testbed refuses, through the real hidapi;
// the node's age is set through its modification time in the testbed.
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>

#include "../support/simboard.h"
#include "../support/slowfactor.h"
#include "../support/testpackage.h"
#include "dfu/engine/devicesearch.h"
#include "dfu/engine/dfuprotocol.h"
#include "dfu/engine/flashjob.h"
#include "sim/simtestbed.h"
#include "support/devicepreload.h"

namespace {

constexpr quint32 BoardId = 0x00C0FFEE;

// Sets the modification time of the testbed's node to ageMs ago. The node is
// a link to the pseudo-terminal that umockdev answers on, which stat()
// follows.
bool setNodeAge(const SimTestbed &bed, const QString &node, qint64 ageMs)
{
    const QByteArray path = QFile::encodeName(bed.rootDir() + node);
    const qint64 at = QDateTime::currentMSecsSinceEpoch() - ageMs;
    struct timespec times[2];
    times[0].tv_sec = time_t(at / 1000);
    times[0].tv_nsec = long(at % 1000) * 1000000;
    times[1] = times[0];
    return ::utimensat(AT_FDCWD, path.constData(), times, 0) == 0;
}

} // namespace

class TestDeviceSearch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void maySettle_data();
    void maySettle();
    void refusedNode_data();
    void refusedNode();
    void nodeGrantedWithinTheWindow();

private:
    QTemporaryDir m_dir;
};

void TestDeviceSearch::initTestCase()
{
    YR_REQUIRE_DEVICE_PRELOAD();
    QVERIFY(m_dir.isValid());
    QCoreApplication::setOrganizationName(QStringLiteral("YRTest"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_devicesearch"));
}

void TestDeviceSearch::maySettle_data()
{
    QTest::addColumn<qint64>("nodeAge"); // -1: unknown
    QTest::addColumn<qint64>("refusedFor");
    QTest::addColumn<bool>("maySettle");

    const qint64 settle = dfu::timing::PermissionSettle;
    QTest::newRow("just appeared") << qint64(0) << qint64(0) << true;
    QTest::newRow("young, seen before") << settle - 1 << settle - 1 << true;
    QTest::newRow("as old as the window") << settle << qint64(0) << false;
    QTest::newRow("an hour old, first sight") << qint64(3600000) << qint64(0) << false;
    QTest::newRow("age unknown, first sight") << qint64(-1) << qint64(0) << true;
    QTest::newRow("age unknown, seen the window") << qint64(-1) << settle << false;
    // A node touched again and again (or a clock that says so) does not
    // keep the search waiting.
    QTest::newRow("young, but seen the window") << qint64(10) << settle << false;
}

void TestDeviceSearch::maySettle()
{
    QFETCH(qint64, nodeAge);
    QFETCH(qint64, refusedFor);
    QFETCH(bool, maySettle);
    QCOMPARE(DeviceSearch::refusalMaySettle(nodeAge, refusedFor), maySettle);
}

void TestDeviceSearch::refusedNode_data()
{
    QTest::addColumn<qint64>("nodeAge"); // ms before the search starts
    QTest::addColumn<int>("minAttempts");
    QTest::addColumn<int>("maxAttempts");
    QTest::addColumn<int>("minMs");
    QTest::addColumn<int>("maxMs"); // times the slow factor

    const int first = dfu::timing::SearchDelay + dfu::timing::SearchInterval;
    // Long past udev's rules: the first attempt that meets it is the last.
    QTest::newRow("old node") << qint64(3600000) << 1 << 1 << first - 100 << first + 1000;
    // Arrived as the search started: tried again until it is
    // PermissionSettle old, then the message.
    QTest::newRow("new node") << qint64(0) << 2 << 3 << dfu::timing::PermissionSettle
                              << dfu::timing::PermissionSettle + 1000;
}

void TestDeviceSearch::refusedNode()
{
    QFETCH(qint64, nodeAge);
    QFETCH(int, minAttempts);
    QFETCH(int, maxAttempts);
    QFETCH(int, minMs);
    QFETCH(int, maxMs);

    SimTestbed bed;
    SimDeviceConfig cfg = yrtest::simBoard(
        QStringLiteral("hid:product=WDG DFU,serial=P1,faults.refuseHidrawOpen=true"));
    SimHidDevice *usb = bed.addUsbDevice(cfg);
    QString error;
    QVERIFY2(bed.start(&error), qPrintable(error));
    QVERIFY(setNodeAge(bed, usb->hidrawNode(), nodeAge));

    FlashJob job;
    job.setTransport(QStringLiteral("usb"));
    job.setProducts({ cfg.product });
    job.setUnattended(true);
    QVERIFY(job.init());
    QSignalSpy finished(&job, &FlashJob::finished);
    QElapsedTimer clock;
    clock.start();
    job.startSearch();
    QVERIFY(finished.wait(20000 * yrtest::slowFactor()));
    const qint64 elapsed = clock.elapsed();

    QCOMPARE(job.searchEnd(), FlashJob::SearchEnd::PermissionDenied);
    QCOMPARE(job.searchEndDetail(), usb->hidrawNode());
    QCOMPARE(job.outcome(), dfu::NotStarted);
    const QString times = QStringLiteral("%1 attempts, %2 ms").arg(job.attempts()).arg(elapsed);
    QVERIFY2(job.attempts() >= minAttempts && job.attempts() <= maxAttempts, qPrintable(times));
    QVERIFY2(elapsed >= minMs && elapsed < maxMs * yrtest::slowFactor(), qPrintable(times));
    QVERIFY(usb->model().writes().isEmpty());
}

void TestDeviceSearch::nodeGrantedWithinTheWindow()
{
    // udev's rules give the user access between two attempts: the device is
    // found at the next one and flashed.
    const QByteArray image = testpkg::image(600, 3);
    const QString path = m_dir.filePath(QStringLiteral("granted.dfu"));
    {
        QFile f(path);
        const QByteArray bytes = testpkg::build(BoardId, "granted 1", image);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
    }
    SimTestbed bed;
    SimDeviceConfig cfg = yrtest::simBoard(
        QStringLiteral("hid:product=WDG DFU,serial=G1,hardwareId=0x%1,space=4096,"
                       "faults.refuseHidrawOpen=true")
            .arg(BoardId, 0, 16));
    SimHidDevice *usb = bed.addUsbDevice(cfg);
    QString error;
    QVERIFY2(bed.start(&error), qPrintable(error));
    QVERIFY(setNodeAge(bed, usb->hidrawNode(), 0));

    FlashJob job;
    job.setTransport(QStringLiteral("usb"));
    job.setProducts({ cfg.product });
    job.setUnattended(true);
    job.setPackage(path);
    QVERIFY(job.init());
    connect(&job, &FlashJob::attemptFailed, this,
            [&bed, usb](int) { bed.refuseOpen(usb->hidrawNode(), false); });
    QSignalSpy failed(&job, &FlashJob::attemptFailed);
    QSignalSpy finished(&job, &FlashJob::finished);
    job.startSearch();
    QVERIFY(finished.wait(30000 * yrtest::slowFactor()));

    QCOMPARE(failed.count(), 1);
    QCOMPARE(job.outcome(), dfu::Succeeded);
    QCOMPARE(usb->model().memory(image.size()), image);
}

QTEST_GUILESS_MAIN(TestDeviceSearch)
#include "tst_devicesearch.moc"
