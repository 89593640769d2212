// The engine's pauses: the proxy's event-running sleep, and a finer one for
// fast mode's status polls.
#include "dfu/engine/eventsleep.h"

#include <QCoreApplication>
#include <QThread>

#include "hid/hidproxy.h"

namespace dfu {

void sleep(int ms)
{
    HIDProxy::qSleep(ms);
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
