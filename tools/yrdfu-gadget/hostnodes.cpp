// Finding a gadget's host side in sysfs (see hostnodes.h).
#include "hostnodes.h"

#include "sysfsfile.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

QString HostDevice::usbNode() const
{
    return QStringLiteral("/dev/bus/usb/%1/%2")
        .arg(busnum, 3, 10, QLatin1Char('0'))
        .arg(devnum, 3, 10, QLatin1Char('0'));
}

HostNodes::HostNodes(const QString &sysRoot, const QString &devRoot)
    : m_sysRoot(sysRoot)
    , m_devRoot(devRoot)
{ }

namespace {

// Natural order, so that hidraw10 follows hidraw9: runs of digits compare
// by their value. (QCollator's numeric mode needs ICU, which the C locale of
// a bare machine does not use.)
bool naturalLess(const QString &a, const QString &b)
{
    int i = 0;
    int j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            int ei = i;
            int ej = j;
            while (ei < a.size() && a.at(ei).isDigit())
                ++ei;
            while (ej < b.size() && b.at(ej).isDigit())
                ++ej;
            const qulonglong x = a.mid(i, ei - i).toULongLong();
            const qulonglong y = b.mid(j, ej - j).toULongLong();
            if (x != y)
                return x < y;
            i = ei;
            j = ej;
        } else {
            if (a.at(i) != b.at(j))
                return a.at(i) < b.at(j);
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j;
}

QStringList sortedEntries(const QDir &dir, const QString &pattern)
{
    const QRegularExpression re(QRegularExpression::anchoredPattern(pattern));
    QStringList out;
    for (const QString &name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        if (re.match(name).hasMatch())
            out.append(name);
    }
    std::sort(out.begin(), out.end(), naturalLess);
    return out;
}

} // namespace

bool HostNodes::find(const QString &udc, HostDevice *out) const
{
    static const QRegularExpression dummy(QStringLiteral("^dummy_udc\\.(\\d+)$"));
    const QRegularExpressionMatch m = dummy.match(udc);
    if (!m.hasMatch())
        return false;
    const QDir hcd(m_sysRoot + QStringLiteral("/devices/platform/dummy_hcd.") + m.captured(1));
    for (const QString &hub : sortedEntries(hcd, QStringLiteral("usb\\d+"))) {
        const QDir hubDir(hcd.filePath(hub));
        for (const QString &name : sortedEntries(hubDir, QStringLiteral("\\d+-[\\d.]+"))) {
            const QDir dev(hubDir.filePath(name));
            bool okBus = false;
            bool okDev = false;
            HostDevice d;
            d.sysPath = dev.absolutePath();
            d.busnum = SysfsFile::read(dev.filePath(QStringLiteral("busnum"))).toInt(&okBus);
            d.devnum = SysfsFile::read(dev.filePath(QStringLiteral("devnum"))).toInt(&okDev);
            if (!okBus || !okDev)
                continue; // still being set up
            d.speed = QString::fromUtf8(SysfsFile::read(dev.filePath(QStringLiteral("speed"))));
            const QStringList interfaces = sortedEntries(
                dev, QRegularExpression::escape(name) + QStringLiteral(":\\d+\\.\\d+"));
            d.interfaceCount = int(interfaces.size());
            for (const QString &itf : interfaces) {
                const QDir itfDir(dev.filePath(itf));
                const QString hidPattern
                    = QStringLiteral("[0-9A-F]{4}:[0-9A-F]{4}:[0-9A-F]{4}\\.[0-9A-F]+");
                for (const QString &hid : sortedEntries(itfDir, hidPattern)) {
                    const QDir raw(itfDir.filePath(hid + QStringLiteral("/hidraw")));
                    d.hidraw += sortedEntries(raw, QStringLiteral("hidraw\\d+"));
                }
                const QDir tty(itfDir.filePath(QStringLiteral("tty")));
                d.ttys += sortedEntries(tty, QStringLiteral("ttyACM\\d+"));
            }
            *out = d;
            return true;
        }
    }
    return false;
}

bool HostNodes::nodeExists(const QString &node) const
{
    if (node.startsWith(QLatin1String("/dev/")))
        return QFileInfo::exists(m_devRoot + node.mid(4));
    return QFileInfo::exists(m_devRoot + QLatin1Char('/') + node);
}

QStringList HostNodes::controllers() const
{
    return sortedEntries(QDir(udcClass()), QStringLiteral(".+"));
}
