#pragma once

#include <atomic>

// What the main thread runs now, as the stall watchdog names it from its own thread: the scheduler's task
// while one runs, and the last event the event loop delivered. Every name is a string that lives as long as
// the program (a type's or a class's name), so another thread may read one at any time. Written on the main
// thread only.
class MainThreadActivity {
public:
    // Names the running task for the scope's life, then names again what it interrupted.
    class Scope {
    public:
        Scope(MainThreadActivity* activity, const char* task) : m_activity(activity)
        {
            if (m_activity)
                m_previous = m_activity->m_task.exchange(task, std::memory_order_relaxed);
        }
        ~Scope()
        {
            if (m_activity)
                m_activity->m_task.store(m_previous, std::memory_order_relaxed);
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        MainThreadActivity* m_activity;
        const char* m_previous = nullptr;
    };

    // The type name (as the compiler spells it) of the scheduler's task that runs now, or null.
    const char* task() const { return m_task.load(std::memory_order_relaxed); }

    // The last event delivered: its receiver's class name and the event's type.
    void eventDelivered(const char* receiverClass, int eventType)
    {
        m_receiver.store(receiverClass, std::memory_order_relaxed);
        m_eventType.store(eventType, std::memory_order_relaxed);
    }
    const char* lastReceiver() const { return m_receiver.load(std::memory_order_relaxed); }
    int lastEventType() const { return m_eventType.load(std::memory_order_relaxed); }

private:
    std::atomic<const char*> m_task{nullptr};
    std::atomic<const char*> m_receiver{nullptr};
    std::atomic<int> m_eventType{0};
};
