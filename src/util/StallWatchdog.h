#pragma once

#include "util/MainThreadActivity.h"
#include "util/Scheduler.h"

#include <QByteArrayList>
#include <QList>
#include <QObject>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

// The main thread as another thread sees it.
class ThreadProbe {
public:
    struct CpuTimes {
        Duration ran{};    // on a processor, since the thread began
        Duration waited{}; // ready to run but waiting for a processor, since the thread began
        char state = '?'; // the kernel's letter: R running or ready, S asleep in a call, D in the disk's wait
    };

    virtual ~ThreadProbe() = default;
    // From any thread, the watched one included.
    virtual std::optional<CpuTimes> cpuTimes() = 0;
    // The functions on the thread's stack now, innermost first; empty when no sample could be taken.
    virtual QByteArrayList stack() = 0;
};

// Names what the main thread does while its event loop is late. The loop beats (the trace's stall probe
// ticks); a thread of the watchdog's own looks every kCheckInterval, and once a beat is more than a frame
// overdue it notes the scheduler's running task, the last event delivered, how long the main thread ran or
// waited for a processor since its last beat, and a sample of its stack, again every frame while the stall
// lasts. The next beat hands those samples to the trace. Only built when tracing is on.
class StallWatchdog final : public QObject {
public:
    // Late by more than a frame.
    static constexpr Duration kStallThreshold = std::chrono::milliseconds(16);
    static constexpr Duration kCheckInterval = std::chrono::milliseconds(2);
    static constexpr Duration kResampleInterval = std::chrono::milliseconds(16);
    static constexpr int kMaxSamplesPerStall = 6;

    struct Sample {
        Duration late{};      // how late the loop was when the sample was taken
        QByteArray task;      // the scheduler's task that ran, empty when none did
        QByteArray lastEvent; // e.g. "MetaCall to QApplication"
        char state = '?';
        // Since the loop's last beat; unknown when the kernel does not say.
        std::optional<Duration> ran;
        std::optional<Duration> waitedForCpu;
        QByteArrayList stack; // innermost first
        // Taken by the beat that ended a stall no look saw (the watchdog's thread did not run meanwhile):
        // the times of the whole stall, no stack.
        bool afterwards = false;
    };

    enum class Looker {
        ownThread, // the app: a thread of its own checks
        caller,    // tests: the caller calls check(), on virtual time
    };

    StallWatchdog(const Clock& clock, ThreadProbe& probe, Looker looker = Looker::ownThread);
    ~StallWatchdog() override;
    StallWatchdog(const StallWatchdog&) = delete;
    StallWatchdog& operator=(const StallWatchdog&) = delete;

    // The scheduler names its tasks here.
    MainThreadActivity& activity() { return m_activity; }
    // Notes each event the application delivers (an event filter on the application object).
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Main thread: watching starts with a beat at `now`; the loop is due to beat every `interval`.
    void startWatching(MonotonicTime now, Duration interval);
    void stopWatching();
    // Main thread: the loop turned at `now`. Returns the samples taken while it was late since the last beat,
    // or, for a stall no look saw, one of the whole stall's times taken now.
    QList<Sample> beat(MonotonicTime now);

    // One look at the main thread.
    void check(MonotonicTime now);

    // A type's name as the compiler spells it, readable ("AppState::finish()::{lambda()#1}").
    static QByteArray readableTypeName(const char* mangled);

private:
    void run();

    const Clock& m_clock;
    ThreadProbe& m_probe;
    MainThreadActivity m_activity;

    std::mutex m_mutex; // guards the fields below up to m_baseline
    bool m_watching = false;
    MonotonicTime m_lastBeat{};
    Duration m_interval{};
    QList<Sample> m_samples; // of the stall since m_lastBeat
    // The main thread's times soon after a beat, which the figures of a stall after it count from.
    std::optional<MonotonicTime> m_baselineBeat;
    std::optional<ThreadProbe::CpuTimes> m_baseline;

    // The looker's own: the beat whose stall it sampled last, and how often.
    std::optional<MonotonicTime> m_sampledBeat;
    int m_sampleCount = 0;

    std::mutex m_threadMutex;
    std::condition_variable m_wake;
    bool m_stopping = false; // guarded by m_threadMutex
    std::thread m_thread;    // last: started once the rest is set up
};
