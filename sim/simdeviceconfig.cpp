// JSON reading and writing of the simulated device configuration.
#include "sim/simdeviceconfig.h"

#include <QJsonValue>
#include <QStringList>

namespace {

// A number given as a JSON number or as a decimal / 0x-hex string.
bool readNumber(const QJsonObject &o, const char *key, qint64 *out, QString *error)
{
    // The caller loads *out with its current value first, so an absent or null key succeeds and
    // leaves that value in place.
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return true;
    // A fraction is cut off towards zero, so 5.9 is read as 5.
    if (v.isDouble()) {
        *out = qint64(v.toDouble());
        return true;
    }
    if (v.isString()) {
        bool ok = false;
        // Base 0 lets the prefix choose the base: "0x1f" and "31" both give 31, while a leading
        // zero means octal, so "010" gives 8. A text that does not parse falls through to the
        // error below.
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

// Reads a floating-point member and always returns true. A missing key or a value of another kind
// leaves *out alone, while a string that is not a decimal number stores 0.
bool readDouble(const QJsonObject &o, const char *key, double *out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isDouble())
        *out = v.toDouble();
    else if (v.isString())
        *out = v.toString().toDouble();
    return true;
}

// Takes a real JSON boolean only; for the text "true" or the number 1, *out keeps its value.
void readBool(const QJsonObject &o, const char *key, bool *out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isBool())
        *out = v.toBool();
}

// Runs readNumber on a 64-bit copy and narrows the result to the field's own type. When reading
// fails the field is not touched, so it keeps the default it was built with.
template<typename T> bool readInt(const QJsonObject &o, const char *key, T *out, QString *error)
{
    qint64 n = qint64(*out);
    if (!readNumber(o, key, &n, error))
        return false;
    *out = T(n);
    return true;
}

// The 0x prefix is what makes readNumber take the text as hexadecimal again: 255 is written as
// "0xff" and read back as 255.
QString hex(quint32 v)
{
    return QStringLiteral("0x%1").arg(v, 0, 16);
}

const QStringList ShortFormTypes { QStringLiteral("hid"), QStringLiteral("bulk"),
                                   QStringLiteral("serial"), QStringLiteral("rawserial") };

// The keys of the JSON description that a default config writes, with the
// kind of value each takes; initialMemory and port are the only ones it does
// not write.
QJsonObject topLevelDefaults()
{
    // Only the kind of each value matters to shortValue, not the value itself. hardwareId, vid and
    // pid are strings here, so their text passes shortValue unchecked and readNumber judges it
    // later in fromJson. "type" is not among the keys, so a short form cannot set it as a pair.
    QJsonObject o = SimDeviceConfig().toJson();
    // The nested objects go because the short form reaches their members by the prefixes "timing."
    // and "faults."; a bare "timing=..." is thus an unknown key.
    o.remove(QStringLiteral("timing"));
    o.remove(QStringLiteral("faults"));
    o.insert(QStringLiteral("initialMemory"), QString());
    o.insert(QStringLiteral("port"), QStringLiteral("ttyUSB0"));
    return o;
}

// One short-form value as the kind of JSON value its default has. Numbers
// stay text for the readers above (they take 0x-hex), but must be numbers.
bool shortValue(const QString &key, const QString &text, const QJsonValue &kind, QJsonValue *out,
                QString *error)
{
    // The comparison is exact and the value comes untrimmed, so "True" or " true" is refused.
    if (kind.isBool()) {
        if (text != QLatin1String("true") && text != QLatin1String("false")) {
            *error = QStringLiteral("%1 must be true or false, not \"%2\"").arg(key, text);
            return false;
        }
        *out = text == QLatin1String("true");
        return true;
    }
    if (kind.isDouble()) {
        // The double parse accepts fractions but no 0x prefix, so a failure gets a second try as
        // an integer with base 0. That second call only sets ok; its result is not kept. Timing
        // values are then stored as JSON numbers for readDouble, all others as the original text
        // for readNumber.
        bool ok = false;
        const double d = text.trimmed().toDouble(&ok);
        if (!ok)
            text.trimmed().toLongLong(&ok, 0);
        if (!ok) {
            *error = QStringLiteral("%1 must be a number, not \"%2\"").arg(key, text);
            return false;
        }
        *out = key.startsWith(QLatin1String("timing.")) ? QJsonValue(d) : QJsonValue(text);
        return true;
    }
    *out = text;
    return true;
}

// A value of a JSON description as the short form writes it.
QString shortText(const QJsonValue &v)
{
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // Fifteen significant digits keep whole numbers below 1e15 free of an exponent, which
    // readNumber could not parse: 67108864 stays "67108864". A value such as 0.1 prints as "0.1"
    // and not with its binary rounding tail.
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', 15);
    return v.toString();
}

// KEY=VALUE for the members of o that differ from those of defaults.
void appendChanged(const QJsonObject &o, const QJsonObject &defaults, const QString &prefix,
                   QStringList *pairs)
{
    // A member that defaults lacks compares as undefined and is therefore written as changed.
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (defaults.value(it.key()) != it.value())
            *pairs << prefix + it.key() + QLatin1Char('=') + shortText(it.value());
    }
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
                         { "pickupMs", pickupMs },
                         { "eraseLagMs", eraseLagMs } };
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
    readDouble(o, "eraseLagMs", &t.eraseLagMs);
    if (t.eraseLagMs < 0)
        t.eraseLagMs = 0;
    if (t.scale < 0)
        t.scale = 0;
    return t;
}

// The short form takes its list of fault keys and their kinds from this object too, so the key
// names must match those read in fromJson.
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

// Never fails: messages go into a string that is thrown away, and a number that cannot be read
// leaves its fault at the default. It starts from a fresh SimFaults, so nothing of an earlier
// fault set survives.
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
    // toJson writes an empty text when no reply is set, so an empty or missing one must not switch
    // identifyReplySet on.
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

// The match is exact and case-sensitive; every other product name, an empty one included, gets
// ProductSpare.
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
                         { "strictLanguage", strictLanguage },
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
    readBool(o, "strictLanguage", &c.strictLanguage);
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

// Turns TYPE or TYPE:KEY=VALUE,... into the JSON that fromJson reads. For example
// "hid:address=5,timing.scale=0" gives type "hid", address "5" (still text) and a timing object
// with scale 0. Failures are written to error unconditionally, so it must not be null; *out
// changes only on success.
bool SimDeviceConfig::shortFormToJson(const QString &text, QJsonObject *out, QString *error)
{
    // Only the first colon separates the type, so values may contain colons.
    const int colon = text.indexOf(QLatin1Char(':'));
    const QString type = (colon < 0 ? text : text.left(colon)).trimmed();
    if (!ShortFormTypes.contains(type)) {
        *error = QStringLiteral("unknown type \"%1\" (%2)")
                     .arg(type, ShortFormTypes.join(QStringLiteral(", ")));
        return false;
    }
    const QJsonObject topKinds = topLevelDefaults();
    const QJsonObject timingKinds = SimTiming().toJson();
    const QJsonObject faultKinds = SimFaults().toJson();
    QJsonObject o { { "type", type } };
    QJsonObject timing, faults;
    // Empty parts are dropped, so "hid:" and a trailing comma are accepted. There is no escape for
    // a comma, so no value can contain one.
    const QStringList pairs = colon < 0
        ? QStringList()
        : text.mid(colon + 1).split(QLatin1Char(','), Qt::SkipEmptyParts);
    QStringList seen;
    for (const QString &pair : pairs) {
        // The first equals sign splits the pair, and later ones belong to the value. Without one,
        // left(-1) gives the whole text, and the check below then refuses the pair.
        const int eq = pair.indexOf(QLatin1Char('='));
        const QString key = pair.left(eq).trimmed();
        if (eq < 0 || key.isEmpty()) {
            *error = QStringLiteral("\"%1\" is not KEY=VALUE").arg(pair);
            return false;
        }
        if (seen.contains(key)) {
            *error = QStringLiteral("%1 is given twice").arg(key);
            return false;
        }
        // The key is remembered with its prefix, so a name inside timing or faults never clashes
        // with the same name at the top level.
        seen << key;
        const bool isTiming = key.startsWith(QLatin1String("timing."));
        const bool isFault = key.startsWith(QLatin1String("faults."));
        // Both prefixes are seven characters long, so one cut serves for either.
        const QString name = isTiming || isFault ? key.mid(7) : key;
        const QJsonObject &kinds = isTiming ? timingKinds : (isFault ? faultKinds : topKinds);
        if (!kinds.contains(name)) {
            *error = QStringLiteral("unknown key %1").arg(key);
            return false;
        }
        QJsonValue value;
        if (!shortValue(key, pair.mid(eq + 1), kinds.value(name), &value, error))
            return false;
        (isTiming ? timing : (isFault ? faults : o)).insert(name, value);
    }
    // Empty objects are left out. An empty faults object would make fromJson reset every fault of
    // the config it is applied to.
    if (!timing.isEmpty())
        o.insert(QStringLiteral("timing"), timing);
    if (!faults.isEmpty())
        o.insert(QStringLiteral("faults"), faults);
    // The config's own checks (numbers, ranges) with the same words as for a
    // JSON description.
    SimDeviceConfig probe;
    if (!fromJson(o, &probe, error))
        return false;
    *out = o;
    return true;
}

// Applies a short form on top of *out. The text is checked against a default config first, inside
// shortFormToJson, and then read again over a copy of *out, which is stored only if both succeed.
bool SimDeviceConfig::fromShortForm(const QString &text, SimDeviceConfig *out, QString *error)
{
    QJsonObject o;
    if (!shortFormToJson(text, &o, error))
        return false;
    SimDeviceConfig c = *out;
    if (!fromJson(o, &c, error))
        return false;
    // Done after fromJson so that the type wins over the key: "bulk:bulk=false" still gives a bulk
    // device.
    if (o.value(QLatin1String("type")).toString() == QLatin1String("bulk"))
        c.bulk = true;
    *out = c;
    return true;
}

// Writes the config as the type plus whatever differs from a default config, in the form that
// fromShortForm reads. A config without differences gives the bare type.
QString SimDeviceConfig::toShortForm(const QString &type) const
{
    const QString kind
        = !type.isEmpty() ? type : (bulk ? QStringLiteral("bulk") : QStringLiteral("hid"));
    const SimDeviceConfig defaults;
    QJsonObject mine = toJson();
    QJsonObject theirs = defaults.toJson();
    // The product id follows from the product unless it was set.
    if (!productId) {
        // Without this, a changed product name alone would also write its derived pid, and reading
        // that back would fix the id.
        mine.remove(QStringLiteral("pid"));
        theirs.remove(QStringLiteral("pid"));
    }
    // The type already says bulk, so the member is set to its default and appendChanged finds
    // nothing to write.
    if (kind == QLatin1String("bulk"))
        mine.insert(QStringLiteral("bulk"), defaults.bulk);
    // Taken out of the object so that the top-level pass does not see them; shortText has no text
    // for a nested object. They get passes of their own with their prefixes.
    const QJsonObject timingJson = mine.take(QStringLiteral("timing")).toObject();
    const QJsonObject faultsJson = mine.take(QStringLiteral("faults")).toObject();
    QStringList pairs;
    appendChanged(mine, theirs, QString(), &pairs);
    if (!initialMemory.isEmpty())
        pairs << QStringLiteral("initialMemory=") + QString::fromLatin1(initialMemory.toHex());
    appendChanged(timingJson, theirs.value(QLatin1String("timing")).toObject(),
                  QStringLiteral("timing."), &pairs);
    appendChanged(faultsJson, theirs.value(QLatin1String("faults")).toObject(),
                  QStringLiteral("faults."), &pairs);
    // A value such as the name "A,B" would be split into two pairs on reading. The empty result
    // tells the caller that this config has no short form.
    for (const QString &pair : qAsConst(pairs)) {
        if (pair.contains(QLatin1Char(',')))
            return QString();
    }
    return pairs.isEmpty() ? kind : kind + QLatin1Char(':') + pairs.join(QLatin1Char(','));
}
