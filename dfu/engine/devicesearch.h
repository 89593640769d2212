// The flash job's search for its device: timed attempts (the first one
// SearchDelay + SearchInterval ms after start(), the next ones every
// SearchInterval ms, until SearchAttempts have failed or the search is
// cancelled), each one a USB listing or a serial probe or scan through a
// DeviceFinder; the choice among several matching devices offered to the
// client; and why the search ended without a device.
//
// Connecting a candidate is shared with the job: the search opens the
// candidate's transport, the job's hook completes the connection (the status
// query, the information text, the Connected step), and the search closes
// the transport again when that fails.
//
// A node that exists but refuses to be opened ends the search with
// PermissionDenied as soon as udev has had its time with it
// (PermissionSettle after the node appeared): udev gives a new node its
// owner, mode and ACL only after the kernel made it, so a device that has
// just arrived may refuse the first attempts and open at a later one. A node
// older than that will not change by waiting.
//
// Its waits are guarded by the job's object and calls: the job, and the
// search with it, may be deleted inside any of them and from a slot
// connected to one of the signals.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

#include "dfu/engine/devicecandidate.h"
#include "dfu/engine/flashjob.h"
#include "dfu/engine/reentryguard.h"

class DeviceConnection;
class HIDProxyDesktop;

class DeviceSearch : public QObject
{
    Q_OBJECT

public:
    // Completes the connection of a candidate whose transport is open; false
    // (the job without a device) when it does not answer.
    using ConnectHook = std::function<bool(const DeviceCandidate &)>;
    // Whether a client of the job listens for a device choice.
    using ListenerHook = std::function<bool()>;

    // The settings (products, port, speed, address, serial number, whether
    // the job is unattended) are the job's, read at each attempt.
    DeviceSearch(FlashJob &job, DeviceConnection &connection, ReentryGuard::Calls &calls,
                 ConnectHook connectHook, ListenerHook clientChooses);

    // Forgets an open choice (the transport is being set up again).
    void reset();
    // Starts the timed attempts: the first one delay + SearchInterval ms
    // from now.
    void start(int delay);
    // No further attempt is timed (a device is connected, or the job ended).
    void stop()
    {
        m_delay.stop();
        m_timer.stop();
    }
    // Ends the search after the attempt that runs or comes next, if it fails.
    void cancel() { m_cancelled = true; }
    // One attempt, unless one runs, a choice is open, the job has ended or
    // its runner is busy.
    void attempt();

    bool isChoosing() const { return m_choosing; }
    QList<DeviceCandidate> candidates() const { return m_candidates; }
    // See FlashJob::chooseDevice() and FlashJob::cancelChoice().
    bool choose(int index);
    void cancelChoice();

    // Whether a node that refused to be opened may still get its
    // permissions from udev, from its age (ms since it appeared, -1 when
    // unknown) and how long this search has seen it refuse (ms).
    static bool refusalMaySettle(qint64 nodeAgeMs, qint64 refusedForMs);
    // Milliseconds since the node at path appeared, from its modification
    // time; -1 when it cannot be read or lies in the future.
    static qint64 nodeAgeMs(const QString &path);

    int attempts() const { return m_attempts; }
    FlashJob::SearchEnd end() const { return m_end; }
    QString endDetail() const { return m_endDetail; }

signals:
    void attemptFailed(int attempts);
    // The serial port cannot be opened: this attempt is the last one.
    void cancelled();
    void choiceOffered(const QList<DeviceCandidate> &candidates);
    // The last attempt failed: the job ends without a device.
    void gaveUp();

private:
    // What an attempt came to: a failed one counts.
    enum class Attempt { Failed, Connected, Offered };
    Attempt attemptUsb();
    Attempt attemptUart();
    // Whether a match among several must be chosen by the client.
    bool offersChoice() const;
    // Opens every USB candidate briefly for its information text; those that
    // do not open are left out. The proxy is closed afterwards.
    QList<DeviceCandidate> describeUsb(HIDProxyDesktop &proxy, const QList<DeviceCandidate> &found);
    // Pauses the search on a choice; false when the job is gone after it.
    bool offerChoice(const QList<DeviceCandidate> &candidates);
    // Opens and connects one device; false (nothing open) when it does not answer.
    bool connectCandidate(const DeviceCandidate &candidate);
    void countFailedAttempt();
    // A matching node refused to be opened: the end of the search says so,
    // and whether waiting may still help is noted for this attempt.
    void noteRefused(const QString &node);
    void endWith(FlashJob::SearchEnd end, const QString &detail);

    FlashJob &m_job;
    DeviceConnection &m_connection;
    ReentryGuard::Calls &m_calls;
    ConnectHook m_connect;
    ListenerHook m_clientChooses;

    // Until the attempts' timer starts; a stop() in that time cancels it.
    QTimer m_delay;
    QTimer m_timer;
    QList<DeviceCandidate> m_candidates;
    bool m_choosing = false;
    int m_attempts = 0;
    bool m_running = false;
    bool m_cancelled = false;
    // When this search first saw each node refuse (reset by start()), and
    // what the running attempt's refusals came to.
    QHash<QString, QElapsedTimer> m_refusedSince;
    bool m_refusedSettled = false;
    bool m_refusedYoung = false;
    FlashJob::SearchEnd m_end = FlashJob::SearchEnd::NoDevice;
    QString m_endDetail;
};
