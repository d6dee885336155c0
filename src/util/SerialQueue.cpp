/*
 * One worker thread takes closures in order from a mutex-guarded deque and sleeps on the condition
 * variable while it is empty. async appends and wakes it. sync appends a closure that fulfils a
 * promise and blocks on it, or runs inline on the worker. stop sets the flag; the worker runs what
 * is left, exits, and is joined.
 */
#include "util/SerialQueue.h"

#include <future>
#include <pthread.h>

SerialQueue::SerialQueue(QString label) : m_label(std::move(label))
{
    m_thread = std::thread([this] { run(); });
    // Linux thread names hold 15 bytes: keep the distinctive tail of the label.
    const QByteArray name = m_label.toUtf8().right(15);
    pthread_setname_np(m_thread.native_handle(), name.constData());
}

SerialQueue::~SerialQueue()
{
    stop();
}

void SerialQueue::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    // Joining its own thread from the worker would fail, so a stop from there only sets the flag.
    if (m_thread.joinable() && !isCurrent())
        m_thread.join();
}

void SerialQueue::async(std::function<void()> work)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_work.push_back(std::move(work));
    }
    m_wake.notify_one();
}

void SerialQueue::sync(const std::function<void()>& work)
{
    if (isCurrent()) {
        work();
        return;
    }
    // The queued closure holds references to this frame, which stays alive because the caller
    // waits for set_value.
    std::promise<void> done;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_work.push_back([&] {
            work();
            done.set_value();
        });
    }
    m_wake.notify_one();
    done.get_future().wait();
}

bool SerialQueue::isIdle() const
{
    std::lock_guard lock(m_mutex);
    return m_work.empty() && !m_running;
}

bool SerialQueue::drain()
{
    if (isIdle())
        return false;
    // The deque is first in, first out, so once the empty closure finishes, all work queued before
    // it has finished too.
    sync([] {});
    return true;
}

void SerialQueue::run()
{
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(m_mutex);
            m_running = false;
            m_wake.wait(lock, [this] { return m_stopping || !m_work.empty(); });
            if (m_work.empty())
                return; // stopping and drained
            work = std::move(m_work.front());
            m_work.pop_front();
            m_running = true;
        }
        work();
    }
}
