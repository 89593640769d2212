// The status of a run over several devices (--all) from its devices'
// statuses: the worst of them, so that a script sees any failure, and
// "not started" when there was no device at all.
#include "app/allrun.h"

#include <QtTest>

class TestAllRun : public QObject
{
    Q_OBJECT

private slots:
    void worstStatus_data();
    void worstStatus();
};

void TestAllRun::worstStatus_data()
{
    QTest::addColumn<QList<int>>("statuses");
    QTest::addColumn<int>("status");

    QTest::newRow("no device") << QList<int>() << 2;
    QTest::newRow("one flashed") << QList<int> { 0 } << 0;
    QTest::newRow("all flashed") << QList<int> { 0, 0, 0 } << 0;
    QTest::newRow("one failed in the middle") << QList<int> { 0, 4, 0 } << 4;
    QTest::newRow("the last one failed") << QList<int> { 0, 0, 4 } << 4;
    QTest::newRow("refused and not started") << QList<int> { 2, 3, 0 } << 3;
    QTest::newRow("failed beats refused") << QList<int> { 4, 3, 2 } << 4;
    QTest::newRow("one not started") << QList<int> { 0, 2 } << 2;
}

void TestAllRun::worstStatus()
{
    QFETCH(QList<int>, statuses);
    QFETCH(int, status);
    QCOMPARE(AllRun::worstStatus(statuses), status);
}

QTEST_GUILESS_MAIN(TestAllRun)
#include "tst_allrun.moc"
