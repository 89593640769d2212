// yrdfu-sim's plug cues carried out on the testbed while COMMAND runs: USB
// devices plugged in late (--plug-after), pulled out (--unplug-at) and
// plugged in again some time after they left (--replug-after). A device
// with cues also leaves the bus when it is told to launch its firmware, or
// when it vanishes by a scripted fault, as a real bootloader does. Every
// plug is noted on the device's own clock ("plugged at MS ms") for its dump.
//
// The schedule is driven from the runner's wait for COMMAND: it says how
// long that wait may sleep, and carries out what is due when it wakes.
#pragma once

#include <QHash>
#include <QList>
#include <QStringList>
#include <chrono>
#include <memory>

#include "sim/modelwatch.h"
#include "sim/simcue.h"

class SimTestbed;

class PlugSchedule
{
public:
    // cues name USB devices by their index in the testbed. The devices to
    // be plugged in late must be deferred (SimTestbed::deferUsb) before the
    // testbed starts.
    PlugSchedule(SimTestbed &bed, const QList<SimCue> &cues);
    ~PlugSchedule();

    bool isEmpty() const { return m_cues.isEmpty(); }
    // COMMAND starts now: the cues count from here. Notes the devices
    // plugged in already.
    void start();
    // Milliseconds until something may be due (a cue, or a look at the
    // devices that leave by themselves); never more than maxMs.
    int msUntilDue(int maxMs) const;
    // Carries out what is due; false with a message when umockdev refused a
    // device.
    bool runDue(QString *error);
    // What was done with device i, for its dump.
    QStringList notes(int i) const { return m_notes.value(i); }

private:
    using Clock = std::chrono::steady_clock;
    struct Action
    {
        Clock::time_point at;
        int device = 0;
        bool plug = true;
    };

    bool plug(int device, QString *error);
    void unplug(int device, const char *why);

    SimTestbed &m_bed;
    QList<SimCue> m_cues;
    QList<Action> m_actions;
    QHash<int, QList<int>> m_replugs; // device: the --replug-after times left
    QHash<int, std::shared_ptr<ModelWatch>> m_watches; // devices with cues
    QHash<int, QStringList> m_notes;
};
