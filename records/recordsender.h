// The forwarder on a thread of its own, so that a server that does not
// answer never holds up a flash or the window: the drivers ask it to send
// (after each operation, and at start), it sends what is pending through its
// own connections to the local file and to the server, and tells the
// outcome. Requests made while it sends are folded into one more round.
#pragma once

#include <QObject>
#include <QString>
#include <QThread>

#include <condition_variable>
#include <mutex>

#include "records/recordserver.h"

class RecordSender : public QObject
{
    Q_OBJECT

public:
    // The local file at storePath, the shared server.
    RecordSender(const QString &storePath, const RecordServer &server, QObject *parent = nullptr);
    ~RecordSender() override; // waits for a round that runs (bounded by the forwarder's waits)

    // Sends what is pending, soon, on the sender's thread.
    void send();
    // Waits up to ms for the rounds asked for so far to end (a run that is
    // about to exit). True when they did.
    bool waitIdle(int ms);

signals:
    // A round ended: sent records were taken by the server.
    void sent(int count);
    // A round could not reach the server or was refused: text says why; the
    // records stay on this station.
    void unreachable(const QString &text);

private:
    class Worker;
    QThread m_thread;
    Worker *m_worker = nullptr;

    // Rounds asked for and rounds ended, shared with the worker: waitIdle()
    // waits on them without the caller's event loop. m_scheduled: the worker
    // has a run queued or running, which takes every request made until it
    // looks again; m_stopping: the destructor runs, no new round starts.
    // The standard library's lock, which ThreadSanitizer sees (Qt's is
    // futex-based inside a library it does not instrument).
    std::mutex m_mutex;
    std::condition_variable m_idle;
    quint64 m_requested = 0;
    quint64 m_finished = 0;
    bool m_scheduled = false;
    bool m_stopping = false;
};
