// The USB bulk path: image data in 512-byte transfers on the device's vendor
// bulk interface; commands, status and info still through HID reports.
#pragma once

#include "dfu/engine/hidlink.h"

#include <QList>

class BulkLink : public HidLink
{
public:
    explicit BulkLink(HIDProxy *proxy);

    // Whether the device offers the vendor bulk interface this path needs.
    static bool available(HIDProxy *proxy);
    // The same for a device known by the class of each of its interfaces,
    // in order (one the proxy has not opened).
    static bool offeredBy(const QList<quint8> &interfaceClasses);

    QString name() const override;
    int blockSize() const override;
    bool sendBlock(const char *data, int n) override;
    // A transfer carries exactly its bytes.
    uint32_t blockEnd(uint32_t offset, int n) const override { return offset + uint32_t(n); }
};
