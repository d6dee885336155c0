/*
 * Runs callbacks on the scheduler object's thread, one QTimer per entry. add stores the work under
 * a fresh id in a mutex-guarded map before any timer exists, then creates the timer on the
 * object's thread, either directly or through a queued call. fire looks the id up again at each
 * timeout and removes a one-shot entry before its work runs. cancel removes the entry, so a
 * timeout still pending finds nothing.
 */
#include "util/Scheduler.h"

#include <QThread>
#include <QTimer>

struct MainThreadScheduler::Entry {
    std::function<void()> work;
    bool repeating = false;
    QTimer* timer = nullptr; // created and destroyed on the main thread only
};

MainThreadScheduler::MainThreadScheduler(QObject* parent) : QObject(parent) {}

MainThreadScheduler::~MainThreadScheduler()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear(); // the timers are our children and go with us
}

TimerId MainThreadScheduler::schedule(Duration delay, std::function<void()> work)
{
    return add(delay, false, std::move(work));
}

TimerId MainThreadScheduler::scheduleRepeating(Duration interval, std::function<void()> work)
{
    return add(interval, true, std::move(work));
}

TimerId MainThreadScheduler::add(Duration delay, bool repeating, std::function<void()> work)
{
    TimerId id;
    {
        std::lock_guard lock(m_mutex);
        // Ids start at 1 and only grow, so 0, which ScheduledWork takes for none, is never handed
        // out.
        id = m_nextId++;
        auto entry = std::make_shared<Entry>();
        entry->work = std::move(work);
        entry->repeating = repeating;
        m_entries.emplace(id, std::move(entry));
    }
    // A QTimer parented to this object has to be made on the object's thread. The entry already
    // exists, so a cancel before the queued start lands is seen by startTimer.
    if (QThread::currentThread() == thread())
        startTimer(id, delay, repeating);
    else
        QMetaObject::invokeMethod(this, [this, id, delay, repeating] { startTimer(id, delay, repeating); },
                                  Qt::QueuedConnection);
    return id;
}

void MainThreadScheduler::startTimer(TimerId id, Duration delay, bool repeating)
{
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(id);
    if (it == m_entries.end())
        return; // cancelled before the timer existed
    auto* timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(!repeating);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(delay);
    // The cast truncates and negatives clamp to zero: 1.9 ms becomes 1 ms, and −5 ms becomes 0.
    timer->setInterval(std::max<std::chrono::milliseconds::rep>(0, ms.count()));
    connect(timer, &QTimer::timeout, this, [this, id] { fire(id); });
    it->second->timer = timer;
    timer->start();
}

void MainThreadScheduler::fire(TimerId id)
{
    // The shared copy keeps the work alive while it runs, even if the work cancels its own entry.
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find(id);
        if (it == m_entries.end())
            return;
        entry = it->second;
        if (!entry->repeating) {
            m_entries.erase(it);
            entry->timer->deleteLater();
        }
    }
    const MainThreadActivity::Scope running(m_activity, entry->work.target_type().name());
    entry->work();
}

void MainThreadScheduler::cancel(TimerId id)
{
    QTimer* timer = nullptr;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find(id);
        if (it == m_entries.end())
            return;
        timer = it->second->timer;
        m_entries.erase(it);
    }
    if (timer) // deleteLater is safe from any thread; the entry is gone, so a pending timeout does nothing
        timer->deleteLater();
}
