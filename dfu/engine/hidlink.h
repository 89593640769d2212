// The HID report path: commands in output report 1, image data in 63-byte
// output reports 2, the status in feature report 3, the info text in feature
// report 4, over a HIDProxy.
#pragma once

#include <QByteArray>

#include "dfu/engine/dfulink.h"

class HIDProxy;

class HidLink : public DfuLink
{
public:
    explicit HidLink(HIDProxy *proxy);

    QString name() const override;
    int blockSize() const override;
    bool sendCommand(DfuCommand cmd, uint32_t param) override;
    // Every data report carries the whole body: a short block leaves the tail
    // of the previous one in place, as the bootloader expects full reports.
    bool sendBlock(const char *data, int n) override;
    bool readStatus(DFUStatus &st) override;
    bool readInfo(QString &text) override;
    bool lost() const override;
    // The device counts every data report as a whole body.
    uint32_t blockEnd(uint32_t offset, int n) const override;

protected:
    HIDProxy *proxy() const { return m_proxy; }

private:
    HIDProxy *m_proxy;
    QByteArray m_body;
};
