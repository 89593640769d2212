// A small Qt program that leaks on purpose, run under LeakSanitizer with the
// project's suppressions (tests/lsan.supp) by expect-leak.sh. It proves that
// the suppressions still let a leak through when it is made in our own code
// called back by the toolkit: a slot run from the event loop, a slot run on a
// worker thread, an event handler. Mode "none" leaks nothing and must exit
// cleanly, which proves the suppressions cover what the toolkit itself leaks
// in an ordinary widget application.
#include <QApplication>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>

#include <cstdio>
#include <cstring>

namespace {

constexpr int LeakSize = 222;

// The leaked block's address passes through here and is then forgotten, so
// that the compiler cannot drop the allocation.
char *volatile sink = nullptr;

void leak()
{
    char *block = new char[LeakSize];
    std::memset(block, 0x5A, LeakSize);
    sink = block;
    sink = nullptr;
}

} // namespace

class LeakProbe : public QObject
{
    Q_OBJECT

public slots:
    void leakInSlot() { leak(); }
    void leakOnWorker()
    {
        leak();
        QThread::currentThread()->quit();
    }

protected:
    void timerEvent(QTimerEvent *event) override
    {
        killTimer(event->timerId());
        leak();
        QCoreApplication::quit();
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    LeakProbe probe;

    if (mode == "none") {
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    } else if (mode == "slot") {
        QTimer::singleShot(0, &probe, &LeakProbe::leakInSlot);
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    } else if (mode == "event") {
        probe.startTimer(0);
    } else if (mode == "thread") {
        QThread worker;
        LeakProbe onWorker;
        onWorker.moveToThread(&worker);
        worker.start();
        QMetaObject::invokeMethod(&onWorker, &LeakProbe::leakOnWorker, Qt::QueuedConnection);
        worker.wait();
        return 0;
    } else {
        std::fprintf(stderr, "usage: leakprobe none|slot|event|thread\n");
        return 2;
    }
    return app.exec();
}

#include "leakprobe.moc"
