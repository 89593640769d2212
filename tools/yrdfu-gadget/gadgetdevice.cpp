// Plugging a gadget in and out (see gadgetdevice.h).
#include "gadgetdevice.h"

GadgetDevice::GadgetDevice(const GadgetEnv &env, const QString &name, const QList<int> &positions)
    : m_env(env)
    , m_gadget(env.configfsRoot, env.host ? env.host->udcClass() : QString(), name)
    , m_positions(positions)
{ }

GadgetDevice::~GadgetDevice() = default;

ConfigfsGadget::Identity GadgetDevice::identityOf(const SimDeviceConfig &config)
{
    ConfigfsGadget::Identity id;
    id.vendorId = config.vendorId;
    id.productId = config.effectiveProductId();
    id.manufacturer = config.manufacturer;
    id.product = config.product;
    id.serial = config.serial;
    return id;
}

bool GadgetDevice::plug(QString *error)
{
    if (m_state == State::On)
        return true;
    revive();
    // Soft connect does not bring a device back: the dummy controller
    // delivers no more control requests to a gadget once it was stopped that
    // way (the host's enumeration fails with EPROTO). Unbinding and binding
    // again does, and the host sees the same new device.
    if (m_state == State::SoftOff) {
        if (!m_gadget.unbind(error))
            return false;
        m_state = State::Off;
    }
    if (!m_gadget.bind(m_udc, error))
        return false;
    m_state = State::On;
    return true;
}

bool GadgetDevice::unplug(bool soft, QString *error)
{
    if (m_state == State::Off || (soft && m_state == State::SoftOff))
        return true;
    if (soft && m_state == State::On) {
        if (!m_gadget.softDisconnect(error))
            return false;
        m_state = State::SoftOff;
        return true;
    }
    if (!m_gadget.unbind(error))
        return false;
    m_state = State::Off;
    return true;
}

bool GadgetDevice::removeGadget(QString *error)
{
    m_state = State::Off;
    return m_gadget.remove(error);
}
