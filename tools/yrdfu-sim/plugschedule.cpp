// yrdfu-sim's plug cues. See plugschedule.h.
#include "plugschedule.h"

#include <algorithm>

#include "sim/simtestbed.h"

namespace {
// How often the devices with cues are looked at for a launch or a vanish.
constexpr int WatchMs = 20;
} // namespace

PlugSchedule::PlugSchedule(SimTestbed &bed, const QList<SimCue> &cues)
    : m_bed(bed)
    , m_cues(cues)
{
    for (const SimCue &c : cues) {
        if (!m_watches.contains(c.device))
            m_watches.insert(c.device,
                             std::make_shared<ModelWatch>(&bed.usbDevice(c.device)->model()));
    }
}

PlugSchedule::~PlugSchedule() = default;

void PlugSchedule::start()
{
    const Clock::time_point now = Clock::now();
    for (const SimCue &c : qAsConst(m_cues)) {
        const Clock::time_point at = now + std::chrono::milliseconds(c.ms);
        if (c.kind == SimCue::PlugAfter)
            m_actions.append(Action { at, c.device, true });
        else if (c.kind == SimCue::UnplugAt)
            m_actions.append(Action { at, c.device, false });
        else
            m_replugs[c.device].append(c.ms);
    }
    for (int i = 0; i < m_bed.usbDeviceCount(); ++i) {
        if (m_bed.isUsbPlugged(i))
            m_notes[i]
                << QStringLiteral("plugged at %1 ms").arg(m_bed.usbDevice(i)->model().nowMs());
    }
}

int PlugSchedule::msUntilDue(int maxMs) const
{
    int ms = m_watches.isEmpty() ? maxMs : std::min(maxMs, WatchMs);
    const Clock::time_point now = Clock::now();
    for (const Action &a : m_actions) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(a.at - now).count();
        ms = std::min<qint64>(ms, std::max<qint64>(0, left));
    }
    return ms;
}

bool PlugSchedule::runDue(QString *error)
{
    // Devices that left by themselves first: a replug cue counts from then.
    for (auto it = m_watches.cbegin(); it != m_watches.cend(); ++it) {
        if (!m_bed.isUsbPlugged(it.key()))
            continue;
        const ModelWatch::Outcome o = it.value()->check();
        if (o == ModelWatch::Launched)
            unplug(it.key(), "left the bus after LaunchFirmware");
        else if (o == ModelWatch::Vanished)
            unplug(it.key(), "vanished");
    }
    m_bed.releaseGoneNodes();
    const Clock::time_point now = Clock::now();
    std::stable_sort(m_actions.begin(), m_actions.end(),
                     [](const Action &a, const Action &b) { return a.at < b.at; });
    while (!m_actions.isEmpty() && m_actions.first().at <= now) {
        const Action a = m_actions.takeFirst();
        if (a.plug) {
            if (!plug(a.device, error))
                return false;
        } else {
            unplug(a.device, "unplugged");
        }
    }
    return true;
}

bool PlugSchedule::plug(int device, QString *error)
{
    if (m_bed.isUsbPlugged(device))
        return true;
    if (!m_bed.plugUsb(device, error))
        return false;
    m_notes[device]
        << QStringLiteral("plugged at %1 ms").arg(m_bed.usbDevice(device)->model().nowMs());
    return true;
}

void PlugSchedule::unplug(int device, const char *why)
{
    if (!m_bed.isUsbPlugged(device))
        return;
    m_bed.unplugUsb(device);
    m_notes[device] << QStringLiteral("%1 at %2 ms")
                           .arg(QLatin1String(why))
                           .arg(m_bed.usbDevice(device)->model().nowMs());
    QList<int> &replugs = m_replugs[device];
    if (!replugs.isEmpty())
        m_actions.append(
            Action { Clock::now() + std::chrono::milliseconds(replugs.takeFirst()), device, true });
}
