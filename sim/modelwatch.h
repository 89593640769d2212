// Tells, after the host's messages reached a device model, whether the device
// should now leave the bus: it vanished (a scripted fault), or it was told to
// launch its firmware.
#pragma once

#include "sim/bootloadermodel.h"

#include <mutex>

class ModelWatch
{
public:
    enum Outcome {
        Stays,
        Vanished, // present() turned false
        Launched // a LaunchFirmware command arrived
    };

    explicit ModelWatch(BootloaderModel *model);

    // What the messages since the last call did. Vanished is told once per
    // disappearance (again after the model reappeared). Any thread.
    Outcome check();

private:
    BootloaderModel *m_model;
    std::mutex m_mutex;
    int m_seen = 0; // log entries already looked at
    bool m_toldGone = false;
};
