// One serial line of simulated RS485 devices as a real USB device: a gadget
// with a CDC-ACM function. The host's cdc-acm driver makes a ttyACMn of it;
// the gadget side is a ttyGSn, where a thread reads the bytes the application
// wrote, lets the bus (sim/simrs485bus.h, as in the umockdev rig) decide who
// answers, and writes the replies back.
//
// Differences from the umockdev rig: bytes are not paced at a baud rate (the
// gadget side never learns the line settings the host sets); a device that
// vanishes falls silent, and only when every device on the line is gone is
// the line itself unplugged; LaunchFirmware leaves the line as it is (an
// RS485 node starting its firmware does not take the adapter away).
#pragma once

#include "gadgetdevice.h"
#include "sim/simdeviceset.h"
#include "sim/simrs485bus.h"
#include "workerthread.h"

#include <atomic>

class AcmGadgetLine : public GadgetDevice
{
public:
    // lineIndex: the line's place among the serial lines (its names).
    AcmGadgetLine(const GadgetEnv &env, const SimSerialLine &line, int lineIndex);
    ~AcmGadgetLine() override;

    bool setUp(const QString &udc, QString *error) override;
    bool hostReady(HostDevice *host) const override;
    QString describe(const HostDevice &host) const override;
    QString label() const override;
    bool dump(const QDir &dir, QString *error) const override;
    bool tearDown(QString *error) override;

    // The node name the description gave (port=).
    QString port() const { return m_line.port; }

protected:
    void revive() override;

private:
    void serve();
    int openTty();
    bool waitForStop(int ms);
    void answer(int fd, const QByteArray &bytes);
    bool writeAll(int fd, const QByteArray &bytes);

    SimSerialLine m_line;
    int m_lineIndex;
    SimRs485Bus m_bus;
    QString m_gadgetTty; // /dev/ttyGSn
    WorkerThread m_thread;
    int m_stopFd = -1;
    std::atomic<bool> m_stopping { false };
    bool m_toldGone = false; // serve() thread only
};
