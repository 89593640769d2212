// The RS485 bus behind a serial line as the simulated bootloaders see it: the
// devices at their addresses, the frame receiver, and who answers which frame.
//
// Nothing here touches a file descriptor or a clock: an adapter (the umockdev
// tty of SimSerialBus, the CDC-ACM line of yrdfu-gadget) feeds in the bytes
// the host wrote and puts the reply frames on its line, with its own idea of
// wire time. A frame for address 255 is offered to every device; only the
// identify query (0x06) is answered there, by all devices in address order.
#pragma once

#include "sim/bootloadermodel.h"
#include "sim/simframe.h"

#include <QByteArray>
#include <QList>
#include <memory>
#include <vector>

class SimRs485Bus
{
public:
    // The devices on the bus, kept in address order (addresses must differ;
    // the description reader checks that). None: a line nobody answers.
    explicit SimRs485Bus(const QList<SimDeviceConfig> &devices);
    SimRs485Bus(const SimRs485Bus &) = delete;
    SimRs485Bus &operator=(const SimRs485Bus &) = delete;

    int deviceCount() const { return int(m_models.size()); }
    BootloaderModel &model(int i) { return *m_models[size_t(i)]; }
    const BootloaderModel &model(int i) const { return *m_models[size_t(i)]; }
    // The model at that bus address, or nullptr.
    BootloaderModel *modelAt(quint8 address);

    // Bytes the host wrote, in the pieces they came.
    void feed(const QByteArray &bytes) { m_parser.feed(bytes); }
    // The next complete frame with a good checksum; false when none is
    // buffered.
    bool nextFrame(simframe::Frame *out) { return m_parser.next(out); }
    // The reply frames to one frame, in the order they go on the line (none
    // when nobody answers: a command, data, a gone device, a broadcast other
    // than identify).
    QList<QByteArray> answer(const simframe::Frame &frame);

private:
    std::vector<std::unique_ptr<BootloaderModel>> m_models;
    simframe::Parser m_parser;
};
