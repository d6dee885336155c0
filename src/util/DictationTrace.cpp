/*
 * Times one dictation at a time on the scheduler's clock and writes the results as text lines
 * through the sink. The start key and the first audio give one offset; the stop key is time zero
 * for every step mark. From start to end, a tick every kStallProbeInterval measures how late the
 * event loop runs and, with a watchdog, collects samples for each stall. On end, the stall lines
 * and then the trace line are written; after a paste with no clipboard request yet, they are held
 * until that request, the time limit or the next start arrives.
 */
#include "util/DictationTrace.h"

#include <algorithm>

namespace {

// Names follow the Step enum's order, since a step's enum value is its index here; a new step
// needs a name here and a larger kStepCount.
constexpr std::array<const char*, DictationTrace::kStepCount> kStepNames = {
    "tail_end_ms",   "engine_final_ms", "lexicon_recall_ms",      "first_token_ms",
    "last_token_ms", "paste_sent_ms",   "clipboard_requested_ms",
};

QByteArray milliseconds(Duration duration)
{
    // One decimal place: 100.34 ms becomes "100.3".
    return QByteArray::number(std::chrono::duration<double, std::milli>(duration).count(), 'f', 1);
}

std::size_t indexOf(DictationTrace::Step step)
{
    return static_cast<std::size_t>(step);
}

// What the main thread did most of the time the sample covers: computed (ran), waited for a processor
// (other programs had them all), or slept in a call (the stack's innermost frames say which). The kernel
// counts a wait for a processor only once it ends, so a thread ready to run when sampled was waiting for
// one the time not yet counted.
QByteArray likelyCause(const StallWatchdog::Sample& sample, Duration elapsed)
{
    // Without both kernel figures there is nothing to weigh.
    if (!sample.ran || !sample.waitedForCpu)
        return "unknown";
    // Clamped at zero because the counters can exceed the elapsed time. For example, with late
    // 18.1 ms, elapsed is 22.1 ms; ran 17.9 and waited 0.1 leave 4.1 uncounted. In state R, waited
    // becomes 4.2 and asleep 0, so the cause is "ran".
    const Duration uncounted = std::max(Duration::zero(), elapsed - *sample.ran - *sample.waitedForCpu);
    const bool stillWaiting = !sample.afterwards && sample.state == 'R';
    const Duration waited = *sample.waitedForCpu + (stillWaiting ? uncounted : Duration::zero());
    const Duration asleep = stillWaiting ? Duration::zero() : uncounted;
    if (*sample.ran >= waited && *sample.ran >= asleep)
        return "ran";
    return waited >= asleep ? "waited_for_cpu" : "asleep";
}

QByteArray sampleLine(const StallWatchdog::Sample& sample)
{
    // The held-up tick was due one interval after the previous one, so the loop was busy for that
    // interval plus the lateness.
    const Duration elapsed = sample.late + DictationTrace::kStallProbeInterval;
    QByteArray line = "QB-STALL-SAMPLE late_ms=" + milliseconds(sample.late) +
                      " cause=" + likelyCause(sample, elapsed);
    if (sample.ran)
        line += " ran_ms=" + milliseconds(*sample.ran);
    if (sample.waitedForCpu)
        line += " waited_for_cpu_ms=" + milliseconds(*sample.waitedForCpu);
    // A sample taken after the stall has no state, task or stack for the stalled moment, so only
    // the time figures are written.
    if (sample.afterwards)
        return line + " taken=after_the_stall (the watchdog's thread did not run during it)";
    line += " state=" + QByteArray(1, sample.state);
    line += " task=\"" + sample.task + '"';
    line += " last_event=\"" + sample.lastEvent + '"';
    // Frames are joined innermost first, each followed by its caller.
    line += " stack=" + (sample.stack.isEmpty() ? QByteArray("(none)") : sample.stack.join(" < "));
    return line;
}

} // namespace

DictationTrace::DictationTrace(Scheduler& scheduler, LineSink sink, StallWatchdog* watchdog)
    : m_scheduler(scheduler), m_sink(std::move(sink)), m_watchdog(watchdog)
{
}

void DictationTrace::startKeyPressed()
{
    // A line still held for its clipboard request is written first, so the new dictation's marks
    // cannot overwrite it.
    if (m_holding)
        writeLine();
    m_startKeyAt = m_scheduler.now();
    // Cleared so that markFirstAudio records only the first audio after this key press.
    m_startKeyToFirstAudio.reset();
}

void DictationTrace::markFirstAudio(MonotonicTime at)
{
    // Only the first audio counts, and only if it came at or after the key; audio stamped earlier
    // is ignored.
    if (m_startKeyAt && !m_startKeyToFirstAudio && at >= *m_startKeyAt)
        m_startKeyToFirstAudio = at - *m_startKeyAt;
}

void DictationTrace::dictationStarted()
{
    if (m_holding)
        writeLine();
    m_active = true;
    m_stopKeyAt.reset();
    // The record is cleared but m_startKeyAt is kept, because the start key comes before the
    // dictation starts.
    m_record = Record{};
    m_lastProbe = m_scheduler.now();
    if (m_watchdog)
        m_watchdog->startWatching(m_lastProbe, kStallProbeInterval);
    // probeStall measures each tick against m_lastProbe, which was set just above.
    m_stallProbe = ScheduledWork(
        &m_scheduler, m_scheduler.scheduleRepeating(kStallProbeInterval, [this] { probeStall(); }));
}

void DictationTrace::stopKeyPressed()
{
    // A stop key outside a dictation is ignored, so later marks are dropped too.
    if (m_active)
        m_stopKeyAt = m_scheduler.now();
}

void DictationTrace::mark(Step step)
{
    // Steps count only after the stop key, while the dictation runs or its line is held; earlier
    // marks are dropped.
    if (!m_stopKeyAt || (!m_active && !m_holding))
        return;
    // A repeated mark overwrites the earlier one, so the latest time is kept.
    m_record.steps[indexOf(step)] = m_scheduler.now() - *m_stopKeyAt;
    // The awaited clipboard request ends the hold and the line is written at once.
    if (m_holding && step == Step::clipboardRequested)
        writeLine();
}

void DictationTrace::markModelToken()
{
    // The first token's time is set once; the last token's time moves with every token.
    if (!m_record.steps[indexOf(Step::firstModelToken)])
        mark(Step::firstModelToken);
    mark(Step::lastModelToken);
}

void DictationTrace::dictationEnded()
{
    if (!m_active)
        return;
    stopStallProbe();
    m_active = false;
    // The dictation's record stays unwritten and is cleared by the next start.
    if (!m_stopKeyAt)
        return; // never stopped: nothing to report
    const auto& steps = m_record.steps;
    if (steps[indexOf(Step::pasteSent)] && !steps[indexOf(Step::clipboardRequested)]) {
        m_holding = true;
        // Only the rest of the wait remains: with the paste at 300 ms and now at 500 ms after the
        // stop key, sincePaste is 200 ms and the line is written after 850 ms more.
        const Duration sincePaste = m_scheduler.now() - *m_stopKeyAt - *steps[indexOf(Step::pasteSent)];
        m_holdLimit = ScheduledWork(
            &m_scheduler, m_scheduler.schedule(kClipboardRequestWait - sincePaste, [this] { writeLine(); }));
        return;
    }
    writeLine();
}

void DictationTrace::dictationAbandoned()
{
    // The probe runs only while the dictation is active, so it is stopped only then.
    if (m_active)
        stopStallProbe();
    m_active = false;
    m_holding = false;
    // A held line is dropped along with its pending timed write.
    m_holdLimit.cancel();
    m_startKeyAt.reset();
    m_stopKeyAt.reset();
}

void DictationTrace::probeStall()
{
    const MonotonicTime now = m_scheduler.now();
    // A tick due one interval after the last one that fires later waited that long for a busy loop.
    const Duration late = now - m_lastProbe - kStallProbeInterval;
    // maxStall starts at zero, so an early tick with a negative lateness never lowers it.
    m_record.maxStall = std::max(m_record.maxStall, late);
    if (m_watchdog) {
        // The watchdog is beaten on every tick; its samples are kept only when this tick counts as
        // a stall.
        QList<StallWatchdog::Sample> samples = m_watchdog->beat(now);
        if (late > StallWatchdog::kStallThreshold)
            m_record.stalls.push_back({m_lastProbe + kStallProbeInterval, late, std::move(samples)});
    }
    m_lastProbe = now;
}

void DictationTrace::stopStallProbe()
{
    probeStall(); // a stall just before the end has no later tick to show it
    // Cancelled after the final probe, so no further tick adds to this record.
    m_stallProbe.cancel();
    if (m_watchdog)
        m_watchdog->stopWatching();
}

void DictationTrace::writeLine()
{
    // Falls back to now when no stop key is set, so stall times are then relative to the moment of
    // writing.
    const MonotonicTime stopKeyAt = m_stopKeyAt.value_or(m_scheduler.now());
    m_holding = false;
    m_holdLimit.cancel();
    m_stopKeyAt.reset();
    // Moved into the record and cleared, so the next dictation cannot report a stale first-audio
    // time.
    m_record.startKeyToFirstAudio = std::exchange(m_startKeyToFirstAudio, std::nullopt);
    m_startKeyAt.reset();
    // The stall lines go out before the trace line they belong to.
    for (const QByteArray& line : formatStallLines(m_record, stopKeyAt))
        m_sink(line);
    m_sink(formatLine(m_record));
}

QByteArrayList DictationTrace::formatStallLines(const Record& record, MonotonicTime stopKeyAt)
{
    QByteArrayList lines;
    for (const Stall& stall : record.stalls) {
        // at_ms is negative for stalls that came before the stop key.
        lines.append("QB-STALL at_ms=" + milliseconds(stall.began - stopKeyAt) + " late_ms=" +
                     milliseconds(stall.late) + " samples=" + QByteArray::number(stall.samples.size()));
        for (const StallWatchdog::Sample& sample : stall.samples)
            lines.append(sampleLine(sample));
    }
    return lines;
}

QByteArray DictationTrace::formatLine(const Record& record)
{
    QByteArray line("QB-TRACE");
    if (record.startKeyToFirstAudio)
        line += " start_key_to_first_audio_ms=" + milliseconds(*record.startKeyToFirstAudio);
    // Steps that never happened are left out; the rest follow kStepNames' order.
    for (std::size_t i = 0; i < kStepCount; ++i) {
        if (record.steps[i])
            line += ' ' + QByteArray(kStepNames[i]) + '=' + milliseconds(*record.steps[i]);
    }
    // Always written, at 0.0 when no tick was late.
    line += " main_thread_max_stall_ms=" + milliseconds(record.maxStall);
    return line;
}
