// The forwarder off the caller's thread. The worker lives on the sender's
// thread and makes its own connections there, lazily (a SQLite or PostgreSQL
// connection belongs to the thread that opened it). Requests are counted
// rather than queued one by one: however many arrive while a round runs,
// they make one more round, and waitIdle() waits on the counters, so a
// caller about to exit needs no event loop of its own.
#include "records/recordsender.h"

#include <chrono>
#include <memory>

#include "records/recordforwarder.h"
#include "records/recordstore.h"

class RecordSender::Worker : public QObject
{
    Q_OBJECT

public:
    Worker(RecordSender *owner, const QString &storePath, const RecordServer &server)
        : m_owner(owner)
        , m_storePath(storePath)
        , m_server(server)
    { }

    // Runs rounds until every request made so far is served.
    void run();

signals:
    // Emitted by the owner to start run() on this thread. A connection made
    // before the thread starts, rather than a call queued per request: its
    // slot is set up once, before anything runs there.
    void wake();
    void sent(int count);
    void unreachable(const QString &text);

private:
    int round(QString *error);

    RecordSender *m_owner; // its counters only; it outlives the thread
    QString m_storePath;
    RecordServer m_server;
    std::unique_ptr<RecordStore> m_store;
    std::unique_ptr<RecordForwarder> m_forwarder;
};

void RecordSender::Worker::run()
{
    for (;;) {
        quint64 target = 0;
        {
            const std::lock_guard<std::mutex> lock(m_owner->m_mutex);
            if (m_owner->m_stopping || m_owner->m_finished >= m_owner->m_requested) {
                m_owner->m_scheduled = false;
                return;
            }
            target = m_owner->m_requested;
        }

        QString error;
        const int count = round(&error);
        // Emitted before the round counts as ended, so that a caller whose
        // waitIdle() returned finds the signal already on its way.
        if (count < 0)
            emit unreachable(error);
        else
            emit sent(count);

        const std::lock_guard<std::mutex> lock(m_owner->m_mutex);
        m_owner->m_finished = target;
        m_owner->m_idle.notify_all();
    }
}

int RecordSender::Worker::round(QString *error)
{
    if (!m_store) {
        auto store = std::make_unique<RecordStore>(m_storePath);
        if (!store->open(error, RecordStore::Access::Write))
            return -1; // tried again, from the start, next round
        m_store = std::move(store);
    }
    if (!m_forwarder)
        m_forwarder = std::make_unique<RecordForwarder>(m_server);
    return m_forwarder->forward(*m_store, error);
}

RecordSender::RecordSender(const QString &storePath, const RecordServer &server, QObject *parent)
    : QObject(parent)
    , m_worker(new Worker(this, storePath, server))
{
    m_worker->moveToThread(&m_thread);
    connect(m_worker, &Worker::wake, m_worker, &Worker::run, Qt::QueuedConnection);
    connect(m_worker, &Worker::sent, this, &RecordSender::sent, Qt::QueuedConnection);
    connect(m_worker, &Worker::unreachable, this, &RecordSender::unreachable, Qt::QueuedConnection);
    // Deleted on its own thread, where its connections were opened.
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.setObjectName(QStringLiteral("RecordSender"));
    m_thread.start();
}

RecordSender::~RecordSender()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    // A round that runs ends within the forwarder's own bounds (connect and
    // statement time-outs); no round starts after it. The thread is never
    // terminated: that could leave the records file's lock held.
    m_thread.quit();
    m_thread.wait();
}

void RecordSender::send()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    ++m_requested;
    if (m_scheduled || m_stopping)
        return;
    m_scheduled = true;
    emit m_worker->wake();
}

bool RecordSender::waitIdle(int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(qMax(0, ms));
    std::unique_lock<std::mutex> lock(m_mutex);
    const quint64 target = m_requested;
    return m_idle.wait_until(lock, deadline, [&] { return m_finished >= target; });
}

#include "recordsender.moc"
