/*
 * Timers live in two places: m_queue orders (due time, id) pairs and m_entries holds the work of
 * live ids, so cancel only erases the entry and advance skips the orphaned slot. advance runs due
 * work in order with the mutex released, so callbacks may schedule or cancel.
 */
#include "support/VirtualScheduler.h"

Duration VirtualScheduler::elapsed() const
{
    std::lock_guard lock(m_mutex);
    return m_elapsed;
}

std::size_t VirtualScheduler::pendingCount() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

bool VirtualScheduler::hasTimerDueAt(Duration at) const
{
    std::lock_guard lock(m_mutex);
    // Ids start at 1, so id 0 lands on the earliest slot due exactly at `at`.
    const auto first = m_queue.lower_bound({at, 0});
    return first != m_queue.end() && first->first == at;
}

std::optional<Duration> VirtualScheduler::timeToNextDue() const
{
    std::lock_guard lock(m_mutex);
    for (const auto& [due, id] : m_queue) {
        // Cancelled slots are skipped; after a stall a slot may be overdue, which reads as zero.
        if (m_entries.count(id))
            return std::max(due - m_elapsed, Duration::zero());
    }
    return std::nullopt;
}

TimerId VirtualScheduler::schedule(Duration delay, std::function<void()> work)
{
    return add(delay, Duration::zero(), false, std::move(work));
}

TimerId VirtualScheduler::scheduleRepeating(Duration interval, std::function<void()> work)
{
    return add(interval, interval, true, std::move(work));
}

TimerId VirtualScheduler::add(Duration delay, Duration interval, bool repeating, std::function<void()> work)
{
    std::lock_guard lock(m_mutex);
    const TimerId id = m_nextId++;
    m_entries.emplace(id, Entry{std::move(work), interval, repeating});
    // A negative delay is treated as due now.
    m_queue.emplace(m_elapsed + std::max(delay, Duration::zero()), id);
    return id;
}

void VirtualScheduler::cancel(TimerId id)
{
    std::lock_guard lock(m_mutex);
    m_entries.erase(id); // its queue slot is skipped when reached
}

void VirtualScheduler::stall(Duration by)
{
    std::lock_guard lock(m_mutex);
    m_elapsed += by;
}

void VirtualScheduler::advance(Duration by)
{
    std::unique_lock lock(m_mutex);
    const Duration target = m_elapsed + by;
    while (!m_queue.empty() && m_queue.begin()->first <= target) {
        const auto [due, id] = *m_queue.begin();
        m_queue.erase(m_queue.begin());
        auto it = m_entries.find(id);
        if (it == m_entries.end())
            continue;
        m_elapsed = std::max(m_elapsed, due); // late after a stall
        // Copied because the callback may cancel its own id, which erases the entry.
        std::function<void()> work = it->second.work;
        if (it->second.repeating) {
            // A zero interval would never let time move on; like a real timer, a late one skips the ticks
            // it missed.
            const Duration interval = std::max(it->second.interval, Duration(1));
            const Duration next = due + interval;
            // Example: interval 10 ms due at 10, stalled to 35: 20 is past, so the next tick is
            // 45, not 20 and 30.
            m_queue.emplace(next > m_elapsed ? next : m_elapsed + interval, id);
        } else {
            m_entries.erase(it);
        }
        lock.unlock();
        work();
        lock.lock();
    }
    // Time ends at the target even when nothing was due.
    m_elapsed = target;
}
