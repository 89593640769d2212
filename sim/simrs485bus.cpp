// Who on the simulated RS485 bus answers a frame (see simrs485bus.h).
#include "sim/simrs485bus.h"

#include <algorithm>

SimRs485Bus::SimRs485Bus(const QList<SimDeviceConfig> &devices)
{
    QList<SimDeviceConfig> sorted = devices;
    std::stable_sort(
        sorted.begin(), sorted.end(),
        [](const SimDeviceConfig &a, const SimDeviceConfig &b) { return a.address < b.address; });
    for (const SimDeviceConfig &c : qAsConst(sorted))
        m_models.push_back(std::make_unique<BootloaderModel>(c));
}

BootloaderModel *SimRs485Bus::modelAt(quint8 address)
{
    for (auto &m : m_models) {
        if (m->config().address == address)
            return m.get();
    }
    return nullptr;
}

QList<QByteArray> SimRs485Bus::answer(const simframe::Frame &frame)
{
    QList<QByteArray> replies;
    const bool broadcast = frame.address == 255;
    // A broadcast only ever asks who is there.
    if (broadcast && (frame.payload.size() != 1 || quint8(frame.payload.at(0)) != 0x06))
        return replies;
    for (auto &m : m_models) {
        if (!m->present())
            continue;
        if (!broadcast && m->config().address != frame.address)
            continue;
        QByteArray reply;
        if (m->uartRequest(frame.payload, &reply))
            replies.append(simframe::encode(m->replyAddress(), reply));
    }
    return replies;
}
