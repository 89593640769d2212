// A thread that can be stopped while it blocks in a system call: SIGUSR1 to
// the thread (with a handler that does nothing and no SA_RESTART) makes the
// call return EINTR, and the thread's loop then sees its stop flag. Joining
// is bounded: a thread that does not finish within two seconds is left
// behind rather than waited for.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

class WorkerThread
{
public:
    WorkerThread() = default;
    ~WorkerThread();
    WorkerThread(const WorkerThread &) = delete;
    WorkerThread &operator=(const WorkerThread &) = delete;

    // Once per process, before the first thread starts.
    static void installInterruptHandler();

    void start(std::function<void()> body);
    // Interrupts the thread until it has finished; false when it did not
    // within the bound (it is detached then, and whatever it uses must stay).
    bool stop();
    bool running() const { return m_thread.joinable(); }

private:
    std::thread m_thread;
    std::atomic<bool> m_done { false };
};
