// One FunctionFS function of a gadget, served from user space: the instance
// is mounted, told its descriptors through ep0 before the gadget binds, and
// then a thread answers ep0's events (the control requests on its interface
// among them) while further threads read its OUT endpoints.
//
// A bound gadget whose controller is unbound (an unplug) disables the
// function: endpoint reads end with ESHUTDOWN, the next one waits until the
// host configures the device again. Reads are stopped with SIGUSR1 to their
// thread (see WorkerThread).
#pragma once

#include "usbsetup.h"
#include "workerthread.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class FfsFunction
{
public:
    using SetupHandler = std::function<UsbSetupAnswer(const UsbSetup &)>;
    using DataHandler = std::function<void(const UsbSetup &, const QByteArray &)>;
    using TransferHandler = std::function<void(const QByteArray &)>;
    using Note = std::function<void(const QString &)>;

    // instance: the name after "ffs." in configfs; mountPoint: where its
    // files appear. note gets a line for each event and problem.
    FfsFunction(const QString &instance, const QString &mountPoint, Note note);
    ~FfsFunction();
    FfsFunction(const FfsFunction &) = delete;
    FfsFunction &operator=(const FfsFunction &) = delete;

    bool mount(QString *error);
    // Opens ep0 and writes the descriptors and strings; the endpoint files
    // exist afterwards.
    bool configure(const QByteArray &descriptors, const QByteArray &strings, QString *error);
    // Serves ep0 on a thread of its own.
    void serveControl(SetupHandler setup, DataHandler received);
    // Reads endpoint file epN (an OUT endpoint) on a thread of its own; each
    // transfer (ended by a short or zero-length packet, or a full buffer of
    // bufferSize bytes) goes to handler, zero-length ones included.
    void readEndpoint(int n, int bufferSize, TransferHandler handler);

    // Whether the host has configured the device (ENABLE seen, no DISABLE
    // since).
    bool enabled() const { return m_enabled; }
    // The endpoint address the controller gave epN, read back from the
    // kernel; -1 while the function is not enabled or the file cannot say.
    int endpointAddress(int n) const;

    // Stops the threads and closes every file; unmount() then releases the
    // instance. False when a thread would not stop: it was left running,
    // and the object must then be left alone (not destroyed).
    bool stop();
    bool unmount(QString *error);

private:
    void controlLoop();
    void handleSetup(const UsbSetup &s);
    void readLoop(int fd, int bufferSize, TransferHandler handler);

    QString m_instance;
    QString m_mountPoint;
    Note m_note;
    bool m_mounted = false;
    int m_ep0 = -1;
    int m_stopFd = -1;
    SetupHandler m_setup;
    DataHandler m_received;
    std::atomic<bool> m_enabled { false };
    std::atomic<bool> m_stopping { false };
    WorkerThread m_control;
    struct Reader
    {
        int fd = -1;
        WorkerThread thread;
    };
    std::vector<std::unique_ptr<Reader>> m_readers;
};
