// SIGINT/SIGTERM through a self-pipe into the event loop. See interruptwatcher.h.
#include "shell/interruptwatcher.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Everything the handler touches: plain data, set before the handlers are
// installed and cleared after they are removed.
int g_pipe[2] = { -1, -1 };
volatile sig_atomic_t g_signals = 0;
int g_secondStatus = 1;
char g_secondLine[256];
size_t g_secondLineLength = 0;
bool g_installed = false;
struct sigaction g_previousInt;
struct sigaction g_previousTerm;

extern "C" void onInterrupt(int signalNumber)
{
    const int savedErrno = errno;
    // Both signals are blocked while this runs (sa_mask), so the count
    // cannot change under it.
    if (g_signals > 0) {
        if (g_secondLineLength > 0)
            (void)!::write(STDERR_FILENO, g_secondLine, g_secondLineLength);
        ::_exit(g_secondStatus);
    }
    g_signals = g_signals + 1;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    (void)!::write(g_pipe[1], &byte, 1);
    errno = savedErrno;
}

void closePipe()
{
    for (int &fd : g_pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

} // namespace

InterruptWatcher::InterruptWatcher(QObject *parent)
    : QObject(parent)
{ }

InterruptWatcher::~InterruptWatcher()
{
    uninstall();
}

bool InterruptWatcher::install(int secondSignalStatus, const QByteArray &secondSignalLine)
{
    if (g_installed)
        return false;
    // Non-blocking on both ends: a handler must never wait on a full pipe,
    // and the reader drains whatever is there. Close-on-exec keeps the pipe
    // out of the programs this one starts.
    if (::pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return false;
    }
    g_secondStatus = secondSignalStatus;
    g_secondLineLength = size_t(qMin(secondSignalLine.size(), int(sizeof g_secondLine) - 1));
    std::memcpy(g_secondLine, secondSignalLine.constData(), g_secondLineLength);
    g_signals = 0;

    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &InterruptWatcher::readPipe);

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &g_previousInt);
    sigaction(SIGTERM, &action, &g_previousTerm);
    g_installed = true;
    m_installed = true;
    m_reported = false;
    return true;
}

void InterruptWatcher::readPipe()
{
    unsigned char bytes[16];
    int first = 0;
    for (;;) {
        const ssize_t n = ::read(g_pipe[0], bytes, sizeof bytes);
        if (n <= 0)
            break;
        if (first == 0)
            first = bytes[0];
    }
    if (first == 0 || m_reported)
        return;
    m_reported = true;
    emit interrupted(first);
}

void InterruptWatcher::uninstall()
{
    if (!m_installed)
        return;
    sigaction(SIGINT, &g_previousInt, nullptr);
    sigaction(SIGTERM, &g_previousTerm, nullptr);
    delete m_notifier;
    m_notifier = nullptr;
    closePipe();
    g_signals = 0;
    g_secondLineLength = 0;
    g_installed = false;
    m_installed = false;
}
