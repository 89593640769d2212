// Reading a description of simulated devices (see simdeviceset.h).
#include "sim/simdeviceset.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>

bool SimDeviceSet::read(const QByteArray &json, QString *error, int serialsUsed)
{
    auto failWith = [error](const QString &message) {
        if (error)
            *error = message;
        return false;
    };
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &pe);
    if (doc.isNull())
        return failWith(QStringLiteral("device description: %1").arg(pe.errorString()));
    QJsonArray list;
    QJsonObject defaultTiming;
    if (doc.isArray()) {
        list = doc.array();
    } else {
        list = doc.object().value(QLatin1String("devices")).toArray();
        defaultTiming = doc.object().value(QLatin1String("timing")).toObject();
    }

    SimDeviceSet set;
    QMap<QString, int> busOf; // port -> index in set.lines
    QList<SimSerialLine> raw;
    int serialNo = serialsUsed;
    for (int i = 0; i < list.size(); ++i) {
        if (!list.at(i).isObject())
            return failWith(QStringLiteral("device %1: not an object").arg(i + 1));
        QJsonObject o = list.at(i).toObject();
        if (!defaultTiming.isEmpty() && !o.contains(QLatin1String("timing")))
            o.insert(QStringLiteral("timing"), defaultTiming);
        const QString type = o.value(QLatin1String("type")).toString(QStringLiteral("hid"));
        SimDeviceConfig c;
        c.serial = QStringLiteral("SIM%1").arg(++serialNo, 4, 10, QLatin1Char('0'));
        QString why;
        if (!SimDeviceConfig::fromJson(o, &c, &why))
            return failWith(QStringLiteral("device %1: %2").arg(i + 1).arg(why));
        const QString port = o.value(QLatin1String("port")).toString(QStringLiteral("ttyUSB0"));
        if (type == QLatin1String("hid") || type == QLatin1String("bulk")) {
            if (type == QLatin1String("bulk"))
                c.bulk = true;
            set.usb.append(c);
            set.usbPositions.append(i);
        } else if (type == QLatin1String("serial")) {
            if (!busOf.contains(port)) {
                busOf.insert(port, set.lines.size());
                SimSerialLine line;
                line.port = port;
                set.lines.append(line);
            }
            SimSerialLine &bus = set.lines[busOf.value(port)];
            for (const SimDeviceConfig &other : qAsConst(bus.devices)) {
                if (other.address == c.address)
                    return failWith(QStringLiteral("device %1: address %2 is taken on %3")
                                        .arg(i + 1)
                                        .arg(c.address)
                                        .arg(port));
            }
            bus.devices.append(c);
            bus.positions.append(i);
        } else if (type == QLatin1String("rawserial")) {
            SimSerialLine line;
            line.port = port;
            line.raw = true;
            line.positions.append(i);
            line.refused = c.faults.refuseTtyOpen;
            raw.append(line);
        } else {
            return failWith(QStringLiteral("device %1: unknown type \"%2\"").arg(i + 1).arg(type));
        }
    }
    for (const SimSerialLine &r : qAsConst(raw)) {
        if (busOf.contains(r.port))
            return failWith(QStringLiteral("%1 is used both raw and with devices").arg(r.port));
    }
    set.lines.append(raw);
    set.count = int(list.size());
    *this = set;
    return true;
}

bool SimDeviceSet::fromOptions(const QString &devicesFile, const QStringList &deviceDescs,
                               double scale, QJsonObject *description, QString *error)
{
    QJsonArray devices;
    QJsonObject timing;
    if (!devicesFile.isEmpty()) {
        QFile f(devicesFile);
        if (!f.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("%1: %2").arg(devicesFile, f.errorString());
            return false;
        }
        QJsonParseError pe;
        const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &pe);
        if (doc.isNull()) {
            *error = QStringLiteral("%1: %2").arg(devicesFile, pe.errorString());
            return false;
        }
        if (doc.isArray()) {
            devices = doc.array();
        } else {
            devices = doc.object().value(QLatin1String("devices")).toArray();
            timing = doc.object().value(QLatin1String("timing")).toObject();
        }
    }
    for (const QString &desc : deviceDescs) {
        QJsonObject o;
        QString why;
        if (desc.trimmed().startsWith(QLatin1Char('{'))) {
            const QJsonDocument doc = QJsonDocument::fromJson(desc.toUtf8());
            if (!doc.isObject()) {
                *error = QStringLiteral("--device %1: not a JSON object").arg(desc);
                return false;
            }
            o = doc.object();
        } else if (!SimDeviceConfig::shortFormToJson(desc, &o, &why)) {
            *error = QStringLiteral("--device %1: %2").arg(desc, why);
            return false;
        }
        devices.append(o);
    }
    if (scale >= 0)
        timing.insert(QStringLiteral("scale"), scale);
    if (devices.isEmpty()) {
        *error = QStringLiteral("no devices given (--devices or --device)");
        return false;
    }
    QJsonObject d { { "devices", devices } };
    if (!timing.isEmpty())
        d.insert(QStringLiteral("timing"), timing);
    *description = d;
    return true;
}
