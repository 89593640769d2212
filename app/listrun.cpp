// --list. See listrun.h.
#include "app/listrun.h"

#include <QCoreApplication>
#include <QSerialPortInfo>
#include <QStringList>

#include "catalogue/catalogue.h"
#include "dfu/engine/bulklink.h"
#include "dfu/engine/devicefinder.h"
#include "dfu/engine/flashjob.h"
#include "dfu/engine/outcome.h"
#include "dfu/engine/paneltexts.h"
#include "hid/hidproxydesktop.h"
#include "runplan/runplan.h"
#include "serial/serialdefaults.h"
#include "serial/uartcommunicator.h"

namespace {
QString listTitle()
{
    return QCoreApplication::translate("ListRun", "Device list");
}

bool isTransport(const CatalogueEntry &entry, const char *name)
{
    return Catalogue::transport(entry) == QLatin1String(name);
}
} // namespace

ListRun::ListRun(const HidDFUParams &params, EventWriter &writer, QObject *parent)
    : QObject(parent)
    , m_params(params)
    , m_writer(writer)
{ }

void ListRun::start()
{
    QMetaObject::invokeMethod(this, &ListRun::run, Qt::QueuedConnection);
}

QString ListRun::usbLine(const EventWriter::Device &d)
{
    QStringList parts;
    parts << (d.manufacturer.isEmpty() ? d.product : tr("%1 by %2").arg(d.product, d.manufacturer));
    parts << tr("serial %1").arg(d.serial.isEmpty() ? tr("(none)") : d.serial);
    if (!d.path.isEmpty())
        parts << d.path;
    parts << (d.transport == QLatin1String("bulk") ? tr("fast bulk path") : tr("HID reports"));
    if (!d.type.isEmpty())
        parts << tr("type %1").arg(d.type);
    return tr("USB device %1").arg(parts.join(QLatin1String(", ")));
}

QString ListRun::busLine(const EventWriter::Device &d)
{
    QString line
        = tr("RS485 device %1 at address %2 on %3").arg(d.product).arg(d.address).arg(d.path);
    if (!d.type.isEmpty())
        line += tr(", type %1").arg(d.type);
    return line;
}

void ListRun::run()
{
    if (!m_params.refusal.isEmpty()) {
        m_writer.message(EventWriter::Level::Error, listTitle(), m_params.refusal);
        end(dfu::NotStarted);
        return;
    }
    RunPlan plan(m_params);
    if (!plan.loadCatalogue()) {
        m_writer.message(EventWriter::Level::Error, listTitle(), plan.refusal());
        end(plan.status());
        return;
    }
    if (!plan.catalogueNotice().isEmpty())
        m_writer.message(EventWriter::Level::Warning, listTitle(), plan.catalogueNotice());
    QList<CatalogueEntry> entries = plan.entries();
    if (!m_params.type.isEmpty()) {
        QList<CatalogueEntry> kept;
        for (const CatalogueEntry &entry : qAsConst(entries))
            if (entry.key == m_params.type)
                kept << entry;
        if (kept.isEmpty()) {
            m_writer.message(EventWriter::Level::Error, listTitle(),
                             RunPlan::unknownTypeText(m_params.type));
            end(dfu::NotStarted);
            return;
        }
        entries = kept;
    }

    int found = listUsb(entries);
    listPorts();
    if (!m_params.device.isEmpty())
        found += scanBus(entries);
    if (found == 0) {
        m_writer.message(EventWriter::Level::Error, listTitle(),
                         m_params.device.isEmpty()
                             ? tr("No DFU capable device found; to scan an RS485 bus, give its "
                                  "serial port with --device")
                             : tr("No DFU capable device found"));
        end(dfu::NotStarted);
        return;
    }
    end(dfu::Succeeded);
}

int ListRun::listUsb(const QList<CatalogueEntry> &entries)
{
    // Patterns in catalogue order, each with the type it stands for; with
    // --product, that product alone, under the type whose list holds it.
    QList<QPair<QString, QString>> patterns;
    if (!m_params.product.isEmpty()) {
        QString type;
        for (const CatalogueEntry &entry : entries)
            if (isTransport(entry, "usb") && Catalogue::typeIds(entry).contains(m_params.product)) {
                type = entry.key;
                break;
            }
        patterns << qMakePair(m_params.product, type);
    } else {
        for (const CatalogueEntry &entry : entries) {
            if (!isTransport(entry, "usb"))
                continue;
            for (const QString &id : Catalogue::typeIds(entry))
                patterns << qMakePair(id, entry.key);
        }
    }
    if (patterns.isEmpty())
        return 0;

    QStringList ids;
    for (const auto &pattern : qAsConst(patterns))
        ids << pattern.first;
    DeviceFinder finder(ids, QString(), 0, -1);
    finder.setSerial(m_params.serial);
    HIDProxyDesktop proxy;
    QList<QStringList> matched;
    const QList<HidDeviceEntry> devices = finder.uniqueUsbDevices(proxy, &matched);
    // A device that matches several patterns is listed once, with every type
    // it matches.
    QStringList types; // index for index with devices
    for (const QStringList &products : qAsConst(matched)) {
        QStringList known;
        for (const auto &pattern : qAsConst(patterns))
            if (products.contains(pattern.first) && !pattern.second.isEmpty()
                && !known.contains(pattern.second))
                known << pattern.second;
        types << known.join(QLatin1Char(','));
    }

    for (int i = 0; i < devices.size(); ++i) {
        const HidDeviceEntry &entry = devices.at(i);
        EventWriter::Device d;
        d.product = entry.product;
        d.manufacturer = entry.manufacturer;
        d.serial = entry.serial;
        d.path = entry.path;
        d.type = types.at(i);
        d.transport = QStringLiteral("hid");
        // Whether the bulk interface is there is known only with the device
        // open: its descriptors are read, nothing is sent to the bootloader.
        if (proxy.setDevice(entry.name)) {
            if (BulkLink::available(&proxy))
                d.transport = QStringLiteral("bulk");
            proxy.close();
        } else if (!proxy.permissionDenied().isEmpty()) {
            m_writer.message(EventWriter::Level::Warning, listTitle(),
                             PanelTexts::searchEnd(FlashJob::SearchEnd::PermissionDenied,
                                                   proxy.permissionDenied(), false));
        }
        m_writer.device(d);
        m_writer.line(usbLine(d));
    }
    return devices.size();
}

void ListRun::listPorts()
{
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        EventWriter::Port port;
        port.name = info.portName();
        port.path = info.systemLocation();
        port.description = info.description();
        port.manufacturer = info.manufacturer();
        port.serial = info.serialNumber();
        if (info.hasVendorIdentifier() && info.hasProductIdentifier()) {
            port.vendorId = info.vendorIdentifier();
            port.productId = info.productIdentifier();
        }
        m_writer.port(port);
    }
}

int ListRun::scanBus(const QList<CatalogueEntry> &entries)
{
    // The type a device on a serial line belongs to: --type when it names
    // one, otherwise the catalogue's first serial-line type.
    QString type;
    for (const CatalogueEntry &entry : entries)
        if (isTransport(entry, "rs485")) {
            type = entry.key;
            break;
        }
    const quint32 baud = m_params.baud != 0 ? m_params.baud : SerialDefaults::Baud;
    const DeviceFinder finder(QStringList(), m_params.device, baud, m_params.address);
    UARTCommunicator uart;
    if (!finder.openLine(uart)) {
        const QString text = !uart.permissionDenied().isEmpty()
            ? PanelTexts::searchEnd(FlashJob::SearchEnd::PermissionDenied, uart.permissionDenied(),
                                    true)
            : PanelTexts::searchEnd(
                FlashJob::SearchEnd::PortUnavailable,
                QStringLiteral("%1: %2").arg(m_params.device, uart.port()->errorString()), true);
        m_writer.message(EventWriter::Level::Error, listTitle(), text);
        return 0;
    }
    const QList<UARTMessage> replies = finder.identify(uart);
    uart.close();
    QList<int> seen;
    for (const UARTMessage &reply : replies) {
        // A device that answered twice (a repeated reply) is one device.
        if (seen.contains(reply.address))
            continue;
        seen << reply.address;
        EventWriter::Device d;
        d.transport = QStringLiteral("uart");
        d.product = DeviceFinder::deviceName(reply);
        d.path = m_params.device;
        d.address = reply.address;
        d.type = type;
        m_writer.device(d);
        m_writer.line(busLine(d));
    }
    if (seen.isEmpty())
        m_writer.message(
            EventWriter::Level::Warning, listTitle(),
            PanelTexts::searchEnd(FlashJob::SearchEnd::NoDevice, m_params.device, true));
    return seen.size();
}

void ListRun::end(int status)
{
    m_status = status;
    QJsonObject extra;
    m_writer.result(status, QString(), extra);
    emit finished(status);
}
