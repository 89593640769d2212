// The station's flash records printed. See historyrun.h.
#include "app/historyrun.h"

#include <QJsonObject>

#include "dfu/engine/outcome.h"
#include "records/flashrecord.h"
#include "records/recordjournal.h"
#include "records/recordstore.h"
#include "runplan/eventwriter.h"

int HistoryRun::run(const HidDFUParams &params, const QString &path, EventWriter &writer)
{
    if (!params.refusal.isEmpty()) {
        writer.message(EventWriter::Level::Error, RecordJournal::title(), params.refusal);
        writer.result(dfu::NotStarted, QString());
        return dfu::NotStarted;
    }
    RecordStore store(path);
    QString error;
    bool ok = store.open(&error, RecordStore::Access::Read);
    QList<FlashRecord> records;
    if (ok) {
        RecordStore::Filter filter;
        filter.serial = params.serial;
        filter.product = params.product;
        filter.since = params.since;
        filter.limit = params.limit;
        records = store.list(filter, &ok, &error);
    }
    if (!ok) {
        writer.message(EventWriter::Level::Error, RecordJournal::title(),
                       tr("The records in %1 cannot be read: %2").arg(path, error));
        writer.result(dfu::NotStarted, QString());
        return dfu::NotStarted;
    }
    for (const FlashRecord &record : qAsConst(records)) {
        writer.line(record.textLine());
        writer.event(record.toJson());
    }
    const QString summary = records.isEmpty() ? tr("No records in %1").arg(path)
        : records.size() == 1                 ? tr("1 record in %1").arg(path)
                              : tr("%1 records in %2").arg(records.size()).arg(path);
    writer.result(dfu::Succeeded, summary,
                  QJsonObject { { QStringLiteral("records"), int(records.size()) } });
    return dfu::Succeeded;
}
