// The umockdev testbed that publishes the simulated devices.
#include "sim/simtestbed.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <cstdio>
#pragma push_macro("signals")
#undef signals
#include <umockdev.h>
#pragma pop_macro("signals")

SimTestbed::SimTestbed()
{
    m_bed = umockdev_testbed_new();
}

SimTestbed::~SimTestbed()
{
    // Bus threads first (they use the pseudo-terminals), then umockdev (its
    // worker thread calls into the devices' handlers), then the devices.
    for (auto &bus : m_serial)
        bus->stop();
    if (m_bed)
        g_object_unref(m_bed);
    m_bed = nullptr;
    m_serial.clear();
    m_usb.clear();
}

bool SimTestbed::underPreload()
{
    // umockdev_in_mock_environment() only tells whether a testbed exists
    // (UMOCKDEV_DIR); the preload itself is known by LD_PRELOAD.
    return qEnvironmentVariable("LD_PRELOAD").contains(QLatin1String("libumockdev-preload"));
}

QString SimTestbed::rootDir() const
{
    gchar *dir = umockdev_testbed_get_root_dir(m_bed);
    const QString s = QString::fromLocal8Bit(dir);
    g_free(dir);
    return s;
}

SimHidDevice *SimTestbed::addUsbDevice(const SimDeviceConfig &config)
{
    m_usb.push_back(std::make_unique<SimHidDevice>(config, int(m_usb.size())));
    return m_usb.back().get();
}

SimSerialBus *SimTestbed::addSerialBus(const QList<SimDeviceConfig> &devices,
                                       const SimSerialPortInfo &port)
{
    m_serial.push_back(std::make_unique<SimSerialBus>(port, devices, false, int(m_serial.size())));
    return m_serial.back().get();
}

SimSerialBus *SimTestbed::addRawSerial(const SimSerialPortInfo &port)
{
    m_serial.push_back(
        std::make_unique<SimSerialBus>(port, QList<SimDeviceConfig>(), true, int(m_serial.size())));
    return m_serial.back().get();
}

bool SimTestbed::start(QString *error)
{
    auto add = [&](const QString &text) -> bool {
        GError *e = nullptr;
        const bool ok = umockdev_testbed_add_from_string(m_bed, text.toUtf8().constData(), &e);
        if (!ok) {
            if (error)
                *error = QStringLiteral("umockdev refused a device: %1")
                             .arg(QString::fromUtf8(e ? e->message : "?"));
            g_clear_error(&e);
        }
        return ok;
    };
    if (!underPreload()) {
        if (error)
            *error = QStringLiteral("not running under the umockdev preload");
        return false;
    }
    for (; m_usbStarted < m_usb.size(); ++m_usbStarted) {
        SimHidDevice *d = m_usb[m_usbStarted].get();
        const int i = int(m_usbStarted);
        if (!add(d->sysfsDescription(1, i + 2, i)))
            return false;
        d->attach(this);
    }
    for (; m_serialStarted < m_serial.size(); ++m_serialStarted) {
        SimSerialBus *b = m_serial[m_serialStarted].get();
        if (!add(b->sysfsDescription(int(m_serialStarted))))
            return false;
        b->attach(this);
    }
    return true;
}

bool SimTestbed::addFromJson(const QByteArray &json, QString *error)
{
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &pe);
    if (doc.isNull()) {
        if (error)
            *error = QStringLiteral("device description: %1").arg(pe.errorString());
        return false;
    }
    QJsonArray list;
    QJsonObject defaultTiming;
    if (doc.isArray()) {
        list = doc.array();
    } else {
        list = doc.object().value(QLatin1String("devices")).toArray();
        defaultTiming = doc.object().value(QLatin1String("timing")).toObject();
    }

    QList<SimDeviceConfig> usb;
    QList<bool> usbBulk;
    QMap<QString, QList<SimDeviceConfig>> buses;
    QStringList busOrder;
    QStringList rawPorts;
    int serialNo = int(m_usb.size());
    for (int i = 0; i < list.size(); ++i) {
        if (!list.at(i).isObject()) {
            if (error)
                *error = QStringLiteral("device %1: not an object").arg(i + 1);
            return false;
        }
        QJsonObject o = list.at(i).toObject();
        if (!defaultTiming.isEmpty() && !o.contains(QLatin1String("timing")))
            o.insert(QStringLiteral("timing"), defaultTiming);
        const QString type = o.value(QLatin1String("type")).toString(QStringLiteral("hid"));
        SimDeviceConfig c;
        c.serial = QStringLiteral("SIM%1").arg(++serialNo, 4, 10, QLatin1Char('0'));
        QString why;
        if (!SimDeviceConfig::fromJson(o, &c, &why)) {
            if (error)
                *error = QStringLiteral("device %1: %2").arg(i + 1).arg(why);
            return false;
        }
        const QString port = o.value(QLatin1String("port")).toString(QStringLiteral("ttyUSB0"));
        if (type == QLatin1String("hid") || type == QLatin1String("bulk")) {
            if (type == QLatin1String("bulk"))
                c.bulk = true;
            usb.append(c);
        } else if (type == QLatin1String("serial")) {
            QList<SimDeviceConfig> &bus = buses[port];
            for (const SimDeviceConfig &other : qAsConst(bus)) {
                if (other.address == c.address) {
                    if (error)
                        *error = QStringLiteral("device %1: address %2 is taken on %3")
                                     .arg(i + 1)
                                     .arg(c.address)
                                     .arg(port);
                    return false;
                }
            }
            if (!busOrder.contains(port))
                busOrder.append(port);
            bus.append(c);
        } else if (type == QLatin1String("rawserial")) {
            rawPorts.append(port);
        } else {
            if (error)
                *error = QStringLiteral("device %1: unknown type \"%2\"").arg(i + 1).arg(type);
            return false;
        }
    }
    for (const QString &p : qAsConst(rawPorts)) {
        if (busOrder.contains(p)) {
            if (error)
                *error = QStringLiteral("%1 is used both raw and with devices").arg(p);
            return false;
        }
    }
    for (const SimDeviceConfig &c : qAsConst(usb))
        addUsbDevice(c);
    for (const QString &p : qAsConst(busOrder)) {
        SimSerialPortInfo info;
        info.port = p;
        info.serial = QStringLiteral("FT%1").arg(m_serial.size() + 1, 6, 10, QLatin1Char('0'));
        addSerialBus(buses.value(p), info);
    }
    for (const QString &p : qAsConst(rawPorts)) {
        SimSerialPortInfo info;
        info.port = p;
        info.serial = QStringLiteral("FT%1").arg(m_serial.size() + 1, 6, 10, QLatin1Char('0'));
        addRawSerial(info);
    }
    return true;
}
