// A simulated USB bootloader served as a USB gadget (see usbgadgetdevice.h).
#include "usbgadgetdevice.h"

#include "ffsdescriptors.h"
#include "gadgetlog.h"
#include "sim/simdumpfiles.h"

namespace {

// Large enough for any transfer the host makes of a data block: a read
// ends early at the transfer's short or zero-length packet.
constexpr int BulkReadSize = 16384;

QString hex2(int v)
{
    return v < 0 ? QStringLiteral("?") : QStringLiteral("0x%1").arg(v, 2, 16, QLatin1Char('0'));
}

} // namespace

UsbGadgetDevice::UsbGadgetDevice(const GadgetEnv &env, const SimDeviceConfig &config, int usbIndex,
                                 int position)
    : GadgetDevice(env, env.namePrefix + QStringLiteral("-usb%1").arg(usbIndex), { position })
    , m_config(config)
    , m_usbIndex(usbIndex)
    , m_model(config)
    , m_layout(SimUsbLayout::bootloader(config.bulk, config.bulkMaxPacket))
    , m_hid(&m_model, m_layout.reportDescriptor)
    , m_watch(&m_model)
{ }

UsbGadgetDevice::~UsbGadgetDevice()
{
    QString ignored;
    tearDown(&ignored);
}

QString UsbGadgetDevice::label() const
{
    return QStringLiteral("usb%1 (serial %2)")
        .arg(m_usbIndex)
        .arg(m_config.serial.isEmpty() ? QStringLiteral("none") : m_config.serial);
}

bool UsbGadgetDevice::setUpFunction(std::unique_ptr<FfsFunction> *function, const QString &instance,
                                    int interface, QString *error)
{
    GadgetLog *log = m_env.log;
    *function = std::make_unique<FfsFunction>(instance, m_env.runDir + QLatin1Char('/') + instance,
                                              [log](const QString &line) { log->note(line); });
    return (*function)->mount(error)
        && (*function)->configure(FfsDescriptors::descriptors(m_layout.interfaces.at(interface),
                                                              m_layout.reportDescriptor.size()),
                                  FfsDescriptors::strings(), error);
}

bool UsbGadgetDevice::setUp(const QString &udc, QString *error)
{
    m_udc = udc;
    ConfigfsGadget::Identity id = identityOf(m_config);
    id.bcdDevice = m_layout.bcdDevice;
    id.bcdUsb = m_layout.bcdUsb;
    id.fullSpeed = FfsDescriptors::needsFullSpeed(m_layout);
    const QString hidInstance = m_env.namePrefix + QStringLiteral("u%1h").arg(m_usbIndex);
    const QString bulkInstance = m_env.namePrefix + QStringLiteral("u%1b").arg(m_usbIndex);
    if (!m_gadget.create(id, error)
        || !m_gadget.addFunction(QStringLiteral("ffs"), hidInstance, error)
        || (m_config.bulk && !m_gadget.addFunction(QStringLiteral("ffs"), bulkInstance, error)))
        return false;

    if (!setUpFunction(&m_hidFunction, hidInstance, 0, error))
        return false;
    m_hidFunction->serveControl([this](const UsbSetup &s) { return m_hid.setup(s); },
                                [this](const UsbSetup &s, const QByteArray &data) {
                                    m_hid.received(s, data);
                                    afterMessage();
                                });
    if (!m_config.bulk)
        return true;
    if (!setUpFunction(&m_bulkFunction, bulkInstance, 1, error))
        return false;
    // The vendor interface takes any host-to-device request and refuses the
    // others, as the umockdev device does.
    m_bulkFunction->serveControl(
        [](const UsbSetup &s) {
            UsbSetupAnswer a;
            a.action = s.in() ? UsbSetupAnswer::Stall : UsbSetupAnswer::Accept;
            return a;
        },
        nullptr);
    m_bulkFunction->readEndpoint(1, BulkReadSize,
                                 [this](const QByteArray &data) { bulkTransfer(data); });
    return true;
}

void UsbGadgetDevice::bulkTransfer(const QByteArray &data)
{
    // A zero-length packet only ends a transfer; the device takes blocks.
    if (data.isEmpty())
        return;
    m_model.data(SimTransport::Bulk, data);
    afterMessage();
}

void UsbGadgetDevice::afterMessage()
{
    const ModelWatch::Outcome o = m_watch.check();
    if (o != ModelWatch::Stays && m_env.leave)
        m_env.leave(this, o);
}

void UsbGadgetDevice::revive()
{
    if (!m_model.present())
        m_model.reappear();
}

bool UsbGadgetDevice::hostReady(HostDevice *host) const
{
    if (!m_env.host->find(m_udc, host))
        return false;
    const HostNodes &nodes = *m_env.host;
    return host->interfaceCount >= m_layout.interfaces.size() && !host->hidraw.isEmpty()
        && nodes.nodeExists(host->hidraw.first()) && m_hid.reportDescriptorSent()
        && nodes.nodeExists(host->usbNode()) && m_hidFunction && m_hidFunction->enabled()
        && (!m_bulkFunction || m_bulkFunction->enabled());
}

QString UsbGadgetDevice::describe(const HostDevice &host) const
{
    QString endpoints = QStringLiteral("HID interrupt IN %1")
                            .arg(hex2(m_hidFunction ? m_hidFunction->endpointAddress(1) : -1));
    if (m_bulkFunction)
        endpoints += QStringLiteral(", bulk OUT %1").arg(hex2(m_bulkFunction->endpointAddress(1)));
    return QStringLiteral("%1: \"%2\" %3:%4 %5 on %6 (gadget %7): host bus %8 device %9, "
                          "%10 Mb/s, %11, /dev/%12; endpoints %13")
        .arg(label(), m_config.product)
        .arg(m_config.vendorId, 4, 16, QLatin1Char('0'))
        .arg(m_config.effectiveProductId(), 4, 16, QLatin1Char('0'))
        .arg(m_config.bulk ? QStringLiteral("hid+bulk") : QStringLiteral("hid"), m_udc,
             m_gadget.path())
        .arg(host.busnum)
        .arg(host.devnum)
        .arg(host.speed, host.usbNode(), host.hidraw.value(0), endpoints);
}

bool UsbGadgetDevice::dump(const QDir &dir, QString *error) const
{
    return SimDumpFiles::write(dir, SimDumpFiles::usbBaseName(m_usbIndex, m_config.serial), m_model,
                               error);
}

bool UsbGadgetDevice::tearDown(QString *error)
{
    bool ok = true;
    QString why;
    auto step = [&](bool done) {
        if (!done && ok) {
            *error = why;
            ok = false;
        }
    };
    // Off the bus first, so that nothing is pending on the functions, then
    // the functions' files, then configfs.
    step(m_gadget.unbind(&why));
    for (std::unique_ptr<FfsFunction> *f : { &m_hidFunction, &m_bulkFunction }) {
        if (!*f)
            continue;
        if (!(*f)->stop()) {
            // A thread still runs in it: better kept than freed under it.
            why = QStringLiteral("a thread of %1 did not stop").arg(label());
            step(false);
            f->release();
            continue;
        }
        step((*f)->unmount(&why));
        f->reset();
    }
    step(removeGadget(&why));
    return ok;
}
