// The search for the flash job's device: the timed attempts, the choice
// among devices and why the search ended. See devicesearch.h.
#include "dfu/engine/devicesearch.h"

#include "dfu/engine/deviceconnection.h"
#include "dfu/engine/devicefinder.h"
#include "dfu/engine/hiddfu_runner.h"
#include "hid/hidproxydesktop.h"
#include "serial/uartcommunicator.h"

#include <QDateTime>
#include <QFile>
#include <sys/stat.h>

DeviceSearch::DeviceSearch(FlashJob &job, DeviceConnection &connection, ReentryGuard::Calls &calls,
                           ConnectHook connectHook, ListenerHook clientChooses)
    : m_job(job)
    , m_connection(connection)
    , m_calls(calls)
    , m_connect(std::move(connectHook))
    , m_clientChooses(std::move(clientChooses))
{
    m_timer.setInterval(dfu::timing::SearchInterval);
    m_timer.setSingleShot(false);
    connect(&m_timer, &QTimer::timeout, &m_job, &FlashJob::searchAttempt);
    m_delay.setSingleShot(true);
    connect(&m_delay, &QTimer::timeout, &m_timer, qOverload<>(&QTimer::start));
}

void DeviceSearch::reset()
{
    m_choosing = false;
    m_candidates.clear();
}

void DeviceSearch::start(int delay)
{
    stop();
    m_cancelled = false;
    m_refusedSince.clear();
    endWith(FlashJob::SearchEnd::NoDevice, QString());
    m_delay.start(delay);
}

void DeviceSearch::attempt()
{
    // The serial waits run local event loops, in which a timer tick may fall
    // due. A running operation owns the transport: no attempt may touch it.
    // While a choice is open the client decides; no attempt may replace it.
    hiddfu_runner *runner = m_job.runner();
    if (m_running || m_job.isEnded() || m_choosing || (runner && runner->isBusy()))
        return;
    m_running = true;
    m_refusedSettled = false;
    m_refusedYoung = false;
    ReentryGuard guard(&m_job, m_calls);
    const Attempt result
        = m_connection.mode() == hiddfu_runner::Uart ? attemptUart() : attemptUsb();
    if (guard.gone())
        return;
    m_running = false;
    if (result != Attempt::Failed)
        return;
    // Only refusals of nodes udev is done with: one still being set up may
    // open at the next attempt.
    if (m_end == FlashJob::SearchEnd::PermissionDenied && m_refusedSettled && !m_refusedYoung)
        m_cancelled = true;
    countFailedAttempt();
}

bool DeviceSearch::refusalMaySettle(qint64 nodeAgeMs, qint64 refusedForMs)
{
    // The search's own sighting bounds the wait whatever the node's time
    // says (a clock set back, a node touched since).
    if (refusedForMs >= dfu::timing::PermissionSettle)
        return false;
    return nodeAgeMs < 0 || nodeAgeMs < dfu::timing::PermissionSettle;
}

qint64 DeviceSearch::nodeAgeMs(const QString &path)
{
    // The modification time, not the change time: the kernel sets both when
    // it makes the node, and udev's chown, chmod and ACL change only the
    // latter, so the modification time stays the node's arrival.
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    const qint64 made = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    const qint64 age = QDateTime::currentMSecsSinceEpoch() - made;
    return age >= 0 ? age : -1;
}

void DeviceSearch::noteRefused(const QString &node)
{
    endWith(FlashJob::SearchEnd::PermissionDenied, node);
    auto seen = m_refusedSince.find(node);
    if (seen == m_refusedSince.end()) {
        QElapsedTimer since;
        since.start();
        seen = m_refusedSince.insert(node, since);
    }
    if (refusalMaySettle(nodeAgeMs(node), seen->elapsed()))
        m_refusedYoung = true;
    else
        m_refusedSettled = true;
}

bool DeviceSearch::offersChoice() const
{
    // Nobody is there to choose, or the choice was made beforehand; a client
    // that does not listen for the offer (a command-line check, say) would
    // leave the search waiting for ever.
    if (m_job.unattended() || !m_clientChooses())
        return false;
    return m_connection.mode() == hiddfu_runner::Uart ? true : m_job.serial().isEmpty();
}

QList<DeviceCandidate> DeviceSearch::describeUsb(HIDProxyDesktop &proxy,
                                                 const QList<DeviceCandidate> &found)
{
    QList<DeviceCandidate> described;
    QStringList names;
    for (DeviceCandidate candidate : found) {
        // A device that matches two product patterns is one device.
        if (names.contains(candidate.name))
            continue;
        names << candidate.name;
        if (!proxy.setDevice(candidate.name)) {
            if (!proxy.permissionDenied().isEmpty())
                noteRefused(proxy.permissionDenied());
            continue;
        }
        if (DeviceConnection::readUsbInfo(proxy, candidate.info)) {
            if (candidate.info.endsWith(QLatin1String(" E"))
                || candidate.info.endsWith(QLatin1String(" S")))
                candidate.info.chop(2);
        }
        proxy.close();
        described << candidate;
    }
    return described;
}

bool DeviceSearch::offerChoice(const QList<DeviceCandidate> &candidates)
{
    ReentryGuard guard(&m_job, m_calls);
    m_candidates = candidates;
    m_choosing = true;
    m_timer.stop();
    emit choiceOffered(candidates);
    return !guard.gone();
}

bool DeviceSearch::choose(int index)
{
    if (!m_choosing || index < 0 || index >= m_candidates.size())
        return false;
    const DeviceCandidate chosen = m_candidates.at(index);
    reset();
    ReentryGuard guard(&m_job, m_calls);
    const bool connected = connectCandidate(chosen);
    if (guard.gone())
        return false;
    if (connected)
        return true;
    // The chosen device did not answer: a failed attempt like any other, and
    // the next one offers the choice again.
    countFailedAttempt();
    if (!guard.gone() && !m_job.isEnded())
        m_timer.start();
    return false;
}

void DeviceSearch::cancelChoice()
{
    if (!m_choosing)
        return;
    reset();
    endWith(FlashJob::SearchEnd::NotChosen, QString());
    m_cancelled = true;
    countFailedAttempt();
}

bool DeviceSearch::connectCandidate(const DeviceCandidate &candidate)
{
    ReentryGuard guard(&m_job, m_calls);
    if (m_connection.mode() == hiddfu_runner::Uart) {
        UARTCommunicator *uart = m_connection.channel();
        if (!uart)
            return false;
        // A choice was made with the line closed: it opens again for the
        // chosen device.
        const DeviceFinder finder(m_job.products(), m_job.medium(), m_job.baudrate(),
                                  m_job.address());
        if (!uart->isOpen() && !finder.openLine(*uart))
            return false;
        uart->setTarget(uint8_t(candidate.address));
        const bool connected = m_connect(candidate);
        if (guard.gone())
            return false;
        if (!connected)
            uart->close();
        return connected;
    }

    if (m_connection.openUsb(candidate.name) && m_connect(candidate))
        return true;
    if (guard.gone())
        return false;
    // A device that is there but may not be opened is not "no device": the
    // search ends with that, at once unless udev may still be setting the
    // node up.
    const QString denied = m_connection.permissionDenied();
    if (!denied.isEmpty())
        noteRefused(denied);
    m_connection.closeDevice();
    return false;
}

DeviceSearch::Attempt DeviceSearch::attemptUsb()
{
    ReentryGuard guard(&m_job, m_calls);
    DeviceFinder finder(m_job.products(), m_job.medium(), m_job.baudrate(), m_job.address());
    finder.setSerial(m_job.serial());
    m_connection.closeDevice();
    QList<DeviceCandidate> found;
    {
        HIDProxyDesktop lister;
        QStringList matched;
        const QList<HidDeviceEntry> entries = finder.usbDevices(lister, &matched);
        for (int i = 0; i < entries.size(); ++i) {
            DeviceCandidate candidate;
            candidate.name = entries.at(i).name;
            candidate.product = entries.at(i).product;
            candidate.serial = entries.at(i).serial;
            candidate.pattern = matched.value(i);
            found << candidate;
        }
        if (found.size() > 1 && offersChoice()) {
            const QList<DeviceCandidate> described = describeUsb(lister, found);
            // Fewer than two that open leave nothing to choose.
            if (described.size() > 1)
                return offerChoice(described) ? Attempt::Offered : Attempt::Failed;
        }
    }
    for (const DeviceCandidate &candidate : qAsConst(found)) {
        if (connectCandidate(candidate))
            return Attempt::Connected;
        if (guard.gone())
            return Attempt::Failed;
    }
    return Attempt::Failed;
}

DeviceSearch::Attempt DeviceSearch::attemptUart()
{
    UARTCommunicator *uart = m_connection.channel();
    if (!uart)
        return Attempt::Failed;
    const QString medium = m_job.medium();
    endWith(FlashJob::SearchEnd::NoDevice, medium);
    ReentryGuard guard(&m_job, m_calls);
    const DeviceFinder finder(m_job.products(), medium, m_job.baudrate(), m_job.address());
    if (!finder.openLine(*uart)) {
        // A port that does not open now will not open at the next attempt
        // either: the search ends with this one.
        if (!uart->permissionDenied().isEmpty())
            endWith(FlashJob::SearchEnd::PermissionDenied, uart->permissionDenied());
        else
            endWith(FlashJob::SearchEnd::PortUnavailable,
                    QStringLiteral("%1: %2").arg(medium, uart->port()->errorString()));
        m_cancelled = true;
        emit cancelled();
        return Attempt::Failed;
    }
    const QList<UARTMessage> replies = finder.identify(*uart);
    if (guard.gone())
        return Attempt::Failed;
    if (replies.isEmpty()) {
        uart->close();
        return Attempt::Failed;
    }
    QList<DeviceCandidate> answered;
    QList<int> addresses;
    for (const UARTMessage &reply : replies) {
        if (addresses.contains(reply.address))
            continue;
        addresses << reply.address;
        DeviceCandidate candidate;
        candidate.name = DeviceFinder::deviceName(reply);
        candidate.product = candidate.name;
        candidate.address = reply.address;
        answered << candidate;
    }
    if (answered.size() > 1 && offersChoice()) {
        // The line stays closed while the client chooses.
        uart->close();
        return offerChoice(answered) ? Attempt::Offered : Attempt::Failed;
    }
    // Without a choice the first reply is tried, even when others came.
    return connectCandidate(answered.first()) ? Attempt::Connected : Attempt::Failed;
}

void DeviceSearch::countFailedAttempt()
{
    ReentryGuard guard(&m_job, m_calls);
    ++m_attempts;
    emit attemptFailed(m_attempts);
    if (guard.gone())
        return;
    if (m_attempts < dfu::timing::SearchAttempts && !m_cancelled)
        return;
    m_timer.stop();
    emit gaveUp();
}

void DeviceSearch::endWith(FlashJob::SearchEnd end, const QString &detail)
{
    m_end = end;
    m_endDetail = detail;
}
