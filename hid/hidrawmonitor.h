// Tells when hidraw nodes come and go, from the device events udev passes on
// (libudev's monitor on the "udev" netlink group, filtered to the hidraw
// subsystem). The monitor's socket sits in a socket notifier, so the events
// arrive on the owning thread's event loop; nothing polls.
//
// An "add" means udev has processed the device, but its node may still be
// missing for a moment and its permissions may be set a little later still
// (ACLs applied after the event): a listener that opens the node checks it
// itself, and tries again.
#pragma once

#include <QObject>
#include <QString>

struct udev;
struct udev_monitor;
class QSocketNotifier;

class HidrawMonitor : public QObject
{
    Q_OBJECT

public:
    explicit HidrawMonitor(QObject *parent = nullptr);
    ~HidrawMonitor() override;

    // Opens the monitor and starts listening; false, with the reason in
    // *why, when libudev or the netlink socket cannot be had. A second call
    // does nothing and returns true.
    bool start(QString *why);
    bool isRunning() const { return m_notifier != nullptr; }

signals:
    // node: the device node ("/dev/hidraw3"); syspath: its sysfs directory.
    void added(const QString &node, const QString &syspath);
    void removed(const QString &node, const QString &syspath);

private:
    void receive();
    void close();

    struct udev *m_udev = nullptr;
    struct udev_monitor *m_monitor = nullptr;
    QSocketNotifier *m_notifier = nullptr;
};
