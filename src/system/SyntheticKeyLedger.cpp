#include "system/SyntheticKeyLedger.h"

void SyntheticKeyLedger::record(const KeyEvent& posted)
{
    const MonotonicTime now = m_clock.now();
    std::lock_guard lock(m_mutex);
    dropExpired(now);
    if (m_entries.size() >= kCapacity)
        m_entries.pop_front();
    m_entries.push_back(entryFor(posted, now));
}

InputSynth::PostedKeyObserver SyntheticKeyLedger::observer()
{
    return [this](const KeyEvent& posted) { record(posted); };
}

bool SyntheticKeyLedger::consumeMatch(const KeyEvent& observed)
{
    if (!observed.isSynthetic)
        return false; // a real key is never ours
    const MonotonicTime now = m_clock.now();
    const Entry wanted = entryFor(observed, now);
    std::lock_guard lock(m_mutex);
    dropExpired(now);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (matches(*it, wanted)) {
            m_entries.erase(it);
            return true;
        }
    }
    return false;
}

std::size_t SyntheticKeyLedger::size() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

SyntheticKeyLedger::Entry SyntheticKeyLedger::entryFor(const KeyEvent& event, MonotonicTime at)
{
    return {event.keyCode, event.nativeCode, keyGoesDown(event), at};
}

bool SyntheticKeyLedger::matches(const Entry& posted, const Entry& observed)
{
    // The native code is the sharper test: spare keycodes remapped for typing share the unknown macOS code.
    // Without it, a key the injector could not name stands for whichever key it pressed.
    const bool sameKey = (posted.nativeCode != 0 && observed.nativeCode != 0)
                             ? posted.nativeCode == observed.nativeCode
                             : posted.keyCode == observed.keyCode || posted.keyCode == KeyCode::Unknown;
    if (!sameKey)
        return false;
    return !posted.isPress || !observed.isPress || *posted.isPress == *observed.isPress;
}

void SyntheticKeyLedger::dropExpired(MonotonicTime now)
{
    while (!m_entries.empty() && now - m_entries.front().postedAt > kEntryLifetime)
        m_entries.pop_front();
}
