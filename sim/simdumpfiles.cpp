// The memory and message-log files of the device runners (see simdumpfiles.h).
#include "sim/simdumpfiles.h"

#include <QFile>

namespace {

QString safeName(const QString &s)
{
    QString out;
    for (const QChar c : s)
        out += (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_'))
            ? c
            : QLatin1Char('_');
    return out;
}

const char *transportName(SimTransport t)
{
    switch (t) {
    case SimTransport::Hid:
        return "hid";
    case SimTransport::Uart:
        return "uart";
    case SimTransport::Bulk:
        break;
    }
    return "bulk";
}

const char *yesNo(bool b)
{
    return b ? "yes" : "no";
}

} // namespace

QString SimDumpFiles::usbBaseName(int index, const QString &serial)
{
    return QStringLiteral("usb%1-%2")
        .arg(index)
        .arg(safeName(serial.isEmpty() ? QStringLiteral("noserial") : serial));
}

QString SimDumpFiles::serialBaseName(const QString &port, int address)
{
    return QStringLiteral("%1-addr%2").arg(port).arg(address);
}

QByteArray SimDumpFiles::logText(const BootloaderModel &m, const QStringList &notes)
{
    QByteArray text;
    for (const SimMessage &msg : m.log()) {
        text += QByteArray::number(msg.atMs) + ' ' + transportName(msg.transport) + ' '
            + msg.toString().toUtf8() + " error=" + QByteArray::number(msg.errorAfter) + '\n';
    }
    for (const QString &note : notes)
        text += "# " + note.toUtf8() + '\n';
    text += "# erases=" + QByteArray::number(m.eraseCount())
        + " storageErases=" + QByteArray::number(m.storageEraseCount())
        + " blocks=" + QByteArray::number(m.blockCount())
        + " firstBlockLast=" + yesNo(m.firstBlockWrittenLast()) + " launched=" + yesNo(m.launched())
        + " restarted=" + yesNo(m.restarted()) + " systemDfu=" + yesNo(m.switchedToSystemDfu())
        + " busyViolations=" + QByteArray::number(m.busyViolationCount()) + '\n';
    return text;
}

bool SimDumpFiles::write(const QDir &dir, const QString &base, const BootloaderModel &m,
                         QString *error, const QStringList &notes)
{
    const QByteArray memory = m.memory();
    QFile bin(dir.filePath(base + QStringLiteral(".bin")));
    if (!bin.open(QIODevice::WriteOnly) || bin.write(memory) != memory.size()) {
        *error = bin.fileName() + QStringLiteral(": ") + bin.errorString();
        return false;
    }
    QFile log(dir.filePath(base + QStringLiteral(".log")));
    const QByteArray text = logText(m, notes);
    if (!log.open(QIODevice::WriteOnly | QIODevice::Text) || log.write(text) != text.size()) {
        *error = log.fileName() + QStringLiteral(": ") + log.errorString();
        return false;
    }
    return true;
}
