#include "util/DictationTrace.h"
#include "support/ScriptedThreadProbe.h"
#include "support/VirtualScheduler.h"

#include <QByteArrayList>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Step = DictationTrace::Step;

namespace {

class DictationTraceTest : public ::testing::Test {
protected:
    VirtualScheduler scheduler;
    QByteArrayList lines;
    DictationTrace trace{scheduler, [this](const QByteArray& line) { lines.append(line); }};
};

} // namespace

TEST_F(DictationTraceTest, WritesTheStepsInOrderSinceTheStopKeyAndLeavesOutWhatDidNotHappen)
{
    trace.dictationStarted();
    scheduler.advance(1s);
    trace.stopKeyPressed();
    scheduler.advance(100ms);
    trace.mark(Step::tailEnd);
    scheduler.advance(12500us);
    trace.mark(Step::engineFinal);
    // No lexicon recall and no paste; the tokens come in out of the steps' order of declaration.
    scheduler.advance(20ms);
    trace.markModelToken();
    scheduler.advance(5ms);
    trace.markModelToken();
    scheduler.advance(5ms);
    trace.markModelToken();
    trace.dictationEnded();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], "QB-TRACE tail_end_ms=100.0 engine_final_ms=112.5 first_token_ms=132.5 "
                        "last_token_ms=142.5 main_thread_max_stall_ms=0.0");

    // A dictation without a stop key reached (cancelled, failed) writes nothing, also when it ends.
    trace.dictationStarted();
    trace.stopKeyPressed();
    trace.dictationAbandoned();
    trace.mark(Step::tailEnd);
    trace.dictationEnded();
    scheduler.advance(5s);
    EXPECT_EQ(lines.size(), 1);
}

TEST_F(DictationTraceTest, AfterAPasteTheLineWaitsForTheClipboardRequestOrItsLimit)
{
    trace.dictationStarted();
    trace.stopKeyPressed();
    scheduler.advance(150ms);
    trace.mark(Step::pasteSent);
    trace.dictationEnded();
    scheduler.advance(30ms);
    EXPECT_TRUE(lines.isEmpty());
    trace.mark(Step::clipboardRequested);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0],
              "QB-TRACE paste_sent_ms=150.0 clipboard_requested_ms=180.0 main_thread_max_stall_ms=0.0");

    // A target that never asks: the line goes out once the wait after the paste is over.
    trace.dictationStarted();
    trace.stopKeyPressed();
    trace.mark(Step::pasteSent);
    scheduler.advance(50ms);
    trace.dictationEnded();
    scheduler.advance(DictationTrace::kClipboardRequestWait - 50ms - 1ms);
    EXPECT_EQ(lines.size(), 1);
    scheduler.advance(1ms);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1], "QB-TRACE paste_sent_ms=0.0 main_thread_max_stall_ms=0.0");

    // A new dictation writes a line still waiting, once.
    trace.dictationStarted();
    trace.stopKeyPressed();
    trace.mark(Step::pasteSent);
    trace.dictationEnded();
    trace.dictationStarted();
    EXPECT_EQ(lines.size(), 3);
    trace.dictationAbandoned();
    scheduler.advance(5s);
    EXPECT_EQ(lines.size(), 3);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(DictationTraceTest, StallWatchRecordsTheLatestTickAndRunsOnlyDuringADictation)
{
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    trace.dictationStarted();
    EXPECT_TRUE(trace.isWatchingStalls());
    scheduler.advance(20ms);
    scheduler.stall(30ms); // the tick due at 24 ms fires at 50 ms
    scheduler.advance(40ms);
    scheduler.stall(9ms);
    scheduler.advance(20ms);
    trace.stopKeyPressed();
    trace.dictationEnded();
    EXPECT_FALSE(trace.isWatchingStalls());
    EXPECT_EQ(scheduler.pendingCount(), 0u) << "no timer outside a dictation";
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], "QB-TRACE main_thread_max_stall_ms=26.0");

    // Busy right up to the end: no tick follows to show it, the end does. Each dictation starts afresh.
    trace.dictationStarted();
    scheduler.advance(8ms);
    trace.stopKeyPressed();
    scheduler.stall(20ms);
    trace.dictationEnded();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1], "QB-TRACE main_thread_max_stall_ms=16.0");

    trace.dictationStarted();
    scheduler.advance(8ms);
    trace.dictationAbandoned();
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(DictationTraceTest, FirstAudioCountsFromTheStartKeyOnceAndNeverFromBeforeIt)
{
    const MonotonicTime beforeTheKey = scheduler.now();
    scheduler.advance(5ms);
    trace.startKeyPressed();
    trace.markFirstAudio(beforeTheKey); // a buffer of the hot microphone before the key: not this one's
    scheduler.advance(24ms);
    trace.markFirstAudio(scheduler.now());
    scheduler.advance(11ms);
    trace.markFirstAudio(scheduler.now()); // later buffers change nothing
    trace.dictationStarted();
    trace.stopKeyPressed();
    trace.dictationEnded();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], "QB-TRACE start_key_to_first_audio_ms=24.0 main_thread_max_stall_ms=0.0");

    // The next dictation has its own figure, none when no audio reached the engine.
    trace.startKeyPressed();
    trace.dictationStarted();
    trace.stopKeyPressed();
    trace.dictationEnded();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1], "QB-TRACE main_thread_max_stall_ms=0.0");
}

TEST(DictationTraceStalls, EachStallLongerThanAFrameIsNamedBeforeTheLineOfItsDictation)
{
    VirtualScheduler scheduler;
    ScriptedThreadProbe probe;
    StallWatchdog watchdog(scheduler.clock(), probe, StallWatchdog::Looker::caller);
    QByteArrayList lines;
    DictationTrace trace(
        scheduler, [&](const QByteArray& line) { lines.append(line); }, &watchdog);

    trace.dictationStarted();
    scheduler.advance(8ms);
    probe.times = ThreadProbe::CpuTimes{10ms, 0ms, 'R'};
    watchdog.check(scheduler.now());
    // The tick due at 12 ms comes at 38 ms; the watchdog looked in while the main thread computed.
    scheduler.stall(30ms);
    probe.times = ThreadProbe::CpuTimes{35ms, 1ms, 'R'};
    probe.frames = {"NetworkText::summary(QByteArray const&, int)",
                    "AppState::finishSession(bool) [clone .actor]"};
    watchdog.check(scheduler.now());
    scheduler.advance(2ms);
    // Late by less than a frame: measured, not named.
    scheduler.stall(10ms);
    scheduler.advance(4ms);
    trace.stopKeyPressed();
    trace.dictationEnded();

    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "QB-STALL at_ms=-42.0 late_ms=26.0 samples=1");
    EXPECT_EQ(lines[1], "QB-STALL-SAMPLE late_ms=26.0 cause=ran ran_ms=25.0 waited_for_cpu_ms=1.0 state=R "
                        "task=\"\" last_event=\"\" stack=NetworkText::summary(QByteArray const&, int) < "
                        "AppState::finishSession(bool) [clone .actor]");
    EXPECT_EQ(lines[2], "QB-TRACE main_thread_max_stall_ms=26.0");

    // A stall the watchdog's thread had no time to look at is still told, with its times taken at its end.
    // A thread ready to run but not running waits for a processor, though the kernel counts that wait only
    // once it ends.
    trace.dictationStarted();
    scheduler.advance(4ms);
    watchdog.check(scheduler.now());
    scheduler.stall(24ms);
    probe.times = ThreadProbe::CpuTimes{36ms, 20ms, 'R'};
    scheduler.advance(4ms);
    watchdog.check(scheduler.now());
    scheduler.stall(40ms);
    probe.times = ThreadProbe::CpuTimes{37ms, 20ms, 'R'};
    watchdog.check(scheduler.now());
    scheduler.advance(4ms);
    trace.stopKeyPressed();
    trace.dictationEnded();
    ASSERT_EQ(lines.size(), 8);
    EXPECT_EQ(lines[3], "QB-STALL at_ms=-68.0 late_ms=20.0 samples=1");
    EXPECT_EQ(lines[4], "QB-STALL-SAMPLE late_ms=20.0 cause=waited_for_cpu ran_ms=1.0 waited_for_cpu_ms=19.0 "
                        "taken=after_the_stall (the watchdog's thread did not run during it)");
    EXPECT_EQ(lines[5], "QB-STALL at_ms=-40.0 late_ms=36.0 samples=1");
    EXPECT_TRUE(lines[6].startsWith("QB-STALL-SAMPLE late_ms=36.0 cause=waited_for_cpu ran_ms=1.0 "
                                    "waited_for_cpu_ms=0.0 state=R"))
        << lines[6].constData();
    EXPECT_EQ(lines[7], "QB-TRACE main_thread_max_stall_ms=36.0");
}
