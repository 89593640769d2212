// Turns SIGINT and SIGTERM into a Qt signal on the thread that owns the
// watcher, for unattended runs that must stop a flash cleanly when a script or
// a person interrupts them. The signal handler does the only thing it safely
// can: it writes the signal number into a pipe. A socket notifier on the other
// end emits interrupted() from the event loop, which also runs inside the
// local loops of the waits on the line, so the notice arrives within one
// event. A second signal does not wait for that: the handler writes a line
// prepared in advance to standard error and ends the process at once.
//
// One watcher at a time may be installed in a process; destroying it restores
// the handlers that were there before.
#pragma once

#include <QByteArray>
#include <QObject>

class QSocketNotifier;

class InterruptWatcher : public QObject
{
    Q_OBJECT

public:
    explicit InterruptWatcher(QObject *parent = nullptr);
    ~InterruptWatcher() override;

    // Installs the handlers of SIGINT and SIGTERM. A second signal writes
    // secondSignalLine (cut to 255 bytes) to standard error and ends the
    // process with secondSignalStatus. False when another watcher is
    // installed or the pipe cannot be made.
    bool install(int secondSignalStatus, const QByteArray &secondSignalLine);
    bool isInstalled() const { return m_installed; }

signals:
    // The first SIGINT or SIGTERM since install(); emitted once.
    void interrupted(int signalNumber);

private:
    void readPipe();
    void uninstall();

    QSocketNotifier *m_notifier = nullptr;
    bool m_installed = false;
    bool m_reported = false;
};
