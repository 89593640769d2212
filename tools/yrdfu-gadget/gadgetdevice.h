// One thing yrdfu-gadget plugs in: a USB gadget of its own on its own
// controller, serving one USB bootloader (UsbGadgetDevice) or one serial line
// with its RS485 devices (AcmGadgetLine). The base class owns the configfs
// gadget and its plug state; the kinds build their functions, say when the
// host side is complete and dump their models.
#pragma once

#include "configfsgadget.h"
#include "hostnodes.h"
#include "sim/modelwatch.h"
#include "sim/simdeviceconfig.h"

#include <QDir>
#include <QList>
#include <QString>
#include <functional>

class GadgetDevice;
class GadgetLog;

// What the devices share: where configfs and the FunctionFS mounts are, the
// host side, the log, and how a device tells the main thread that it should
// leave the bus (called on the device's own threads).
struct GadgetEnv
{
    QString configfsRoot = QStringLiteral("/sys/kernel/config/usb_gadget");
    QString runDir = QStringLiteral("/run/yrdfu-gadget");
    QString namePrefix; // unique per process: gadget and instance names
    const HostNodes *host = nullptr;
    GadgetLog *log = nullptr;
    std::function<void(GadgetDevice *, ModelWatch::Outcome)> leave;
};

class GadgetDevice
{
public:
    enum class State {
        Off, // not bound to its controller (not yet, or unplugged)
        On,
        SoftOff // bound, but disconnected from the bus (soft connect off)
    };

    // positions: where the device's entries stand in the description.
    GadgetDevice(const GadgetEnv &env, const QString &name, const QList<int> &positions);
    virtual ~GadgetDevice();
    GadgetDevice(const GadgetDevice &) = delete;
    GadgetDevice &operator=(const GadgetDevice &) = delete;

    // Builds the gadget and starts serving it, not yet plugged in.
    virtual bool setUp(const QString &udc, QString *error) = 0;
    // Whether the host side is complete (device enumerated, drivers bound,
    // nodes present); *host gets what there is.
    virtual bool hostReady(HostDevice *host) const = 0;
    // What was set up and what the host made of it, for the log.
    virtual QString describe(const HostDevice &host) const = 0;
    // The device for messages: "usb0 (serial A1)", "line ttyACM0".
    virtual QString label() const = 0;
    // Writes the models' memory and logs into dir.
    virtual bool dump(const QDir &dir, QString *error) const = 0;
    // Stops serving, unplugs and removes the gadget; false with the first
    // problem in *error.
    virtual bool tearDown(QString *error) = 0;

    // Plugs in (binds the controller; a soft-disconnected device is unbound
    // first); models that vanished come back first.
    bool plug(QString *error);
    // Unplugs: soft disconnects from the bus while staying bound (as a
    // bootloader that starts its firmware), otherwise unbinds.
    bool unplug(bool soft, QString *error);

    State state() const { return m_state; }
    QString udc() const { return m_udc; }
    const QList<int> &positions() const { return m_positions; }

protected:
    // The USB identity of a device config: ids, strings, serial.
    static ConfigfsGadget::Identity identityOf(const SimDeviceConfig &config);
    // Models that vanished are present again (a device plugged in anew).
    virtual void revive() = 0;
    // Unbinds and removes the configfs part (after the kinds stopped their
    // functions).
    bool removeGadget(QString *error);

    GadgetEnv m_env;
    ConfigfsGadget m_gadget;
    QString m_udc;
    QList<int> m_positions;
    State m_state = State::Off;
};
