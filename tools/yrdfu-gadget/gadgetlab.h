// The devices of one yrdfu-gadget run: one gadget per USB bootloader and per
// serial line, each on a controller of its own; plugging them in and waiting
// for the host side; running COMMAND while carrying out the plug cues and the
// unplugs the models ask for; taking everything down; the dumps.
//
// Everything here runs on the main thread, which alone plugs and unplugs;
// the devices' threads only ask for it (an eventfd wakes the main loop).
#pragma once

#include "gadgetdevice.h"
#include "gadgetoptions.h"
#include "hostnodes.h"
#include "sim/simdeviceset.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <chrono>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <vector>

class GadgetLog;

class GadgetLab
{
public:
    using Clock = std::chrono::steady_clock;

    // How long the host side may take to enumerate a device it was given.
    static constexpr int EnumerateMs = 10000;

    GadgetLab(GadgetLog *log, const HostNodes *host, const GadgetEnv &env);
    ~GadgetLab();
    GadgetLab(const GadgetLab &) = delete;
    GadgetLab &operator=(const GadgetLab &) = delete;

    // Refuses what a gadget cannot serve (the faults that refuse opening a
    // node or fail single bulk transfers), then sets up one gadget per USB
    // device and serial line on a free controller, none plugged in yet.
    bool build(const SimDeviceSet &set, QString *error);
    // The gadget serving the device at that place in the description.
    GadgetDevice *deviceAt(int position) const;

    // Plugs in every device except those deferred, one after the other, and
    // waits (bounded) until the host side of each is complete. A signal on
    // signalFd (SIGINT, SIGTERM, SIGHUP) ends the wait: *signal says which.
    bool plugAll(const QSet<GadgetDevice *> &deferred, int signalFd, int *signal, QString *error);
    // Waits ms, unless a signal comes first (*signal).
    bool settle(int ms, int signalFd, int *signal);

    // Runs COMMAND (argv, null-terminated) with the signal mask it should
    // have, carries out the cues and the models' unplugs until it ends, and
    // returns its status (128 + signal when it was killed). Signals on
    // signalFd are passed on to it. failed() tells whether a gadget problem
    // came up meanwhile.
    int run(char **command, const sigset_t &childMask, const QList<GadgetCue> &cues, int signalFd);
    bool failed() const { return m_failed; }

    bool tearDown(QString *error);
    bool dump(const QString &dir, QString *error) const;

private:
    struct Watch
    {
        GadgetDevice *device = nullptr;
        Clock::time_point deadline;
    };
    struct Action
    {
        Clock::time_point at;
        GadgetDevice *device = nullptr;
        bool plug = true;
    };

    void deviceLeaves(GadgetDevice *device, ModelWatch::Outcome outcome);
    bool enumerated(GadgetDevice *device, bool firstPlug, QString *error);
    void plugNow(GadgetDevice *device);
    void unplugNow(GadgetDevice *device, bool soft, const QString &why);
    void scheduleReplug(GadgetDevice *device);
    void fail(const QString &message);

    GadgetLog *m_log;
    const HostNodes *m_host;
    GadgetEnv m_env;
    std::vector<std::unique_ptr<GadgetDevice>> m_devices;
    QMap<int, GadgetDevice *> m_byPosition;
    bool m_failed = false;

    // Run state (main thread).
    QList<Action> m_actions;
    QList<Watch> m_watching;
    QMap<GadgetDevice *, QList<int>> m_replugs; // ms after an unplug, in order

    // What the devices' threads ask for.
    int m_wakeFd = -1;
    std::mutex m_mutex;
    QList<QPair<GadgetDevice *, ModelWatch::Outcome>> m_leaving;
};
