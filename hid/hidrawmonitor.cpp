// hidraw nodes coming and going, from udev's events. See hidrawmonitor.h.
#include "hid/hidrawmonitor.h"

#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include <libudev.h>

namespace {

// Events taken per wake-up at most: a burst (a hub with many boards) is read
// over several turns of the event loop, so that nothing else starves.
constexpr int MaxEventsPerWake = 64;

QString fromUtf8(const char *s)
{
    return s ? QString::fromUtf8(s) : QString();
}

QString lastError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

HidrawMonitor::HidrawMonitor(QObject *parent)
    : QObject(parent)
{ }

HidrawMonitor::~HidrawMonitor()
{
    close();
}

bool HidrawMonitor::start(QString *why)
{
    if (m_notifier)
        return true;
    errno = 0;
    m_udev = udev_new();
    if (!m_udev) {
        *why = lastError("udev_new");
        return false;
    }
    // The "udev" group: events after udev's rules ran (node made, rules'
    // permissions applied), not the kernel's raw ones.
    m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    if (!m_monitor) {
        *why = lastError("udev_monitor_new_from_netlink");
        close();
        return false;
    }
    if (udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "hidraw", nullptr) < 0
        || udev_monitor_enable_receiving(m_monitor) < 0) {
        *why = lastError("udev_monitor_enable_receiving");
        close();
        return false;
    }
    const int fd = udev_monitor_get_fd(m_monitor);
    if (fd < 0) {
        *why = lastError("udev_monitor_get_fd");
        close();
        return false;
    }
    // libudev opens the socket non-blocking: receive() reads until it is empty.
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &HidrawMonitor::receive);
    return true;
}

void HidrawMonitor::receive()
{
    // A listener may delete the monitor from its slot.
    const QPointer<HidrawMonitor> self(this);
    for (int i = 0; i < MaxEventsPerWake && self && m_monitor; ++i) {
        udev_device *device = udev_monitor_receive_device(m_monitor);
        if (!device)
            return;
        const QString action = fromUtf8(udev_device_get_action(device));
        const QString node = fromUtf8(udev_device_get_devnode(device));
        const QString syspath = fromUtf8(udev_device_get_syspath(device));
        udev_device_unref(device);
        // "change", "bind" and the like say nothing about presence; an event
        // without a node is of no use to anyone who opens nodes.
        if (node.isEmpty())
            continue;
        if (action == QLatin1String("add"))
            emit added(node, syspath);
        else if (action == QLatin1String("remove"))
            emit removed(node, syspath);
    }
}

void HidrawMonitor::close()
{
    delete m_notifier;
    m_notifier = nullptr;
    if (m_monitor)
        udev_monitor_unref(m_monitor);
    m_monitor = nullptr;
    if (m_udev)
        udev_unref(m_udev);
    m_udev = nullptr;
}
