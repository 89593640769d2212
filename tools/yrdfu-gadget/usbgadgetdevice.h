// One simulated USB bootloader as a real USB device: a gadget whose interface
// 0 is the HID interface and, for a bulk device, interface 1 the vendor
// interface with its bulk OUT endpoint, both served through FunctionFS from
// the same BootloaderModel the umockdev rig uses, in the layout it uses
// (sim/simusblayout.h).
//
// The host's HID driver asks for the report descriptor and turns the
// application's hidraw calls into GET_REPORT (feature reports: status and
// info) and SET_REPORT (output reports: commands and data); libusb's bulk
// transfers arrive on the bulk endpoint, each one (up to its short or
// zero-length packet) a data block for the model. When the model vanishes the
// device is unplugged; LaunchFirmware makes it leave the bus.
#pragma once

#include "ffsfunction.h"
#include "gadgetdevice.h"
#include "hidcontrol.h"
#include "sim/modelwatch.h"
#include "sim/bootloadermodel.h"
#include "sim/simusblayout.h"

#include <memory>

class UsbGadgetDevice : public GadgetDevice
{
public:
    // usbIndex: the device's place among the USB devices (its dump name).
    UsbGadgetDevice(const GadgetEnv &env, const SimDeviceConfig &config, int usbIndex,
                    int position);
    ~UsbGadgetDevice() override;

    bool setUp(const QString &udc, QString *error) override;
    bool hostReady(HostDevice *host) const override;
    QString describe(const HostDevice &host) const override;
    QString label() const override;
    bool dump(const QDir &dir, QString *error) const override;
    bool tearDown(QString *error) override;

    BootloaderModel &model() { return m_model; }

protected:
    void revive() override;

private:
    bool setUpFunction(std::unique_ptr<FfsFunction> *function, const QString &instance,
                       int interface, QString *error);
    void bulkTransfer(const QByteArray &data);
    void afterMessage();

    SimDeviceConfig m_config;
    int m_usbIndex;
    BootloaderModel m_model;
    SimUsbLayout m_layout;
    HidControl m_hid;
    ModelWatch m_watch;
    std::unique_ptr<FfsFunction> m_hidFunction;
    std::unique_ptr<FfsFunction> m_bulkFunction;
};
