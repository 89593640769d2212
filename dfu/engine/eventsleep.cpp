// A local event loop ended by a precise single-shot timer.
#include "dfu/engine/eventsleep.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <algorithm>

namespace dfu {

void sleep(int ms)
{
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(std::max(ms, 0));
    loop.exec();
}

void sleepMicros(qint64 us)
{
    if (us >= 2000) {
        sleep(int((us + 500) / 1000));
        return;
    }
    if (us > 0)
        QThread::usleep(static_cast<unsigned long>(us));
    QCoreApplication::processEvents();
}

} // namespace dfu
