#pragma once

#include "util/Scheduler.h"
#include "util/StallWatchdog.h"

#include <QByteArray>
#include <QByteArrayList>
#include <array>
#include <functional>
#include <optional>
#include <vector>

// Timing of one dictation, for measuring: how long after the start key the microphone's first audio reached
// the engine, when each step after the stop key happened, and how late the main thread's event loop ran from
// the start of the dictation to its end. Written as one line per dictation:
//   QB-TRACE start_key_to_first_audio_ms=24.2 tail_end_ms=100.3 ... main_thread_max_stall_ms=3.1
// Times of steps are ms since the stop key; steps that did not happen are left out. With a stall watchdog,
// each time the loop was late by more than a frame is named on lines of its own before that line:
//   QB-STALL at_ms=-212.4 late_ms=43.0 samples=2
//   QB-STALL-SAMPLE late_ms=18.1 cause=ran ran_ms=17.9 waited_for_cpu_ms=0.1 state=R task="…" ... stack=…
// Created by the composition root only when tracing is switched on, so the pipeline's only cost without it
// is a null check. Main thread only.
class DictationTrace final {
public:
    // In the order they happen and are written.
    enum class Step {
        tailEnd,
        engineFinal,
        lexiconRecall,
        firstModelToken,
        lastModelToken,
        pasteSent,
        clipboardRequested,
    };
    static constexpr std::size_t kStepCount = 7;

    // Often enough that a stall of one frame (16 ms) cannot hide between two ticks.
    static constexpr Duration kStallProbeInterval = std::chrono::milliseconds(4);
    // The target asks for pasted data within the injector's restore limit or never; the line waits that
    // long after the paste for the request before it is written without it.
    static constexpr Duration kClipboardRequestWait = seconds(1.05);

    // A time the loop was late by more than a frame.
    struct Stall {
        MonotonicTime began{}; // when the tick it held up was due
        Duration late{};
        QList<StallWatchdog::Sample> samples; // what the watchdog saw meanwhile
    };

    struct Record {
        std::optional<Duration> startKeyToFirstAudio;
        std::array<std::optional<Duration>, kStepCount> steps; // since the stop key
        Duration maxStall{};
        std::vector<Stall> stalls;
    };

    using LineSink = std::function<void(const QByteArray& line)>;

    // With a watchdog, each stall is named; without one only the longest is measured.
    DictationTrace(Scheduler& scheduler, LineSink sink, StallWatchdog* watchdog = nullptr);
    DictationTrace(const DictationTrace&) = delete;
    DictationTrace& operator=(const DictationTrace&) = delete;

    // The start key, as the app acts on it: the time the first audio is counted from. A line still waiting
    // is written.
    void startKeyPressed();
    // The first buffer of microphone audio after the start key reached the engine at `at`.
    void markFirstAudio(MonotonicTime at);
    // The dictation began: it is watched for stalls until it ends. A line still waiting is written.
    void dictationStarted();
    // The stop key: time zero of the steps.
    void stopKeyPressed();
    // The step happened now; the latest time of a step counts.
    void mark(Step step);
    // A piece of the model's answer arrived: the first one and the last one count.
    void markModelToken();
    // The dictation is over: the stall watch stops and the line is written, or, after a paste whose
    // clipboard request has not come yet, held for it at most kClipboardRequestWait.
    void dictationEnded();
    // A cancelled or failed dictation: the stall watch stops and nothing is written.
    void dictationAbandoned();

    bool isWatchingStalls() const { return m_stallProbe.isActive(); }

    static QByteArray formatLine(const Record& record);
    // The lines naming each stall, `stopKeyAt` being time zero.
    static QByteArrayList formatStallLines(const Record& record, MonotonicTime stopKeyAt);

private:
    void probeStall();
    void stopStallProbe();
    void writeLine();

    Scheduler& m_scheduler;
    LineSink m_sink;
    StallWatchdog* m_watchdog;
    bool m_active = false;  // from the dictation's start to its end
    bool m_holding = false; // ended, waiting for the clipboard request
    std::optional<MonotonicTime> m_startKeyAt;
    std::optional<Duration> m_startKeyToFirstAudio;
    std::optional<MonotonicTime> m_stopKeyAt;
    Record m_record;
    MonotonicTime m_lastProbe{};
    ScheduledWork m_stallProbe;
    ScheduledWork m_holdLimit;
};
