// The UART path: addressed messages to one device on a serial line (UART or
// RS485); data payloads of 0x02 and up to 248 image bytes.
#pragma once

#include <QByteArray>

#include "dfu/engine/dfulink.h"

class UARTCommunicator;

class UartLink : public DfuLink
{
public:
    // The device is the channel's current target.
    explicit UartLink(UARTCommunicator *channel);

    QString name() const override;
    int blockSize() const override;
    bool sendCommand(DfuCommand cmd, uint32_t param) override;
    bool sendBlock(const char *data, int n) override;
    bool readStatus(DFUStatus &st) override;
    // Waits 4000000 / baud ms for the reply; the reply's address is not compared.
    bool readInfo(QString &text) override;
    bool lost() const override;
    // The data frame's bytes at the channel's line speed.
    qint64 wireMicros(int n) const override;

private:
    UARTCommunicator *m_channel;
    QByteArray m_payload;
};
