// Bulk transfers through the proxy's raw USB access (see bulklink.h).
#include "dfu/engine/bulklink.h"

#include "hid/hidproxy.h"

bulk_link::bulk_link(HIDProxy *proxy)
    : hid_link(proxy)
{ }

bool bulk_link::available(HIDProxy *proxy)
{
    return proxy && proxy->interfaceCount() == dfu::BulkInterfaceCount
        && proxy->interfaceClass(dfu::BulkInterface).cls == dfu::BulkInterfaceClass;
}

QString bulk_link::name() const
{
    return QStringLiteral("USB bulk");
}

int bulk_link::blockSize() const
{
    return dfu::BulkBlockSize;
}

bool bulk_link::sendBlock(const char *data, int n)
{
    if (!proxy() || n < 0 || n > dfu::BulkBlockSize)
        return false;
    return proxy()->rawSend(dfu::BulkInterface, QByteArray::fromRawData(data, n),
                            dfu::timing::BulkTransferTimeout);
}
