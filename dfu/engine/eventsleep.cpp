// A local event loop ended by a precise single-shot timer.
#include "dfu/engine/eventsleep.h"

#include <QEventLoop>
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

} // namespace dfu
