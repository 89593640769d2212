// The journal's records as a table, their filter and their CSV text. See
// historymodel.h.
#include "mainwindow/historymodel.h"

#include "dfu/engine/outcome.h"
#include "runplan/eventwriter.h"
#include "widgets/plaintext.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QJsonValue>

namespace {
// The journal names outcomes as the run's final line does.
QString outcomeName(dfu::Outcome outcome)
{
    return EventWriter::outcomeName(outcome);
}

QString localTime(const QDateTime &time)
{
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                          : QString();
}

// A cell holds one line: the rest of a message would be cut off unseen.
QString oneLine(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

QString csvValue(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        // Every number of a record is an integer (ids, sizes, the status).
        return QString::number(qint64(value.toDouble()));
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default:
        return QString(); // NULL
    }
}
} // namespace

HistoryModel::HistoryModel(QObject *parent)
    : QAbstractTableModel(parent)
{ }

void HistoryModel::setRecords(const QList<FlashRecord> &records)
{
    beginResetModel();
    m_records = records;
    endResetModel();
}

int HistoryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_records.size();
}

int HistoryModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant HistoryModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_records.size() || index.column() >= ColumnCount)
        return QVariant();
    const FlashRecord &record = m_records.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return cellText(record, index.column());
    case Qt::TextAlignmentRole:
        if (index.column() == Status)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant();
    case Qt::ToolTipRole:
        switch (index.column()) {
        case Finished:
            if (!record.finishedAt.isValid())
                return QVariant();
            return plainToolTip(tr("Started: %1\nFinished: %2\nUTC: %3")
                                    .arg(localTime(record.startedAt), localTime(record.finishedAt),
                                         FlashRecord::timeText(record.finishedAt)));
        // The journal's own names, as the command line and the CSV file
        // write them.
        case Operation:
            return record.operation.isEmpty() ? QVariant() : plainToolTip(record.operation);
        case Outcome:
            return record.outcome.isEmpty() ? QVariant() : plainToolTip(record.outcome);
        // What the cell shortens.
        case Package:
            return record.packagePath.isEmpty() ? QVariant() : plainToolTip(record.packagePath);
        case Sha256:
            return record.packageSha256.isEmpty() ? QVariant() : plainToolTip(record.packageSha256);
        case Message:
            return record.message.isEmpty() ? QVariant() : plainToolTip(record.message);
        default:
            return QVariant();
        }
    default:
        return QVariant();
    }
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case Finished:
        return tr("Finished");
    case Serial:
        return tr("Serial");
    case Product:
        return tr("Product");
    case Operation:
        return tr("Operation");
    case Outcome:
        return tr("Outcome");
    case Status:
        return tr("Status");
    case Package:
        return tr("Package");
    case Sha256:
        return tr("SHA-256");
    case Transport:
        return tr("Transport");
    case Port:
        return tr("Port");
    case Station:
        return tr("Station");
    case Message:
        return tr("Message");
    default:
        return QVariant();
    }
}

bool HistoryModel::matches(const FlashRecord &record, const Filter &filter)
{
    const QString serial = filter.serial.trimmed();
    if (!serial.isEmpty() && !record.serial.contains(serial, Qt::CaseInsensitive))
        return false;
    if (filter.product && record.product != *filter.product)
        return false;
    switch (filter.outcomes) {
    case Outcomes::All:
        return true;
    case Outcomes::Succeeded:
        return record.outcome == outcomeName(dfu::Succeeded);
    case Outcomes::Failed:
        return record.outcome != outcomeName(dfu::Succeeded);
    case Outcomes::Named:
        return record.outcome == filter.outcome;
    }
    return true;
}

QList<FlashRecord> HistoryModel::filtered(const QList<FlashRecord> &records, const Filter &filter)
{
    QList<FlashRecord> result;
    for (const FlashRecord &record : records) {
        if (matches(record, filter))
            result.append(record);
    }
    return result;
}

QString HistoryModel::csvField(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"'))
        && !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QByteArray HistoryModel::csv(const QList<FlashRecord> &records)
{
    // The values come from the record's JSON form, which names its members
    // after the columns: the column list and the values have one source.
    const QStringList columns = FlashRecord::columns();
    const QLatin1String lineEnd("\r\n");
    QStringList fields;
    for (const QString &column : columns)
        fields << csvField(column);
    QString text = fields.join(QLatin1Char(',')) + lineEnd;
    for (const FlashRecord &record : records) {
        const QJsonObject json = record.toJson();
        fields.clear();
        for (const QString &column : columns)
            fields << csvField(csvValue(json.value(column)));
        text += fields.join(QLatin1Char(',')) + lineEnd;
    }
    return text.toUtf8();
}

QString HistoryModel::outcomeText(const QString &outcome)
{
    if (outcome == outcomeName(dfu::Succeeded))
        return tr("Succeeded");
    if (outcome == outcomeName(dfu::NotStarted))
        return tr("Not started");
    if (outcome == outcomeName(dfu::PackageRefused))
        return tr("Package refused");
    if (outcome == outcomeName(dfu::OperationFailed))
        return tr("Operation failed");
    return outcome;
}

QString HistoryModel::operationText(const QString &operation)
{
    if (operation == QLatin1String("flash"))
        return tr("Flash");
    if (operation == QLatin1String("storage-erase"))
        return tr("Storage erase");
    return operation;
}

QString HistoryModel::cellText(const FlashRecord &record, int column)
{
    switch (column) {
    case Finished:
        return localTime(record.finishedAt);
    case Serial:
        return record.serial;
    case Product:
        return record.product;
    case Operation:
        return operationText(record.operation);
    case Outcome:
        return outcomeText(record.outcome);
    case Status:
        return QString::number(record.status);
    case Package:
        return record.packagePath.isEmpty() ? QString() : QFileInfo(record.packagePath).fileName();
    case Sha256:
        if (record.packageSha256.size() <= ShortShaDigits)
            return record.packageSha256;
        return record.packageSha256.left(ShortShaDigits) + QChar(0x2026);
    case Transport:
        return record.transport;
    case Port:
        return record.port;
    case Station:
        return record.station;
    case Message:
        return oneLine(record.message);
    default:
        return QString();
    }
}

QString HistoryModel::plainToolTip(const QString &text)
{
    // A leading element settles the guess for rich text, and the escaped
    // text inside it shows as it is.
    return QStringLiteral("<qt>") + PlainText::toHtml(text) + QStringLiteral("</qt>");
}
