/*
 * The main thread calls startWatching, then beat at each turn of its loop. The looker, its own
 * thread or a test, calls check, which measures how far past the due beat now is. Fields under
 * m_mutex are shared by both sides; m_sampledBeat and m_sampleCount belong to the looker alone. A
 * sample is kept only if no beat came while it was being taken, and beat hands the kept samples
 * over and clears them.
 */
#include "util/StallWatchdog.h"

#include <QEvent>
#include <QMetaEnum>
#include <cstdlib>
#include <cxxabi.h>
#include <pthread.h>

StallWatchdog::StallWatchdog(const Clock& clock, ThreadProbe& probe, Looker looker)
    : m_clock(clock), m_probe(probe)
{
    // With Looker::caller no thread starts; the test drives check itself.
    if (looker == Looker::ownThread) {
        m_thread = std::thread([this] { run(); });
        pthread_setname_np(m_thread.native_handle(), "qb.stallwatch");
    }
}

StallWatchdog::~StallWatchdog()
{
    {
        std::lock_guard lock(m_threadMutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

bool StallWatchdog::eventFilter(QObject* watched, QEvent* event)
{
    // Returning false lets every event go on to its receiver unchanged.
    m_activity.eventDelivered(watched->metaObject()->className(), static_cast<int>(event->type()));
    return false;
}

void StallWatchdog::startWatching(MonotonicTime now, Duration interval)
{
    {
        std::lock_guard lock(m_mutex);
        m_watching = true;
        m_lastBeat = now;
        m_interval = interval;
        m_samples.clear();
    }
    // Taken once, so a looker between its test and its wait cannot miss the news.
    {
        std::lock_guard lock(m_threadMutex);
    }
    m_wake.notify_one();
}

void StallWatchdog::stopWatching()
{
    std::lock_guard lock(m_mutex);
    m_watching = false;
    m_samples.clear();
}

QList<StallWatchdog::Sample> StallWatchdog::beat(MonotonicTime now)
{
    Duration late;
    std::optional<ThreadProbe::CpuTimes> baseline;
    QList<Sample> samples;
    {
        std::lock_guard lock(m_mutex);
        // With a beat at 0 ms, an interval of 16 ms and now at 40 ms, late is 24 ms.
        late = now - m_lastBeat - m_interval;
        // Figures count only from a baseline taken after this same beat; an older one would add
        // the time before it.
        if (m_baselineBeat == m_lastBeat)
            baseline = m_baseline;
        m_lastBeat = now;
        samples = std::exchange(m_samples, {});
    }
    if (late > kStallThreshold && samples.isEmpty() && baseline) {
        if (const std::optional<ThreadProbe::CpuTimes> times = m_probe.cpuTimes()) {
            Sample sample;
            sample.late = late;
            sample.ran = times->ran - baseline->ran;
            sample.waitedForCpu = times->waited - baseline->waited;
            sample.afterwards = true;
            samples.append(std::move(sample));
        }
    }
    return samples;
}

void StallWatchdog::check(MonotonicTime now)
{
    MonotonicTime beatAt;
    Duration interval;
    std::optional<ThreadProbe::CpuTimes> baseline;
    bool needsBaseline;
    {
        std::lock_guard lock(m_mutex);
        if (!m_watching)
            return;
        beatAt = m_lastBeat;
        interval = m_interval;
        needsBaseline = m_baselineBeat != beatAt;
        baseline = m_baseline;
    }
    // The first look after a beat notes the times that the figures of a stall after it count from.
    if (needsBaseline) {
        // The probe runs without the lock, and its result is kept only if no beat came meanwhile.
        baseline = m_probe.cpuTimes();
        std::lock_guard lock(m_mutex);
        if (m_lastBeat == beatAt) {
            m_baselineBeat = beatAt;
            m_baseline = baseline;
        }
    }
    if (m_sampledBeat != beatAt) {
        m_sampledBeat = beatAt;
        m_sampleCount = 0;
    }
    const Duration late = now - beatAt - interval;
    // With 16 ms for both constants, samples come once late passes 16, 32, 48 ms and so on, up to
    // six per beat, the last past 96 ms.
    if (late <= kStallThreshold || m_sampleCount >= kMaxSamplesPerStall ||
        late <= kStallThreshold + m_sampleCount * kResampleInterval)
        return;
    ++m_sampleCount;

    Sample sample;
    sample.late = late;
    if (const char* task = m_activity.task())
        sample.task = readableTypeName(task);
    if (const char* receiver = m_activity.lastReceiver()) {
        // valueToKey gives null for an event type without a name, and the number is shown instead.
        const char* type = QMetaEnum::fromType<QEvent::Type>().valueToKey(m_activity.lastEventType());
        sample.lastEvent =
            (type ? QByteArray(type) : QByteArray::number(m_activity.lastEventType())) + " to " + receiver;
    }
    if (const std::optional<ThreadProbe::CpuTimes> times = m_probe.cpuTimes()) {
        sample.state = times->state;
        if (baseline) {
            sample.ran = times->ran - baseline->ran;
            sample.waitedForCpu = times->waited - baseline->waited;
        }
    }
    sample.stack = m_probe.stack();

    std::lock_guard lock(m_mutex);
    // A beat that came meanwhile ended the stall: the sample shows what came after it.
    if (m_watching && m_lastBeat == beatAt)
        m_samples.append(std::move(sample));
}

void StallWatchdog::run()
{
    const auto watching = [this] {
        std::lock_guard lock(m_mutex);
        return m_watching;
    };
    std::unique_lock lock(m_threadMutex);
    for (;;) {
        // Asleep between dictations; startWatching() wakes it.
        m_wake.wait(lock, [&] { return m_stopping || watching(); });
        // Returns only when stopping. A timeout after kCheckInterval leads to one check, run with
        // m_threadMutex released so the destructor can set the flag.
        if (m_stopping || m_wake.wait_for(lock, kCheckInterval, [this] { return m_stopping; }))
            return;
        lock.unlock();
        check(m_clock.now());
        lock.lock();
    }
}

QByteArray StallWatchdog::readableTypeName(const char* mangled)
{
    int status = 0;
    // The name comes back in malloc'd memory, freed below; on failure the mangled name is used as
    // it is.
    char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    if (status != 0 || !readable)
        return QByteArray(mangled);
    QByteArray name(readable);
    std::free(readable);
    return name;
}
