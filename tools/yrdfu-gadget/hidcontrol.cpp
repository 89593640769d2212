// The HID interface's control requests (see hidcontrol.h).
#include "hidcontrol.h"

#include "sim/simusblayout.h"

namespace {

constexpr quint8 StandardInterfaceIn = 0x81;
constexpr quint8 ClassInterfaceIn = 0xA1;
constexpr quint8 ClassInterfaceOut = 0x21;
constexpr quint8 GetDescriptor = 0x06;
constexpr quint8 HidClassDescriptor = 0x21;
constexpr quint8 ReportDescriptor = 0x22;

UsbSetupAnswer reply(const UsbSetup &s, const QByteArray &data)
{
    UsbSetupAnswer a;
    a.action = UsbSetupAnswer::Reply;
    a.data = data.left(s.length);
    return a;
}

UsbSetupAnswer accept()
{
    UsbSetupAnswer a;
    a.action = UsbSetupAnswer::Accept;
    return a;
}

} // namespace

HidControl::HidControl(BootloaderModel *model, const QByteArray &reportDescriptor)
    : m_model(model)
    , m_reportDescriptor(reportDescriptor)
{ }

UsbSetupAnswer HidControl::setup(const UsbSetup &s)
{
    const quint8 type = quint8(s.value >> 8);
    const quint8 id = quint8(s.value & 0xFF);
    if (s.requestType == StandardInterfaceIn && s.request == GetDescriptor) {
        if (type == ReportDescriptor) {
            m_descriptorSent = true;
            return reply(s, m_reportDescriptor);
        }
        if (type == HidClassDescriptor)
            return reply(s, SimUsbLayout::hidDescriptor(m_reportDescriptor.size()));
        return UsbSetupAnswer();
    }
    if (s.requestType == ClassInterfaceIn && s.request == GetReport) {
        QByteArray data;
        // A refused feature read (unknown report, scripted failure, a device
        // gone) is a stall: the host's request fails with EPIPE.
        if (type == Feature && m_model->hidGetFeature(id, &data))
            return reply(s, data);
        return UsbSetupAnswer();
    }
    if (s.requestType == ClassInterfaceOut) {
        if (s.request == SetIdle)
            return accept();
        // Output reports are the bootloader's messages; feature reports
        // sent to it are taken and ignored, as the umockdev device does.
        if (s.request == SetReport && (type == Output || type == Feature))
            return accept();
    }
    return UsbSetupAnswer();
}

void HidControl::received(const UsbSetup &s, const QByteArray &data)
{
    if (s.requestType == ClassInterfaceOut && s.request == SetReport && (s.value >> 8) == Output)
        m_model->hidOutputReport(data);
}
