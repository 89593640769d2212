// The hidraw and usbdevfs faces of one simulated USB bootloader, served on
// umockdev's worker thread.
#include "sim/simhiddevice.h"
#include "sim/simtestbed.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/hidraw.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#pragma push_macro("signals")
#undef signals
#include <umockdev.h>
#pragma pop_macro("signals")
#include <unistd.h>

// One URB submitted on the usbdevfs node and not yet reaped. USBDEVFS_SUBMITURB creates it and
// puts it into m_urbs, which m_mutex guards. It is done from the start, or becomes done through a
// discard or unplug(). Whoever takes it out of the list (a reap, a vanished client) must drop the
// reference and delete it; the destructor does so for the rest.
struct SimHidDevice::PendingUrb
{
    UMockdevIoctlClient *client = nullptr; // identity only, not referenced
    UMockdevIoctlData *urb = nullptr; // referenced until reaped
    // The URB's address in the client's memory, by which USBDEVFS_DISCARDURB names it.
    unsigned long clientAddr = 0;
    // Status and length are final; a reap passes over entries where this is false.
    bool done = false;
    bool stuck = false; // never done, whatever happens
};

namespace {

// The one language the simulated devices list in string descriptor 0.
constexpr quint16 SimLanguageId = 0x0409;

bool debugEnabled()
{
    // Read once, at the first call: setting the variable later in the process has no effect.
    static const bool on = qEnvironmentVariableIsSet("YR_SIM_DEBUG");
    return on;
}

QString hexOf(const QByteArray &b)
{
    return QString::fromLatin1(b.toHex().toUpper());
}

// The root hub port follows the address, so the sysfs name ("1-5") is as
// unique as the address.
QString usbDevicePath(int busnum, int devnum)
{
    // Device 6 on bus 1 gives ".../usb1/1-5".
    return QStringLiteral("/devices/pci0000:00/0000:00:14.0/usb%1/%1-%2")
        .arg(busnum)
        .arg(devnum - 1);
}

QString sysfsEscape(const QString &s)
{
    // Backslashes go first: in the other order the backslash of an escaped newline would itself be
    // doubled.
    QString out = s;
    out.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    out.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return out;
}

} // namespace

// Whether the request being served came through a handler of an earlier
// plug of its device. Handlers run on umockdev's one worker thread.
thread_local bool t_staleRequest = false;

// C trampolines for the GObject signals.
struct SimHidDeviceHandlers
{
    static gboolean hidIoctl(UMockdevIoctlBase *base, UMockdevIoctlClient *client, gpointer self)
    {
        auto *dev = static_cast<SimHidDevice *>(self);
        t_staleRequest = !dev->isCurrent(base);
        return dev->handleHidIoctl(client);
    }
    static gboolean hidRead(UMockdevIoctlBase *base, UMockdevIoctlClient *client, gpointer self)
    {
        auto *dev = static_cast<SimHidDevice *>(self);
        t_staleRequest = !dev->isCurrent(base);
        return dev->handleHidRead(client);
    }
    static gboolean hidWrite(UMockdevIoctlBase *base, UMockdevIoctlClient *client, gpointer self)
    {
        auto *dev = static_cast<SimHidDevice *>(self);
        t_staleRequest = !dev->isCurrent(base);
        return dev->handleHidWrite(client);
    }
    static gboolean usbIoctl(UMockdevIoctlBase *base, UMockdevIoctlClient *client, gpointer self)
    {
        auto *dev = static_cast<SimHidDevice *>(self);
        t_staleRequest = !dev->isCurrent(base);
        return dev->handleUsbIoctl(client);
    }
    static void usbVanished(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self)
    {
        auto *dev = static_cast<SimHidDevice *>(self);
        std::lock_guard<std::mutex> lock(dev->m_mutex);
        for (int i = dev->m_urbs.size() - 1; i >= 0; --i) {
            SimHidDevice::PendingUrb *p = dev->m_urbs.at(i);
            if (p->client == client) {
                g_object_unref(p->urb);
                delete p;
                dev->m_urbs.removeAt(i);
            }
        }
        dev->m_claimed = 0;
    }
};

// Prepares the model, the descriptors and the node names without touching umockdev; the nodes are
// served from attach() on. The index doubles as the hidraw minor.
SimHidDevice::SimHidDevice(const SimDeviceConfig &config, int index, int busNumber,
                           int deviceAddress)
    : m_model(std::make_unique<BootloaderModel>(config))
    , m_layout(SimUsbLayout::bootloader(config.bulk, config.bulkMaxPacket))
    , m_hidrawMinor(index)
    , m_busNumber(busNumber)
    , m_deviceAddress(deviceAddress)
{
    m_hidrawNode = QStringLiteral("/dev/hidraw%1").arg(index);
    // usbfs pads both numbers to three digits: bus 1, device 6 is /dev/bus/usb/001/006.
    m_usbNode = QStringLiteral("/dev/bus/usb/%1/%2")
                    .arg(busNumber, 3, 10, QLatin1Char('0'))
                    .arg(deviceAddress, 3, 10, QLatin1Char('0'));
    // String index 0 means "no string" in a device descriptor. The string request below checks
    // iSerial too, so the descriptor and the answers agree.
    if (config.serial.isEmpty())
        m_layout.iSerial = 0;
}

SimHidDevice::~SimHidDevice()
{
    for (PendingUrb *p : qAsConst(m_urbs)) {
        g_object_unref(p->urb);
        delete p;
    }
    for (const Attached &a : qAsConst(m_attached))
        g_object_unref(a.handler);
    for (UMockdevIoctlBase *h : qAsConst(m_retired))
        g_object_unref(h);
}

bool SimHidDevice::isCurrent(const UMockdevIoctlBase *handler) const
{
    return handler == m_hidHandler.load() || handler == m_usbHandler.load();
}

void SimHidDevice::releaseGoneNodes(bool currentGone)
{
    if (!m_bed)
        return;
    // umockdev's preload keeps a client's connection to a node for as long
    // as the process lives, so "no client left" is never told: a node is let
    // go of a while after it went, when no job of the program under test
    // still holds it (a job lets go of a vanished device within seconds).
    const auto now = std::chrono::steady_clock::now();
    QList<Attached> gone;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int i = m_attached.size() - 1; i >= 0; --i) {
            Attached &a = m_attached[i];
            if (!a.retired && !currentGone)
                continue;
            if (!a.goneSince)
                a.goneSince = std::make_shared<std::chrono::steady_clock::time_point>(now);
            if (now - *a.goneSince >= std::chrono::milliseconds(ReleaseAfterMs))
                gone << m_attached.takeAt(i);
        }
    }
    for (const Attached &a : qAsConst(gone)) {
        GError *error = nullptr;
        if (!umockdev_testbed_detach_ioctl(m_bed->handle(), qPrintable(a.node), &error))
            g_clear_error(&error);
        m_retired << a.handler;
    }
}

void SimHidDevice::renumber(int hidrawMinor, int busNumber, int deviceAddress)
{
    m_hidHandler = nullptr;
    m_usbHandler = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Attached &a : m_attached)
            a.retired = true;
    }
    m_hidrawMinor = hidrawMinor;
    m_busNumber = busNumber;
    m_deviceAddress = deviceAddress;
    m_hidrawNode = QStringLiteral("/dev/hidraw%1").arg(hidrawMinor);
    m_usbNode = QStringLiteral("/dev/bus/usb/%1/%2")
                    .arg(busNumber, 3, 10, QLatin1Char('0'))
                    .arg(deviceAddress, 3, 10, QLatin1Char('0'));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_input.clear();
        m_wakeBytes = 0;
        m_claimed = 0;
        m_masterFd = -1;
        m_unplugged = false;
    }
    m_model->reappear();
}

QStringList SimHidDevice::sysfsPaths() const
{
    QStringList paths;
    for (const QString &line : sysfsDescription(m_hidrawMinor).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("P: ")))
            paths << QStringLiteral("/sys") + line.mid(3);
    }
    return paths;
}

void SimHidDevice::setHidHooks(const SimHidHooks &hooks)
{
    // The handlers copy a hook under this lock and call it after releasing it. A hook may
    // therefore use the locking methods of this object, and a call already under way finishes with
    // the old hook.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hidHooks = hooks;
}

void SimHidDevice::setUsbHooks(const SimUsbHooks &hooks)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_usbHooks = hooks;
}

QString SimHidDevice::deviceName() const
{
    // Four-digit lower-case hex ids, then the serial number: the default configuration gives
    // "0483:5750:SIM0001". Without a serial number the last part is "S/N".
    return QStringLiteral("%1:%2:%3")
        .arg(config().vendorId, 4, 16, QLatin1Char('0'))
        .arg(config().effectiveProductId(), 4, 16, QLatin1Char('0'))
        .arg(config().serial.isEmpty() ? QStringLiteral("S/N") : config().serial);
}

QList<SimBulkTransfer> SimHidDevice::bulkLog() const
{
    // Returns a copy made under the lock, since the worker thread may append at the same time.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bulkLog;
}

QList<QByteArray> SimHidDevice::writtenReports() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_written;
}

QList<QByteArray> SimHidDevice::sentFeatures() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_features;
}

bool SimHidDevice::claimed(int interfaceNumber) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The range is checked before the shift, which would be undefined for a negative number or for
    // 32 and more.
    return interfaceNumber >= 0 && interfaceNumber < 32 && (m_claimed & (1u << interfaceNumber));
}

int SimHidDevice::claimCount() const
{
    // Counts successful claims over the life of the object; a release does not lower it.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_claimCount;
}

// Makes the hidraw node readable: one byte on the pseudo-terminal per
// pending wake-up; the read handler drains it.
void SimHidDevice::wake()
{
    // The caller holds m_mutex. One byte is enough for any number of queued reports, because the
    // read handler calls this again while some are left. Without a descriptor nothing is written;
    // attach() makes up for it.
    if (m_masterFd < 0 || m_wakeBytes > 0)
        return;
    const char b = 'r';
    // Counted only if the byte went out, so that a failed write leaves the next call free to try
    // again.
    if (::write(m_masterFd, &b, 1) == 1)
        ++m_wakeBytes;
}

// Reports are handed out in the order queued, one per read. They may be queued before attach(),
// which then does the wake-up.
void SimHidDevice::queueInputReport(const QByteArray &report)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_input.append(report);
    wake();
}

// Takes the device away: the model stops, URBs in flight are finished, a polling reader is woken
// and the nodes are marked gone. A second call changes nothing, as m_unplugged is tested under the
// lock. The caller must not hold m_mutex.
void SimHidDevice::unplug()
{
    m_model->vanish();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_unplugged)
            return;
        m_unplugged = true;
        // The host controller gives back every URB still in flight with
        // -ESHUTDOWN; the application reaps them as usual.
        for (PendingUrb *p : qAsConst(m_urbs)) {
            // A finished URB keeps the result it has, and a stuck one is not given back even now.
            if (p->done || p->stuck)
                continue;
            auto *urb = reinterpret_cast<usbdevfs_urb *>(p->urb->data);
            urb->status = -ESHUTDOWN;
            urb->actual_length = 0;
            p->done = true;
        }
        // A client polling the hidraw node wakes up, and its read then fails with ENODEV.
        wake();
    }
    markNodesGone();
}

bool SimHidDevice::goneByModel()
{
    if (m_unplugged || t_staleRequest)
        return true;
    if (m_model->present())
        return false;
    unplug();
    return true;
}

// The device numbers of the nodes, as the sysfs description gives them.
void SimHidDevice::markNodesGone()
{
    // Before attach() there is no testbed to tell; attach() repeats the call if the device was
    // unplugged by then.
    if (!m_bed)
        return;
    m_bed->markGone(QStringLiteral("241:%1").arg(m_hidrawMinor));
    // The minor number gives each bus a block of 128: device 6 is 5 on bus 1 and 133 on bus 2. It
    // has to match the "A: dev=189:" line of the sysfs description.
    m_bed->markGone(QStringLiteral("189:%1").arg((m_busNumber - 1) * 128 + m_deviceAddress - 1));
}

QString SimHidDevice::sysfsPath() const
{
    return QStringLiteral("/sys") + usbDevicePath(m_busNumber, m_deviceAddress);
}

QString SimHidDevice::sysfsDescription(int hidrawMinor) const
{
    return sysfsDescription(m_busNumber, m_deviceAddress, hidrawMinor);
}

// Builds the device in umockdev's text format. A "P:" line opens a record and an empty line ends
// it; N is the node, E a udev property, A a text attribute, H a binary attribute in hex and L a
// link. The records run from parent to child: USB device, its interfaces, then the HID device and
// its hidraw node below interface 0.
QString SimHidDevice::sysfsDescription(int busnum, int devnum, int hidrawMinor) const
{
    const SimDeviceConfig &c = config();
    const quint16 pid = c.effectiveProductId();
    // The same port number that usbDevicePath() puts into the path; the two must stay equal.
    const int hubPort = devnum - 1;
    const QString usbPath = usbDevicePath(busnum, devnum);
    const QString port = QStringLiteral("%1-%2").arg(busnum).arg(hubPort);
    const QString vid4 = QStringLiteral("%1").arg(c.vendorId, 4, 16, QLatin1Char('0'));
    const QString pid4 = QStringLiteral("%1").arg(pid, 4, 16, QLatin1Char('0'));
    // The padded forms are for node names and udev properties; the busnum and devnum attributes
    // below are plain numbers.
    const QString dev3 = QStringLiteral("%1").arg(devnum, 3, 10, QLatin1Char('0'));
    const QString bus3 = QStringLiteral("%1").arg(busnum, 3, 10, QLatin1Char('0'));
    // Made by the same functions that answer the descriptor requests on the usbdevfs node, so a
    // client sees the same bytes whether it reads sysfs or asks the device.
    const QByteArray descriptors
        = m_layout.deviceDescriptor(c.vendorId, pid) + m_layout.configDescriptor();

    QString s;
    s += QStringLiteral("P: %1\n").arg(usbPath);
    s += QStringLiteral("N: bus/usb/%1/%2\n").arg(bus3, dev3);
    s += QStringLiteral("E: DEVNAME=/dev/bus/usb/%1/%2\n").arg(bus3, dev3);
    s += QStringLiteral("E: DEVTYPE=usb_device\nE: DRIVER=usb\nE: SUBSYSTEM=usb\n");
    s += QStringLiteral("E: BUSNUM=%1\nE: DEVNUM=%2\n").arg(bus3, dev3);
    // Hex without padding, as the kernel writes it: vendor 0x0483 appears as "483" here and as
    // "0483" in idVendor.
    s += QStringLiteral("E: PRODUCT=%1/%2/%3\n")
             .arg(c.vendorId, 0, 16)
             .arg(pid, 0, 16)
             .arg(m_layout.bcdDevice, 0, 16);
    s += QStringLiteral("E: ID_VENDOR_ID=%1\nE: ID_MODEL_ID=%2\n").arg(vid4, pid4);
    s += QStringLiteral("A: busnum=%1\nA: devnum=%2\n").arg(busnum).arg(devnum);
    s += QStringLiteral("A: dev=189:%1\n").arg((busnum - 1) * 128 + devnum - 1);
    s += QStringLiteral("A: idVendor=%1\nA: idProduct=%2\n").arg(vid4, pid4);
    s += QStringLiteral("A: bcdDevice=%1\n").arg(m_layout.bcdDevice, 4, 16, QLatin1Char('0'));
    s += QStringLiteral("A: manufacturer=%1\n").arg(sysfsEscape(c.manufacturer));
    s += QStringLiteral("A: product=%1\n").arg(sysfsEscape(c.product));
    // No attribute at all for a device without a serial number, in line with iSerial being 0.
    if (!c.serial.isEmpty())
        s += QStringLiteral("A: serial=%1\n").arg(sysfsEscape(c.serial));
    s += QStringLiteral("A: speed=12\nA: bConfigurationValue=1\nA: bNumConfigurations=1\n");
    // Padded with a blank to two characters, so one interface reads " 1".
    s += QStringLiteral("A: bNumInterfaces=%1\n").arg(m_layout.interfaces.size(), 2);
    s += QStringLiteral("A: bDeviceClass=%1\n").arg(m_layout.deviceClass, 2, 16, QLatin1Char('0'));
    s += QStringLiteral("A: bMaxPower=100mA\n");
    s += QStringLiteral("H: descriptors=%1\n\n").arg(hexOf(descriptors));

    for (int i = 0; i < m_layout.interfaces.size(); ++i) {
        const SimUsbInterface &itf = m_layout.interfaces.at(i);
        const QString ifPath = QStringLiteral("%1/%2:1.%3").arg(usbPath, port).arg(i);
        s += QStringLiteral("P: %1\n").arg(ifPath);
        s += QStringLiteral("E: DEVTYPE=usb_interface\nE: SUBSYSTEM=usb\n");
        // Only HID interfaces have a kernel driver bound. Another one, such as the bulk interface,
        // is left without a DRIVER property.
        if (itf.cls == 0x03)
            s += QStringLiteral("E: DRIVER=usbhid\n");
        // Decimal here but hex in the attributes below: class 0xFF is "255" in this property and
        // "ff" in bInterfaceClass.
        s += QStringLiteral("E: INTERFACE=%1/%2/%3\n")
                 .arg(itf.cls)
                 .arg(itf.subclass)
                 .arg(itf.protocol);
        s += QStringLiteral("A: bInterfaceNumber=%1\n").arg(i, 2, 16, QLatin1Char('0'));
        s += QStringLiteral("A: bAlternateSetting= 0\n");
        s += QStringLiteral("A: bInterfaceClass=%1\n").arg(itf.cls, 2, 16, QLatin1Char('0'));
        s += QStringLiteral("A: bInterfaceSubClass=%1\n")
                 .arg(itf.subclass, 2, 16, QLatin1Char('0'));
        s += QStringLiteral("A: bInterfaceProtocol=%1\n")
                 .arg(itf.protocol, 2, 16, QLatin1Char('0'));
        s += QStringLiteral("A: bNumEndpoints=%1\n\n")
                 .arg(itf.endpoints.size(), 2, 16, QLatin1Char('0'));

        // The same condition as in attach(): a hidraw node exists only if the first interface is
        // HID.
        if (i == 0 && itf.cls == 0x03) {
            // The kernel's naming, bus:vendor:product.instance. Minor 0 with the default ids gives
            // "0003:0483:5750.0001".
            const QString hidDir = QStringLiteral("0003:%1:%2.%3")
                                       .arg(vid4.toUpper(), pid4.toUpper())
                                       .arg(hidrawMinor + 1, 4, 16, QLatin1Char('0'));
            const QString hidPath = QStringLiteral("%1/%2").arg(ifPath, hidDir);
            s += QStringLiteral("P: %1\n").arg(hidPath);
            s += QStringLiteral("E: DRIVER=hid-generic\nE: SUBSYSTEM=hid\n");
            s += QStringLiteral("E: HID_ID=0003:0000%1:0000%2\n")
                     .arg(vid4.toUpper(), pid4.toUpper());
            s += QStringLiteral("E: HID_NAME=%1 %2\n").arg(c.manufacturer, c.product);
            s += QStringLiteral("E: HID_PHYS=usb-0000:00:14.0-%1/input0\n").arg(hubPort);
            s += QStringLiteral("E: HID_UNIQ=%1\n").arg(c.serial);
            s += QStringLiteral("E: MODALIAS=hid:b0003g0001v0000%1p0000%2\n")
                     .arg(vid4.toUpper(), pid4.toUpper());
            s += QStringLiteral("H: report_descriptor=%1\n\n")
                     .arg(hexOf(m_layout.reportDescriptor));

            s += QStringLiteral("P: %1/hidraw/hidraw%2\n").arg(hidPath).arg(hidrawMinor);
            s += QStringLiteral("N: hidraw%1\n").arg(hidrawMinor);
            s += QStringLiteral("E: DEVNAME=/dev/hidraw%1\nE: SUBSYSTEM=hidraw\n").arg(hidrawMinor);
            s += QStringLiteral("E: MAJOR=241\nE: MINOR=%1\n").arg(hidrawMinor);
            s += QStringLiteral("A: dev=241:%1\n").arg(hidrawMinor);
            // Three steps up from .../hidraw/hidrawN lead to the interface directory, and from
            // there the link goes down to the HID device.
            s += QStringLiteral("L: device=../../../%1\n\n").arg(hidDir);
        }
    }
    return s;
}

void SimHidDevice::attach(SimTestbed *bed)
{
    m_bed = bed;
    UMockdevTestbed *tb = bed->handle();
    GError *error = nullptr;
    const bool hasHidraw
        = !m_layout.interfaces.isEmpty() && m_layout.interfaces.first().cls == 0x03;
    if (hasHidraw) {
        m_masterFd = umockdev_testbed_get_dev_fd(tb, qPrintable(m_hidrawNode));
        m_hidHandler = umockdev_ioctl_base_new();
        g_signal_connect(m_hidHandler, "handle-ioctl", G_CALLBACK(SimHidDeviceHandlers::hidIoctl),
                         this);
        g_signal_connect(m_hidHandler, "handle-read", G_CALLBACK(SimHidDeviceHandlers::hidRead),
                         this);
        g_signal_connect(m_hidHandler, "handle-write", G_CALLBACK(SimHidDeviceHandlers::hidWrite),
                         this);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_attached << Attached { m_hidHandler, m_hidrawNode, false, nullptr };
        }
        if (!umockdev_testbed_attach_ioctl(tb, qPrintable(m_hidrawNode), m_hidHandler, &error)) {
            fprintf(stderr, "sim: cannot attach to %s: %s\n", qPrintable(m_hidrawNode),
                    error ? error->message : "?");
            g_clear_error(&error);
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_input.isEmpty() || m_unplugged)
            wake();
    }
    if (m_unplugged)
        markNodesGone();
    m_usbHandler = umockdev_ioctl_base_new();
    g_signal_connect(m_usbHandler, "handle-ioctl", G_CALLBACK(SimHidDeviceHandlers::usbIoctl),
                     this);
    g_signal_connect(m_usbHandler, "client-vanished", G_CALLBACK(SimHidDeviceHandlers::usbVanished),
                     this);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_attached << Attached { m_usbHandler, m_usbNode, false, nullptr };
    }
    if (!umockdev_testbed_attach_ioctl(tb, qPrintable(m_usbNode), m_usbHandler, &error)) {
        fprintf(stderr, "sim: cannot attach to %s: %s\n", qPrintable(m_usbNode),
                error ? error->message : "?");
        g_clear_error(&error);
    }
}

bool SimHidDevice::handleHidIoctl(UMockdevIoctlClient *client)
{
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    const unsigned type = _IOC_TYPE(request);
    const unsigned nr = _IOC_NR(request);
    const int size = int(_IOC_SIZE(request));
    if (debugEnabled())
        fprintf(stderr, "sim: %s ioctl type %c nr 0x%x size %d\n", qPrintable(m_hidrawNode),
                char(type), nr, size);

    if (goneByModel()) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return true;
    }
    if (type != 'H') {
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return true;
    }
    GError *error = nullptr;
    auto resolve = [&](int len) -> UMockdevIoctlData * {
        UMockdevIoctlData *d = umockdev_ioctl_data_resolve(arg, 0, gsize(len), &error);
        g_clear_error(&error);
        return d;
    };
    const SimDeviceConfig &c = config();

    switch (nr) {
    case 0x01: { // HIDIOCGRDESCSIZE
        UMockdevIoctlData *d = resolve(sizeof(int));
        if (!d)
            break;
        const int n = m_layout.reportDescriptor.size();
        memcpy(d->data, &n, sizeof n);
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }
    case 0x02: { // HIDIOCGRDESC
        UMockdevIoctlData *d = resolve(sizeof(hidraw_report_descriptor));
        if (!d)
            break;
        auto *rd = reinterpret_cast<hidraw_report_descriptor *>(d->data);
        const int n = std::min<int>(m_layout.reportDescriptor.size(), HID_MAX_DESCRIPTOR_SIZE);
        rd->size = __u32(n);
        memcpy(rd->value, m_layout.reportDescriptor.constData(), size_t(n));
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }
    case 0x03: { // HIDIOCGRAWINFO
        UMockdevIoctlData *d = resolve(sizeof(hidraw_devinfo));
        if (!d)
            break;
        auto *info = reinterpret_cast<hidraw_devinfo *>(d->data);
        info->bustype = 3; // BUS_USB
        info->vendor = __s16(c.vendorId);
        info->product = __s16(c.effectiveProductId());
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }
    case 0x04: // HIDIOCGRAWNAME
    case 0x05: // HIDIOCGRAWPHYS
    case 0x08: { // HIDIOCGRAWUNIQ
        UMockdevIoctlData *d = resolve(size);
        if (!d)
            break;
        QByteArray text;
        if (nr == 0x04)
            text = (c.manufacturer + QLatin1Char(' ') + c.product).toUtf8();
        else if (nr == 0x05)
            text = QByteArrayLiteral("usb-0000:00:14.0-") + QByteArray::number(m_deviceAddress - 1)
                + "/input0";
        else
            text = c.serial.toUtf8();
        const int n = std::min(size - 1, text.size());
        memset(d->data, 0, size_t(size));
        memcpy(d->data, text.constData(), size_t(std::max(n, 0)));
        umockdev_ioctl_client_complete(client, n + 1, 0);
        return true;
    }
    case 0x07: { // HIDIOCGFEATURE
        UMockdevIoctlData *d = resolve(size);
        if (!d || size < 1)
            break;
        const quint8 id = d->data[0];
        std::function<int(quint8, int, QByteArray *)> hook;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            hook = m_hidHooks.getFeature;
        }
        QByteArray reply;
        int result;
        if (hook) {
            result = hook(id, size, &reply);
        } else {
            // A device that refuses a feature report stalls the request,
            // which hidraw passes on as EPIPE.
            result = m_model->hidGetFeature(id, &reply) ? reply.size() : -EPIPE;
        }
        if (result < 0) {
            umockdev_ioctl_client_complete(client, -1, -result);
            return true;
        }
        const int n = std::min({ result, size, int(reply.size()) });
        memcpy(d->data, reply.constData(), size_t(n));
        umockdev_ioctl_client_complete(client, n, 0);
        return true;
    }
    case 0x06: { // HIDIOCSFEATURE
        UMockdevIoctlData *d = resolve(size);
        if (!d)
            break;
        const QByteArray bytes(reinterpret_cast<const char *>(d->data), size);
        std::function<int(const QByteArray &)> hook;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_features.append(bytes);
            hook = m_hidHooks.setFeature;
        }
        const int result = hook ? hook(bytes) : size;
        if (result < 0)
            umockdev_ioctl_client_complete(client, -1, -result);
        else
            umockdev_ioctl_client_complete(client, result, 0);
        return true;
    }
    default:
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return true;
    }
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return true;
}

bool SimHidDevice::handleHidRead(UMockdevIoctlClient *client)
{
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    QByteArray report;
    const bool gone = goneByModel();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!gone && m_input.isEmpty()) {
            umockdev_ioctl_client_complete(client, -1, EAGAIN);
            return true;
        }
        if (m_wakeBytes > 0) {
            // Drain the wake-up byte(s) on the real pseudo-terminal.
            int err = 0;
            GError *error = nullptr;
            umockdev_ioctl_client_execute(client, &err, &error);
            g_clear_error(&error);
            m_wakeBytes = 0;
        }
        if (!gone) {
            report = m_input.takeFirst();
            if (!m_input.isEmpty())
                wake();
        } else {
            // Stay readable so every later poll reports the failure at once.
            wake();
        }
    }
    if (gone) {
        // hidraw fails a read on a device that left with EIO.
        umockdev_ioctl_client_complete(client, -1, EIO);
        return true;
    }
    const int n = std::min(int(arg->data_len), report.size());
    memcpy(arg->data, report.constData(), size_t(n));
    umockdev_ioctl_client_complete(client, n, 0);
    return true;
}

bool SimHidDevice::handleHidWrite(UMockdevIoctlClient *client)
{
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    const QByteArray report(reinterpret_cast<const char *>(arg->data), arg->data_len);
    if (goneByModel()) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return true;
    }
    std::function<int(const QByteArray &)> hook;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_written.append(report);
        hook = m_hidHooks.write;
    }
    int result = report.size();
    if (hook)
        result = hook(report);
    else
        m_model->hidOutputReport(report);
    // A device that leaves the bus with this report has taken it: the
    // write succeeds, and what comes after it fails (as through usbhid,
    // where the control transfer has completed before the device goes).
    goneByModel();
    if (result < 0)
        umockdev_ioctl_client_complete(client, -1, -result);
    else
        umockdev_ioctl_client_complete(client, result, 0);
    return true;
}

bool SimHidDevice::handleUsbIoctl(UMockdevIoctlClient *client)
{
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    GError *error = nullptr;
    if (debugEnabled())
        fprintf(stderr, "sim: %s ioctl type %c nr %u size %u\n", qPrintable(m_usbNode),
                char(_IOC_TYPE(request)), unsigned(_IOC_NR(request)), unsigned(_IOC_SIZE(request)));

    // A device that went away still gives back the URBs it had; everything
    // else fails, as usbfs does.
    const bool gone = goneByModel();
    if (gone && request != USBDEVFS_REAPURBNDELAY && request != USBDEVFS_REAPURB) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return true;
    }

    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData *d = umockdev_ioctl_data_resolve(arg, 0, sizeof(__u32), &error);
        g_clear_error(&error);
        if (!d)
            break;
        const __u32 caps = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION
            | USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
        memcpy(d->data, &caps, sizeof caps);
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE: {
        UMockdevIoctlData *d = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), &error);
        g_clear_error(&error);
        if (!d)
            break;
        unsigned itf = 0;
        memcpy(&itf, d->data, sizeof itf);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (itf >= unsigned(m_layout.interfaces.size()) || itf >= 32) {
            umockdev_ioctl_client_complete(client, -1, ENOENT);
            return true;
        }
        if (request == USBDEVFS_CLAIMINTERFACE) {
            m_claimed |= 1u << itf;
            ++m_claimCount;
        } else if (!(m_claimed & (1u << itf))) {
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return true;
        } else {
            m_claimed &= ~(1u << itf);
        }
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }
    case USBDEVFS_SUBMITURB: {
        UMockdevIoctlData *d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
        g_clear_error(&error);
        if (!d)
            break;
        auto *urb = reinterpret_cast<usbdevfs_urb *>(d->data);
        const int length = std::max(urb->buffer_length, 0);
        UMockdevIoctlData *buf = nullptr;
        if (length > 0) {
            buf = umockdev_ioctl_data_resolve(d, offsetof(usbdevfs_urb, buffer), gsize(length),
                                              &error);
            g_clear_error(&error);
            if (!buf)
                break;
        }
        unsigned char *bytes = buf ? buf->data : nullptr;
        SimUsbHooks hooks;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            hooks = m_usbHooks;
        }
        bool never = false;
        bool stuck = false;
        urb->status = 0;
        urb->actual_length = 0;

        if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
            if (length < 8) {
                umockdev_ioctl_client_complete(client, -1, EINVAL);
                return true;
            }
            const quint8 requestType = bytes[0];
            const quint8 req = bytes[1];
            const quint16 value = quint16(bytes[2] | (bytes[3] << 8));
            const quint16 index = quint16(bytes[4] | (bytes[5] << 8));
            const quint16 wLength = quint16(bytes[6] | (bytes[7] << 8));
            QByteArray out;
            int status = 0;
            if (hooks.control) {
                status = hooks.control(requestType, req, value, index, wLength, &out);
            } else if (requestType == 0x80 && req == 6) {
                const int dtype = value >> 8;
                const int dindex = value & 0xFF;
                const SimDeviceConfig &c = config();
                // wIndex of a string request is its language id.
                if (dtype == 3 && dindex != 0 && c.strictLanguage && index != SimLanguageId)
                    status = -EPIPE;
                else if (dtype == 1)
                    out = m_layout.deviceDescriptor(c.vendorId, c.effectiveProductId());
                else if (dtype == 2)
                    out = m_layout.configDescriptor();
                else if (dtype == 3 && dindex == 0)
                    out = QByteArray("\x04\x03\x09\x04", 4); // SimLanguageId only
                else if (dtype == 3 && m_layout.iSerial && dindex == m_layout.iSerial)
                    out = m_layout.serialDescriptor.isEmpty()
                        ? SimUsbLayout::stringDescriptor(c.serial)
                        : m_layout.serialDescriptor;
                else if (dtype == 3 && dindex == m_layout.iManufacturer)
                    out = SimUsbLayout::stringDescriptor(c.manufacturer);
                else if (dtype == 3 && dindex == m_layout.iProduct)
                    out = SimUsbLayout::stringDescriptor(c.product);
                else
                    status = -EPIPE;
            } else if (!(requestType & 0x80)) {
                status = 0;
            } else {
                status = -EPIPE;
            }
            urb->status = status;
            if (status == 0) {
                if (requestType & 0x80) {
                    const int n = std::min({ int(out.size()), int(wLength), length - 8 });
                    memcpy(bytes + 8, out.constData(), size_t(n));
                    urb->actual_length = n;
                } else {
                    urb->actual_length = wLength;
                }
            }
        } else if (urb->type == USBDEVFS_URB_TYPE_BULK
                   || urb->type == USBDEVFS_URB_TYPE_INTERRUPT) {
            const quint8 ep = urb->endpoint;
            if (ep & 0x80) {
                SimUsbResult r;
                r.never = true;
                if (hooks.bulkIn)
                    r = hooks.bulkIn(ep, length);
                never = r.never;
                stuck = r.never && r.stuck;
                if (!never) {
                    const int n = std::min(length, r.actual >= 0 ? r.actual : int(r.data.size()));
                    memcpy(bytes, r.data.constData(), size_t(std::min(n, int(r.data.size()))));
                    urb->status = r.status;
                    urb->actual_length = n;
                }
            } else {
                const QByteArray data = bytes
                    ? QByteArray(reinterpret_cast<const char *>(bytes), length)
                    : QByteArray();
                SimUsbResult r;
                if (hooks.bulkOut) {
                    r = hooks.bulkOut(ep, data);
                } else {
                    int index;
                    {
                        std::lock_guard<std::mutex> lock(m_mutex);
                        index = length > 0 ? m_bulkIndex++ : -1;
                    }
                    const SimFaults &f = config().faults;
                    if (index >= 0 && index == f.bulkFailAt) {
                        if (f.bulkFailTimeout)
                            r.never = true;
                        else
                            r.status = -EPIPE;
                        r.actual = 0;
                    } else if (length > 0) {
                        m_model->data(SimTransport::Bulk, data);
                        // A device that leaves the bus with this block has
                        // taken it: the transfer completes, what comes
                        // after it fails.
                        goneByModel();
                    }
                }
                never = r.never;
                stuck = r.never && r.stuck;
                urb->status = r.status;
                urb->actual_length = r.actual >= 0 ? std::min(r.actual, length) : length;
                std::lock_guard<std::mutex> lock(m_mutex);
                m_bulkLog.append(SimBulkTransfer { ep, length, never ? -ENOENT : urb->status,
                                                   never ? 0 : urb->actual_length });
            }
        } else {
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return true;
        }

        auto *p = new PendingUrb;
        p->client = client;
        p->urb = d;
        p->clientAddr = d->client_addr;
        p->done = !never;
        p->stuck = stuck;
        g_object_ref(d);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_unplugged && !p->done && !p->stuck) {
                // Unplugged while a hook was deciding about this one.
                urb->status = -ESHUTDOWN;
                urb->actual_length = 0;
                p->done = true;
            }
            m_urbs.append(p);
        }
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }
    case USBDEVFS_REAPURBNDELAY:
    case USBDEVFS_REAPURB: {
        PendingUrb *found = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (int i = 0; i < m_urbs.size(); ++i) {
                if (m_urbs.at(i)->client == client && m_urbs.at(i)->done) {
                    found = m_urbs.takeAt(i);
                    break;
                }
            }
        }
        if (!found) {
            // Once the device is gone and everything has been reaped, usbfs
            // says so instead of "try again".
            umockdev_ioctl_client_complete(client, -1, gone ? ENODEV : EAGAIN);
            return true;
        }
        UMockdevIoctlData *d = umockdev_ioctl_data_resolve(arg, 0, sizeof(void *), &error);
        g_clear_error(&error);
        if (!d) {
            g_object_unref(found->urb);
            delete found;
            break;
        }
        umockdev_ioctl_data_set_ptr(d, 0, found->urb);
        g_object_unref(found->urb);
        delete found;
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }
    case USBDEVFS_DISCARDURB: {
        unsigned long addr = 0;
        memcpy(&addr, arg->data, sizeof addr);
        std::lock_guard<std::mutex> lock(m_mutex);
        for (PendingUrb *p : qAsConst(m_urbs)) {
            if (p->client == client && p->clientAddr == addr && !p->done) {
                if (p->stuck) {
                    // Accepted, and still never given back.
                    umockdev_ioctl_client_complete(client, 0, 0);
                    return true;
                }
                auto *urb = reinterpret_cast<usbdevfs_urb *>(p->urb->data);
                urb->status = -ENOENT;
                urb->actual_length = 0;
                p->done = true;
                umockdev_ioctl_client_complete(client, 0, 0);
                return true;
            }
        }
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return true;
    }
    case USBDEVFS_GETDRIVER:
        umockdev_ioctl_client_complete(client, -1, ENODATA);
        return true;
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESET:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    default:
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return true;
    }
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return true;
}
