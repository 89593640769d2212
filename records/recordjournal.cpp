// The records of one program run. See recordjournal.h.
#include "records/recordjournal.h"

#include <QSettings>

#include "records/flashrecord.h"
#include "records/recordforwarder.h"
#include "records/recordsender.h"
#include "records/recordstore.h"

namespace {
const QString enabledKey = QStringLiteral("Records/Enabled");
const QString serverKey = QStringLiteral("Records/Server");
const QString stationKey = QStringLiteral("Records/Station");
} // namespace

RecordJournal::Config RecordJournal::config(bool noRecords, const QString &serverOption)
{
    QSettings settings;
    Config c;
    c.path = RecordStore::defaultPath();
    c.enabled = !noRecords && settings.value(enabledKey, true).toBool();
    c.server
        = serverOption.isEmpty() ? settings.value(serverKey).toString().trimmed() : serverOption;
    c.station = settings.value(stationKey).toString().trimmed();
    return c;
}

RecordJournal::RecordJournal(const Config &config, QObject *parent)
    : QObject(parent)
    , m_config(config)
{ }

RecordJournal::~RecordJournal()
{
    // The sender's thread ends with it (its waits are bounded).
    delete m_sender;
}

QString RecordJournal::title()
{
    return tr("Flash records");
}

bool RecordJournal::check(QString *error)
{
    m_checked = false;
    if (!m_config.enabled) {
        m_checked = true;
        return true;
    }
    if (!m_config.server.isEmpty()) {
        QString why;
        m_server = RecordServer::parse(m_config.server, &why);
        if (!m_server.isValid()) {
            if (error)
                *error = why;
            return false;
        }
        m_sender = new RecordSender(m_config.path, m_server);
        // Said once for as long as the server stays away for the same
        // reason: a station run would repeat it after every board.
        connect(m_sender, &RecordSender::unreachable, this, [this](const QString &text) {
            if (text == m_lastUnreachable)
                return;
            m_lastUnreachable = text;
            emit notice(
                tr("Record kept on this station; the records server is unreachable: %1").arg(text));
        });
        connect(m_sender, &RecordSender::sent, this, [this] { m_lastUnreachable.clear(); });
    }
    m_checked = true;
    return true;
}

bool RecordJournal::append(FlashRecord &record, QString *error)
{
    if (!isEnabled())
        return true;
    if (!m_store) {
        m_store.reset(new RecordStore(m_config.path));
    }
    if (!m_store->isOpen()) {
        QString why;
        if (!m_store->open(&why)) {
            if (error)
                *error = why;
            return false;
        }
        if (!m_store->notice().isEmpty())
            emit notice(m_store->notice());
    }
    if (!m_config.station.isEmpty())
        record.station = m_config.station;
    if (!m_store->append(record, error))
        return false;
    if (m_sender)
        m_sender->send();
    return true;
}

void RecordJournal::sendPending()
{
    if (isEnabled() && m_sender)
        m_sender->send();
}

int RecordJournal::finishBoundMs()
{
    return RecordForwarder::ConnectTimeoutS * 1000 + RecordForwarder::StatementTimeoutMs + 1000;
}

bool RecordJournal::finish(int ms)
{
    if (!m_sender)
        return true;
    const bool done = m_sender->waitIdle(ms);
    // The sender's reports are queued to this thread: deliver them now, the
    // run is about to end.
    QCoreApplication::sendPostedEvents(m_sender);
    QCoreApplication::sendPostedEvents(this);
    return done;
}
