// The count a station run ends with: boards that failed in any way count as
// failed, the exit status is the worst of the boards' statuses and 0 when
// none failed, also when no board came; the last line says how many were
// flashed and how many failed.
#include "app/watchrun.h"

#include <QtTest>

class TestWatchRun : public QObject
{
    Q_OBJECT

private slots:
    void tally_data();
    void tally();
};

void TestWatchRun::tally_data()
{
    QTest::addColumn<QList<int>>("statuses");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("boards");
    QTest::addColumn<QString>("summary");

    QTest::newRow("no board came")
        << QList<int>() << 0 << 0 << QStringLiteral("Flashed 0 boards; 0 failed");
    QTest::newRow("one flashed") << QList<int> { 0 } << 0 << 1
                                 << QStringLiteral("Flashed 1 board; 0 failed");
    QTest::newRow("two flashed") << QList<int> { 0, 0 } << 0 << 2
                                 << QStringLiteral("Flashed 2 boards; 0 failed");
    QTest::newRow("one removed mid-flash among flashed ones")
        << QList<int> { 0, 4, 0 } << 4 << 3 << QStringLiteral("Flashed 2 boards; 1 failed");
    QTest::newRow("refused package beats not started")
        << QList<int> { 2, 3, 0 } << 3 << 3 << QStringLiteral("Flashed 1 board; 2 failed");
    QTest::newRow("failed beats refused, in any order")
        << QList<int> { 4, 3, 2 } << 4 << 3 << QStringLiteral("Flashed 0 boards; 3 failed");
    QTest::newRow("only a board that never became usable")
        << QList<int> { 2 } << 2 << 1 << QStringLiteral("Flashed 0 boards; 1 failed");
}

void TestWatchRun::tally()
{
    QFETCH(QList<int>, statuses);
    WatchRun::Tally tally;
    for (int status : statuses)
        tally.add(status);
    QTEST(tally.worst, "status");
    QTEST(tally.boards(), "boards");
    QCOMPARE(tally.succeeded + tally.failed, tally.boards());
    QCOMPARE(tally.succeeded, int(statuses.count(0)));
    QTEST(WatchRun::summary(tally), "summary");
}

QTEST_GUILESS_MAIN(TestWatchRun)
#include "tst_watchrun.moc"
