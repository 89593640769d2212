// The umockdev testbed that publishes the simulated devices.
#include "sim/simtestbed.h"
#include "sim/simdeviceset.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#pragma push_macro("signals")
#undef signals
#include <umockdev.h>
#pragma pop_macro("signals")

namespace {

// USB numbers are handed out once per process: libusb keeps a device it has
// seen by bus number and address (and sysfs name), so a device of a later
// testbed at the same numbers would be taken for the earlier one, with its
// descriptors.
std::atomic<int> usbNumbersUsed { 0 };

// Addresses 2..127 on buses 1, 2, 3, ... (address 1 is the root hub's).
void nextUsbAddress(int *bus, int *address)
{
    constexpr int PerBus = 126;
    const int n = usbNumbersUsed.fetch_add(1);
    *bus = 1 + n / PerBus;
    *address = 2 + n % PerBus;
}

// Under the preload a udev monitor (libusb's hotplug thread) listens on a
// socket "event<fd>" in the root directory of the testbed that was current
// when it started, and umockdev sends uevents to the sockets in its own root
// directory only. A monitor would so hear nothing of a later testbed, and
// libusb, which learns of devices from uevents after its first scan, would
// never see that testbed's devices. A testbed going away therefore hands the
// sockets in its root directory on to the next testbed through this
// process-wide directory. A socket keeps working when renamed; one whose
// owner closed it is dropped by umockdev on its next send.
class ListenerSockets
{
public:
    static ListenerSockets &instance()
    {
        static ListenerSockets holder;
        return holder;
    }
    // Moves the listener sockets of a testbed going away into the holding
    // directory.
    void keep(const QString &rootDir)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_dir.isEmpty()) {
            gchar *dir = g_dir_make_tmp("yrsim-uevent.XXXXXX", nullptr);
            if (!dir)
                return;
            m_dir = QString::fromLocal8Bit(dir);
            g_free(dir);
        }
        move(rootDir, m_dir);
    }
    // Moves the held sockets into a new testbed's root directory.
    void handOn(const QString &rootDir)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_dir.isEmpty())
            move(m_dir, rootDir);
    }

private:
    ListenerSockets() = default;
    ~ListenerSockets()
    {
        if (!m_dir.isEmpty())
            QDir(m_dir).removeRecursively();
    }
    static void move(const QString &from, const QString &to)
    {
        if (from.isEmpty() || to.isEmpty())
            return;
        const QStringList names = QDir(from).entryList({ QStringLiteral("event[0-9]*") },
                                                       QDir::System | QDir::Files | QDir::Hidden);
        for (const QString &name : names) {
            const QByteArray src = QFile::encodeName(from + QLatin1Char('/') + name);
            const QByteArray dst = QFile::encodeName(to + QLatin1Char('/') + name);
            if (::rename(src.constData(), dst.constData()) != 0)
                fprintf(stderr, "sim: cannot move uevent listener %s\n", src.constData());
        }
    }

    std::mutex m_mutex;
    QString m_dir;
};

} // namespace

SimTestbed::SimTestbed()
{
    m_bed = umockdev_testbed_new();
    if (m_bed)
        ListenerSockets::instance().handOn(rootDir());
}

SimTestbed::~SimTestbed()
{
    // Bus threads first (they use the pseudo-terminals), then umockdev (its
    // worker thread calls into the devices' handlers), then the devices.
    for (auto &bus : m_serial)
        bus->stop();
    if (m_bed) {
        // The USB devices go as if unplugged, so that a libusb context that
        // lives on drops them at once, and the listeners move on.
        for (size_t i = 0; i < m_usbStarted; ++i) {
            if (m_usbPlugged[i])
                umockdev_testbed_uevent(m_bed, qPrintable(m_usb[i]->sysfsPath()), "remove");
        }
        ListenerSockets::instance().keep(rootDir());
        g_object_unref(m_bed);
    }
    m_bed = nullptr;
    m_serial.clear();
    m_usb.clear();
}

bool SimTestbed::underPreload()
{
    // umockdev_in_mock_environment() only tells whether a testbed exists
    // (UMOCKDEV_DIR); the preload itself is known by LD_PRELOAD.
    return qEnvironmentVariable("LD_PRELOAD").contains(QLatin1String("libumockdev-preload"));
}

bool SimTestbed::refuseOpen(const QString &node, bool refuse)
{
    if (!m_bed || !node.startsWith(QLatin1String("/dev/")))
        return false;
    // The shim looks for the node's path with '/' as '_' (see fstatpreload.c).
    const QString dir = rootDir() + QStringLiteral("/.yrsim/refuse");
    const QString marker
        = dir + QLatin1Char('/') + QString(node).replace(QLatin1Char('/'), QLatin1Char('_'));
    if (!refuse)
        return !QFile::exists(marker) || QFile::remove(marker);
    QFile f(marker);
    return QDir().mkpath(dir) && f.open(QIODevice::WriteOnly);
}

void SimTestbed::markGone(const QString &devnum)
{
    if (!m_bed)
        return;
    const QString dir = rootDir() + QStringLiteral("/.yrsim/gone");
    QFile f(dir + QLatin1Char('/') + devnum);
    if (!QDir().mkpath(dir) || !f.open(QIODevice::WriteOnly))
        fprintf(stderr, "sim: cannot mark %s gone\n", qPrintable(devnum));
}

QString SimTestbed::rootDir() const
{
    gchar *dir = umockdev_testbed_get_root_dir(m_bed);
    const QString s = QString::fromLocal8Bit(dir);
    g_free(dir);
    return s;
}

SimHidDevice *SimTestbed::addUsbDevice(const SimDeviceConfig &config)
{
    int bus = 0;
    int address = 0;
    nextUsbAddress(&bus, &address);
    m_usb.push_back(std::make_unique<SimHidDevice>(config, int(m_usb.size()), bus, address));
    m_usbDeferred.push_back(0);
    m_usbPlugged.push_back(0);
    m_usbPublished.push_back(0);
    return m_usb.back().get();
}

SimSerialBus *SimTestbed::addSerialBus(const QList<SimDeviceConfig> &devices,
                                       const SimSerialPortInfo &port)
{
    m_serial.push_back(std::make_unique<SimSerialBus>(port, devices, false));
    return m_serial.back().get();
}

SimSerialBus *SimTestbed::addRawSerial(const SimSerialPortInfo &port)
{
    m_serial.push_back(std::make_unique<SimSerialBus>(port, QList<SimDeviceConfig>(), true));
    return m_serial.back().get();
}

bool SimTestbed::start(QString *error)
{
    auto add = [&](const QString &text) -> bool {
        GError *e = nullptr;
        const bool ok = umockdev_testbed_add_from_string(m_bed, text.toUtf8().constData(), &e);
        if (!ok) {
            if (error)
                *error = QStringLiteral("umockdev refused a device: %1")
                             .arg(QString::fromUtf8(e ? e->message : "?"));
            g_clear_error(&e);
        }
        return ok;
    };
    if (!underPreload()) {
        if (error)
            *error = QStringLiteral("not running under the umockdev preload");
        return false;
    }
    for (; m_usbStarted < m_usb.size(); ++m_usbStarted) {
        if (!m_usbDeferred[m_usbStarted] && !publishUsb(m_usbStarted, error))
            return false;
    }
    for (; m_serialStarted < m_serial.size(); ++m_serialStarted) {
        SimSerialBus *b = m_serial[m_serialStarted].get();
        // The adapter is a USB device too: it takes numbers from the same
        // supply, so no USB device of the process shares its sysfs name.
        int bus = 0;
        int address = 0;
        nextUsbAddress(&bus, &address);
        if (!add(b->sysfsDescription(int(m_serialStarted), bus, address)))
            return false;
        // The port is one node for the whole bus: any device on it asks.
        for (int i = 0; i < b->deviceCount(); ++i) {
            if (b->model(i).config().faults.refuseTtyOpen)
                refuseOpen(b->node());
        }
        b->attach(this);
    }
    return true;
}

bool SimTestbed::publishUsb(size_t i, QString *error)
{
    SimHidDevice *d = m_usb[i].get();
    GError *e = nullptr;
    if (!umockdev_testbed_add_from_string(
            m_bed, d->sysfsDescription(d->hidrawMinor()).toUtf8().constData(), &e)) {
        if (error)
            *error = QStringLiteral("umockdev refused a device: %1")
                         .arg(QString::fromUtf8(e ? e->message : "?"));
        g_clear_error(&e);
        return false;
    }
    const SimFaults &f = d->config().faults;
    if (f.refuseHidrawOpen)
        refuseOpen(d->hidrawNode());
    if (f.refuseUsbOpen)
        refuseOpen(d->usbNode());
    d->attach(this);
    m_usbPlugged[i] = 1;
    m_usbPublished[i] = 1;
    return true;
}

void SimTestbed::deferUsb(int i)
{
    m_usbDeferred.at(size_t(i)) = 1;
}

bool SimTestbed::plugUsb(int i, QString *error)
{
    const size_t at = size_t(i);
    if (m_usbPlugged.at(at))
        return true;
    if (m_usbPublished.at(at)) {
        // umockdev keeps the names of a node it once made: a new hidraw
        // minor and USB address, as a real bus may give.
        int bus = 0;
        int address = 0;
        nextUsbAddress(&bus, &address);
        m_usb[at]->renumber(m_nextReplugMinor++, bus, address);
    }
    return publishUsb(at, error);
}

void SimTestbed::unplugUsb(int i)
{
    const size_t at = size_t(i);
    if (!m_usbPlugged.at(at))
        return;
    m_usbPlugged[at] = 0;
    SimHidDevice *d = m_usb[at].get();
    d->unplug();
    // The kernel tells of the children before their parents, and the
    // entries are still there while it does (umockdev reads the events'
    // properties from them).
    QStringList paths = d->sysfsPaths();
    std::reverse(paths.begin(), paths.end());
    for (const QString &path : qAsConst(paths))
        umockdev_testbed_uevent(m_bed, qPrintable(path), "remove");
    for (const QString &path : qAsConst(paths))
        umockdev_testbed_remove_device(m_bed, qPrintable(path));
}

void SimTestbed::releaseGoneNodes()
{
    for (size_t i = 0; i < m_usb.size(); ++i) {
        if (m_usbPublished[i])
            m_usb[i]->releaseGoneNodes(!m_usbPlugged[i]);
    }
}

bool SimTestbed::addFromJson(const QByteArray &json, QString *error)
{
    SimDeviceSet set;
    if (!set.read(json, error, int(m_usb.size())))
        return false;
    for (const SimDeviceConfig &c : qAsConst(set.usb))
        addUsbDevice(c);
    for (const SimSerialLine &line : qAsConst(set.lines)) {
        SimSerialPortInfo info;
        info.port = line.port;
        info.serial = QStringLiteral("FT%1").arg(m_serial.size() + 1, 6, 10, QLatin1Char('0'));
        if (!line.raw) {
            addSerialBus(line.devices, info);
        } else {
            SimSerialBus *raw = addRawSerial(info);
            if (line.refused)
                refuseOpen(raw->node());
        }
    }
    return true;
}
