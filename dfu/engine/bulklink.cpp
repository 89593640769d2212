// Bulk transfers through the proxy's raw USB access (see bulklink.h).
#include "dfu/engine/bulklink.h"

#include "hid/hidproxy.h"

// Only image blocks travel over the bulk interface; the rest of the link's behaviour is inherited
// from HidLink, and available() tells beforehand whether the proxy's device fits.
BulkLink::BulkLink(HIDProxy *proxy)
    : HidLink(proxy)
{ }

bool BulkLink::available(HIDProxy *proxy)
{
    return proxy && proxy->interfaceCount() == dfu::BulkInterfaceCount
        && proxy->interfaceClass(dfu::BulkInterface).cls == dfu::BulkInterfaceClass;
}

bool BulkLink::offeredBy(const QList<quint8> &interfaceClasses)
{
    return interfaceClasses.size() == dfu::BulkInterfaceCount
        && interfaceClasses.at(dfu::BulkInterface) == dfu::BulkInterfaceClass;
}

QString BulkLink::name() const
{
    return QStringLiteral("USB bulk");
}

int BulkLink::blockSize() const
{
    return dfu::BulkBlockSize;
}

bool BulkLink::sendBlock(const char *data, int n)
{
    if (!proxy() || n < 0 || n > dfu::BulkBlockSize)
        return false;
    // fromRawData makes no copy, so data must stay valid while rawSend uses it.
    return proxy()->rawSend(dfu::BulkInterface, QByteArray::fromRawData(data, n),
                            dfu::timing::BulkTransferTimeout);
}
