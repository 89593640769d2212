// Threads that are stopped by interrupting them (see workerthread.h).
#include "workerthread.h"

#include <chrono>
#include <csignal>
#include <pthread.h>
#include <unistd.h>

namespace {

void onInterrupt(int) { }

} // namespace

WorkerThread::~WorkerThread()
{
    stop();
}

void WorkerThread::installInterruptHandler()
{
    struct sigaction sa = {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: a blocked call returns EINTR
    sigaction(SIGUSR1, &sa, nullptr);
}

void WorkerThread::start(std::function<void()> body)
{
    m_done = false;
    m_thread = std::thread([this, body] {
        body();
        m_done = true;
    });
}

bool WorkerThread::stop()
{
    if (!m_thread.joinable())
        return true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!m_done && std::chrono::steady_clock::now() < until) {
        pthread_kill(m_thread.native_handle(), SIGUSR1);
        usleep(20 * 1000);
    }
    if (!m_done) {
        m_thread.detach();
        return false;
    }
    m_thread.join();
    return true;
}
