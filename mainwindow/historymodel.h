// The station's journal as a table for people: one row per record, newest
// first as the store lists them, with the columns a technician looks at (the
// finished time in local time, the serial, the package's file name, a short
// SHA-256 with the full one in the tooltip, ...). The filter and the CSV text
// of the History window are pure functions here, so that what the window
// shows and what it exports are checked without a window.
#pragma once

#include "records/flashrecord.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

class HistoryModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column {
        Finished,
        Serial,
        Product,
        Operation,
        Outcome,
        Status,
        Package,
        Sha256,
        Transport,
        Port,
        Station,
        Message,
        ColumnCount
    };

    // Which outcomes a filter lets through.
    enum class Outcomes {
        All,
        Succeeded, // "succeeded" only
        Failed, // everything but "succeeded"
        Named, // exactly Filter::outcome
    };

    struct Filter
    {
        // Part of the serial, in any case; surrounding spaces (a scanner's)
        // do not count. Empty: any serial.
        QString serial;
        // Exactly this product (an empty one too); none: any product.
        std::optional<QString> product;
        Outcomes outcomes = Outcomes::All;
        QString outcome; // with Outcomes::Named
    };

    // How many hex digits of the SHA-256 the cell shows: enough to tell
    // the packages of a line apart, the full one is in the tooltip.
    static constexpr int ShortShaDigits = 8;

    explicit HistoryModel(QObject *parent = nullptr);

    // The rows shown, in this order.
    void setRecords(const QList<FlashRecord> &records);
    const QList<FlashRecord> &records() const { return m_records; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    static bool matches(const FlashRecord &record, const Filter &filter);
    // The records the filter lets through, in their order.
    static QList<FlashRecord> filtered(const QList<FlashRecord> &records, const Filter &filter);

    // The records as CSV (RFC 4180): a header line with the names of
    // FlashRecord::columns(), then one line per record with every column,
    // NULL as an empty field; CRLF line ends, UTF-8 without a byte-order
    // mark.
    static QByteArray csv(const QList<FlashRecord> &records);
    // One field: quoted (with its quotes doubled) when it holds a comma, a
    // quote or a line break, as it is otherwise.
    static QString csvField(const QString &text);

    // The journal's names ("succeeded", "flash", ...) in words; a name this
    // version does not know stays as it is.
    static QString outcomeText(const QString &outcome);
    static QString operationText(const QString &operation);
    // The text of the cell for a record, as the table shows it.
    static QString cellText(const FlashRecord &record, int column);
    // The text of a tooltip that shows text from the journal literally: a
    // tooltip takes anything that looks like markup for rich text.
    static QString plainToolTip(const QString &text);

private:
    QList<FlashRecord> m_records;
};
