// The job's hold on one device: the transport of the configured kind (the HID
// proxy of a USB device, the UART channel of a serial line), what it tells of
// the device (its status, its information text, its node, whether it has the
// bulk interface), the commands sent to it outside a run, and the hand-over of
// the transport to the runner for a run.
//
// A USB device is opened in a proxy of its own, replaced by the next one; the
// UART channel lives from setUp() to release() and has no QObject parent,
// because the runner moves it to its worker thread for a run.
//
// Not a QObject: its waits are guarded by its owner's object and calls, so
// that the owner (and this with it) may be deleted inside one of them, and a
// transport still in use on the stack is deleted once that call has unwound.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

#include "dfu/engine/dfuprotocol.h"
#include "dfu/engine/hiddfu_runner.h"
#include "dfu/engine/reentryguard.h"

class QFile;
class HIDProxy;
class HIDProxyDesktop;
class UARTCommunicator;

class DeviceConnection
{
public:
    DeviceConnection(QObject *owner, ReentryGuard::Calls &calls);
    ~DeviceConnection();
    DeviceConnection(const DeviceConnection &) = delete;
    DeviceConnection &operator=(const DeviceConnection &) = delete;

    // Lets go of the transports, then takes up the kind of this mode: a
    // serial line gets a new, closed channel; USB opens a proxy per device.
    void setUp(hiddfu_runner::Mode mode);
    // Closes the transports and lets go of them.
    void release();

    hiddfu_runner::Mode mode() const { return m_mode; }
    // The transports; null when not set up (or, USB, no device opened).
    HIDProxyDesktop *proxy() const { return m_proxy; }
    UARTCommunicator *channel() const { return m_uart; }

    bool isOpen() const;
    // USB: the hidraw node of the open device; empty otherwise.
    QString nodePath() const;
    // USB: whether the open device has the bulk interface.
    bool offersBulk() const;
    // Serial: the address the channel talks to; 0 on USB.
    uint8_t target() const;

    // USB: opens the device of this name in a new proxy, replacing the old
    // one. False when it does not open; permissionDenied() then names the
    // node this user may not open, if that was why. The proxy stays (closed)
    // until closeDevice() or the next open.
    bool openUsb(const QString &name);
    QString permissionDenied() const;
    // USB: closes the device and lets go of its proxy.
    void closeDevice();

    bool readStatus(DFUStatus &status) const;
    // A status read for a wait in which this object may be deleted: it holds
    // the transports, not the connection.
    std::function<bool(DFUStatus &)> statusReader() const;
    // The device's information text as it sends it, empty when it cannot be
    // read. On a serial line this waits for the reply (at baud bit/s).
    QString readInfo(uint32_t baud);
    // The information text of the device open in proxy; false when the
    // feature report cannot be read.
    static bool readUsbInfo(HIDProxy &proxy, QString &text);
    // Sends a reboot-type command; false when it cannot be sent.
    bool send(DfuCommand command);

    // Starts op on the runner over this transport (see hiddfu_runner::start).
    void start(hiddfu_runner &runner, hiddfu_runner::Operation op, QFile *file);

private:
    QObject *m_owner;
    ReentryGuard::Calls &m_calls;
    hiddfu_runner::Mode m_mode = hiddfu_runner::Usb;
    HIDProxyDesktop *m_proxy = nullptr;
    UARTCommunicator *m_uart = nullptr;
};
