// SIGINT and SIGTERM turned into one Qt signal through the self-pipe: the
// notice arrives in the event loop, the handlers before and after the watcher
// are left as they were, only one watcher is installed at a time, and a
// second signal ends the process at once with the prepared line and status
// (checked in a child: this same program started with a marker variable).
#include "shell/interruptwatcher.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {
const char ChildMarker[] = "YR_INTERRUPT_CHILD";
constexpr int ChildStatus = 77;

volatile sig_atomic_t g_previousCalls = 0;
extern "C" void previousHandler(int)
{
    g_previousCalls = g_previousCalls + 1;
}

void (*currentHandler(int signalNumber))(int)
{
    struct sigaction now;
    sigaction(signalNumber, nullptr, &now);
    return now.sa_handler;
}

// The child: a watcher, then two signals; the second must end the process
// before the line after it runs.
int runChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    InterruptWatcher watcher;
    if (!watcher.install(ChildStatus, "second signal\n"))
        return 1;
    std::raise(SIGTERM);
    std::raise(SIGINT);
    return 2;
}
} // namespace

class TestInterruptWatcher : public QObject
{
    Q_OBJECT
private slots:
    void firstSignal_data();
    void firstSignal();
    void oneAtATime();
    void secondSignalEndsAtOnce();
};

void TestInterruptWatcher::firstSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

void TestInterruptWatcher::firstSignal()
{
    QFETCH(int, signalNumber);
    std::signal(signalNumber, previousHandler);
    g_previousCalls = 0;
    {
        InterruptWatcher watcher;
        QVERIFY(!watcher.isInstalled());
        QVERIFY(watcher.install(ChildStatus, QByteArray()));
        QVERIFY(watcher.isInstalled());
        QVERIFY(currentHandler(signalNumber) != previousHandler);
        QSignalSpy spy(&watcher, &InterruptWatcher::interrupted);
        std::raise(signalNumber);
        // Nothing happens inside the handler; the notice comes from the loop.
        QCOMPARE(spy.count(), 0);
        QVERIFY(spy.wait(2000));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.first().first().toInt(), signalNumber);
        QCOMPARE(int(g_previousCalls), 0);
    }
    // The handler from before the watcher is back.
    QVERIFY(currentHandler(signalNumber) == previousHandler);
    std::raise(signalNumber);
    QCOMPARE(int(g_previousCalls), 1);
    std::signal(signalNumber, SIG_DFL);
}

void TestInterruptWatcher::oneAtATime()
{
    auto first = std::make_unique<InterruptWatcher>();
    QVERIFY(first->install(ChildStatus, QByteArray()));
    InterruptWatcher second;
    QVERIFY(!second.install(ChildStatus, QByteArray()));
    QVERIFY(!second.isInstalled());
    first.reset();
    QVERIFY(second.install(ChildStatus, QByteArray()));
    // A fresh watcher reports its own first signal.
    QSignalSpy spy(&second, &InterruptWatcher::interrupted);
    std::raise(SIGTERM);
    QVERIFY(spy.wait(2000));
    QCOMPARE(spy.count(), 1);
}

void TestInterruptWatcher::secondSignalEndsAtOnce()
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(ChildMarker), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), ChildStatus);
    QCOMPARE(child.readAllStandardError(), QByteArray("second signal\n"));
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(ChildMarker))
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestInterruptWatcher test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_interruptwatcher.moc"
