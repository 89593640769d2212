// JSON reading and writing of the simulated device configuration.
#include "sim/simdeviceconfig.h"

#include <QJsonValue>

namespace {

// A number given as a JSON number or as a decimal / 0x-hex string.
bool readNumber(const QJsonObject &o, const char *key, qint64 *out, QString *error)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return true;
    if (v.isDouble()) {
        *out = qint64(v.toDouble());
        return true;
    }
    if (v.isString()) {
        bool ok = false;
        const qint64 n = v.toString().trimmed().toLongLong(&ok, 0);
        if (ok) {
            *out = n;
            return true;
        }
    }
    if (error)
        *error = QStringLiteral("\"%1\" must be a number").arg(QLatin1String(key));
    return false;
}

bool readDouble(const QJsonObject &o, const char *key, double *out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isDouble())
        *out = v.toDouble();
    else if (v.isString())
        *out = v.toString().toDouble();
    return true;
}

void readBool(const QJsonObject &o, const char *key, bool *out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isBool())
        *out = v.toBool();
}

template<typename T> bool readInt(const QJsonObject &o, const char *key, T *out, QString *error)
{
    qint64 n = qint64(*out);
    if (!readNumber(o, key, &n, error))
        return false;
    *out = T(n);
    return true;
}

QString hex(quint32 v)
{
    return QStringLiteral("0x%1").arg(v, 0, 16);
}

} // namespace

QJsonObject SimTiming::toJson() const
{
    return QJsonObject { { "scale", scale },
                         { "pageSize", pageSize },
                         { "erasePageMs", erasePageMs },
                         { "hidBlockMs", hidBlockMs },
                         { "uartBlockMs", uartBlockMs },
                         { "bulkBlockMs", bulkBlockMs },
                         { "storageEraseMs", storageEraseMs },
                         { "pickupMs", pickupMs } };
}

SimTiming SimTiming::fromJson(const QJsonObject &o)
{
    SimTiming t;
    readDouble(o, "scale", &t.scale);
    double page = t.pageSize;
    readDouble(o, "pageSize", &page);
    t.pageSize = page >= 1 ? int(page) : 1024;
    readDouble(o, "erasePageMs", &t.erasePageMs);
    readDouble(o, "hidBlockMs", &t.hidBlockMs);
    readDouble(o, "uartBlockMs", &t.uartBlockMs);
    readDouble(o, "bulkBlockMs", &t.bulkBlockMs);
    readDouble(o, "storageEraseMs", &t.storageEraseMs);
    readDouble(o, "pickupMs", &t.pickupMs);
    if (t.pickupMs < 0)
        t.pickupMs = 0;
    if (t.scale < 0)
        t.scale = 0;
    return t;
}

QJsonObject SimFaults::toJson() const
{
    return QJsonObject { { "eraseErrorAt", eraseErrorAt },
                         { "eraseErrorCode", int(eraseErrorCode) },
                         { "blockErrorAt", blockErrorAt },
                         { "blockErrorCode", int(blockErrorCode) },
                         { "statusFailAt", statusFailAt },
                         { "statusFailCount", statusFailCount },
                         { "statusLength", statusLength },
                         { "statusFailsWhileBusy", statusFailsWhileBusy },
                         { "infoFails", infoFails },
                         { "identifyFails", identifyFails },
                         { "identifyReply",
                           identifyReplySet ? QString::fromLatin1(identifyReply.toHex())
                                            : QString() },
                         { "replyFromAddress", replyFromAddress },
                         { "bulkFailAt", bulkFailAt },
                         { "bulkFailTimeout", bulkFailTimeout },
                         { "disappearAfterBlocks", disappearAfterBlocks },
                         { "stayBusy", stayBusy },
                         { "stayBusyAtBlock", stayBusyAtBlock },
                         { "writeOffsetSkew", writeOffsetSkew },
                         { "refuseHidrawOpen", refuseHidrawOpen },
                         { "refuseUsbOpen", refuseUsbOpen },
                         { "refuseTtyOpen", refuseTtyOpen } };
}

SimFaults SimFaults::fromJson(const QJsonObject &o)
{
    SimFaults f;
    QString ignored;
    readInt(o, "eraseErrorAt", &f.eraseErrorAt, &ignored);
    readInt(o, "eraseErrorCode", &f.eraseErrorCode, &ignored);
    readInt(o, "blockErrorAt", &f.blockErrorAt, &ignored);
    readInt(o, "blockErrorCode", &f.blockErrorCode, &ignored);
    readInt(o, "statusFailAt", &f.statusFailAt, &ignored);
    readInt(o, "statusFailCount", &f.statusFailCount, &ignored);
    readInt(o, "statusLength", &f.statusLength, &ignored);
    readBool(o, "statusFailsWhileBusy", &f.statusFailsWhileBusy);
    readBool(o, "infoFails", &f.infoFails);
    readBool(o, "identifyFails", &f.identifyFails);
    const QString reply = o.value(QLatin1String("identifyReply")).toString();
    if (!reply.isEmpty()) {
        f.identifyReply = QByteArray::fromHex(reply.toLatin1());
        f.identifyReplySet = true;
    }
    readInt(o, "replyFromAddress", &f.replyFromAddress, &ignored);
    readInt(o, "bulkFailAt", &f.bulkFailAt, &ignored);
    readBool(o, "bulkFailTimeout", &f.bulkFailTimeout);
    readInt(o, "disappearAfterBlocks", &f.disappearAfterBlocks, &ignored);
    readBool(o, "stayBusy", &f.stayBusy);
    readInt(o, "stayBusyAtBlock", &f.stayBusyAtBlock, &ignored);
    readInt(o, "writeOffsetSkew", &f.writeOffsetSkew, &ignored);
    readBool(o, "refuseHidrawOpen", &f.refuseHidrawOpen);
    readBool(o, "refuseUsbOpen", &f.refuseUsbOpen);
    readBool(o, "refuseTtyOpen", &f.refuseTtyOpen);
    return f;
}

quint16 simids::productIdFor(const QString &product)
{
    if (product == QLatin1String("WDG DFU") || product == QLatin1String("IO DFU"))
        return ProductWdg;
    if (product == QLatin1String("UPY DFU") || product == QLatin1String("UPY WDFU")
        || product == QLatin1String("DFU HID Interface"))
        return ProductUpy;
    return ProductSpare;
}

QJsonObject SimDeviceConfig::toJson() const
{
    return QJsonObject { { "name", name },
                         { "info", info },
                         { "hardwareId", hex(hardwareId) },
                         { "space", double(space) },
                         { "serial", serial },
                         { "vid", hex(vendorId) },
                         { "pid", hex(effectiveProductId()) },
                         { "manufacturer", manufacturer },
                         { "product", product },
                         { "address", int(address) },
                         { "bulk", bulk },
                         { "bulkMaxPacket", int(bulkMaxPacket) },
                         { "timing", timing.toJson() },
                         { "faults", faults.toJson() } };
}

bool SimDeviceConfig::fromJson(const QJsonObject &o, SimDeviceConfig *out, QString *error)
{
    SimDeviceConfig c = *out;
    auto str = [&o](const char *key, QString *field) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isString())
            *field = v.toString();
    };
    str("name", &c.name);
    str("info", &c.info);
    str("serial", &c.serial);
    str("manufacturer", &c.manufacturer);
    str("product", &c.product);

    qint64 n = c.hardwareId;
    if (!readNumber(o, "hardwareId", &n, error))
        return false;
    c.hardwareId = quint32(n);
    n = c.space;
    if (!readNumber(o, "space", &n, error))
        return false;
    if (n <= 0 || n > 64 * 1024 * 1024) {
        if (error)
            *error = QStringLiteral("\"space\" must be between 1 and 64 MiB");
        return false;
    }
    c.space = quint32(n);
    n = c.vendorId;
    if (!readNumber(o, "vid", &n, error))
        return false;
    c.vendorId = quint16(n);
    n = c.productId;
    if (!readNumber(o, "pid", &n, error))
        return false;
    c.productId = quint16(n);
    n = c.address;
    if (!readNumber(o, "address", &n, error))
        return false;
    if (n < 0 || n > 254) {
        if (error)
            *error = QStringLiteral("\"address\" must be between 0 and 254");
        return false;
    }
    c.address = quint8(n);
    readBool(o, "bulk", &c.bulk);
    n = c.bulkMaxPacket;
    if (!readNumber(o, "bulkMaxPacket", &n, error))
        return false;
    c.bulkMaxPacket = quint16(n);
    const QString initial = o.value(QLatin1String("initialMemory")).toString();
    if (!initial.isEmpty())
        c.initialMemory = QByteArray::fromHex(initial.toLatin1());
    if (o.value(QLatin1String("timing")).isObject()) {
        QJsonObject t = c.timing.toJson();
        const QJsonObject given = o.value(QLatin1String("timing")).toObject();
        for (auto it = given.begin(); it != given.end(); ++it)
            t.insert(it.key(), it.value());
        c.timing = SimTiming::fromJson(t);
    }
    if (o.value(QLatin1String("faults")).isObject())
        c.faults = SimFaults::fromJson(o.value(QLatin1String("faults")).toObject());
    *out = c;
    return true;
}
