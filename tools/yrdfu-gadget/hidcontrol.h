// The control requests of the bootloader's HID interface, answered from the
// device model: what the host's HID driver asks while it binds (the report
// descriptor, SET_IDLE) and what hidraw turns the application's calls into
// (GET_REPORT for feature reports, SET_REPORT for output reports, since the
// interface has no interrupt OUT endpoint). Everything else is stalled.
//
// Knows nothing of FunctionFS: the function's ep0 loop passes each setup
// packet in and carries out the answer.
#pragma once

#include "sim/bootloadermodel.h"
#include "usbsetup.h"

#include <QByteArray>
#include <atomic>

class HidControl
{
public:
    HidControl(BootloaderModel *model, const QByteArray &reportDescriptor);

    // What to do with a setup packet on the HID interface. Device-to-host
    // replies are cut to the request's length.
    UsbSetupAnswer setup(const UsbSetup &s);
    // The data stage of a request setup() accepted.
    void received(const UsbSetup &s, const QByteArray &data);

    // Whether the host has fetched the report descriptor (its HID driver
    // does that before it publishes a hidraw node). Any thread.
    bool reportDescriptorSent() const { return m_descriptorSent; }

    // HID class requests and report types.
    enum Request : quint8 { GetReport = 0x01, SetReport = 0x09, SetIdle = 0x0A };
    enum ReportType : quint8 { Input = 1, Output = 2, Feature = 3 };

private:
    BootloaderModel *m_model;
    QByteArray m_reportDescriptor;
    std::atomic<bool> m_descriptorSent { false };
};
