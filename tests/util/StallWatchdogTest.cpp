/*
 * Tests for the stall watchdog, driven by a virtual clock and a scripted thread probe instead of a
 * real thread. Each test starts watching with a 4ms expected beat, then calls check() at chosen
 * times to simulate late looks. It reads the recorded samples back from beat(). The tests cover
 * sampling thresholds, the per-stall cap, discarded samples, missing kernel figures, and naming of
 * the running task and the last event.
 */
#include "util/StallWatchdog.h"
#include "support/ScriptedThreadProbe.h"
#include "support/VirtualScheduler.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <gtest/gtest.h>
#include <typeinfo>

using namespace std::chrono_literals;

namespace {

class StallWatchdogTest : public ::testing::Test {
protected:
    // Builds absolute times as offsets from a default-constructed MonotonicTime, so at(21ms) means
    // 21ms after the shared origin.
    MonotonicTime at(Duration since) const { return MonotonicTime{} + since; }

    VirtualScheduler scheduler;
    ScriptedThreadProbe probe;
    // Declared after scheduler and probe, so both exist before the watchdog that reads the clock
    // and takes stacks through the probe is built.
    StallWatchdog watchdog{scheduler.clock(), probe, StallWatchdog::Looker::caller};
};

} // namespace

TEST_F(StallWatchdogTest, SamplesALateLoopOnceAFrameAndHandsTheSamplesToTheBeatThatEndsTheStall)
{
    watchdog.startWatching(at(0ms), 4ms);
    probe.times = ThreadProbe::CpuTimes{100ms, 50ms, 'R'};
    watchdog.check(at(2ms)); // the figures count from here
    // Expected beat is at 4ms, so this look is 16ms late, one frame, which does not trigger a
    // sample.
    watchdog.check(at(20ms));
    EXPECT_EQ(probe.stacksTaken, 0) << "late by exactly a frame is not a stall";

    probe.times = ThreadProbe::CpuTimes{116ms, 51ms, 'R'};
    // Late 21-4=17ms. CPU figures are deltas from the look at 2ms: 116-100=16ms ran, 51-50=1ms
    // waited.
    watchdog.check(at(21ms));
    EXPECT_EQ(probe.stacksTaken, 1);
    // These looks are 26ms and 32ms late; the next sample needs a further frame beyond the first
    // 17ms, which is 33ms.
    watchdog.check(at(30ms));
    watchdog.check(at(36ms));
    EXPECT_EQ(probe.stacksTaken, 1) << "one sample a frame";
    probe.times = ThreadProbe::CpuTimes{120ms, 70ms, 'S'};
    // Late 37-4=33ms. Figures are still measured from 2ms, not from the previous sample:
    // 120-100=20ms ran, 70-50=20ms waited.
    watchdog.check(at(37ms));
    EXPECT_EQ(probe.stacksTaken, 2);

    const QList<StallWatchdog::Sample> samples = watchdog.beat(at(40ms));
    ASSERT_EQ(samples.size(), 2);
    EXPECT_EQ(samples[0].late, 17ms);
    EXPECT_EQ(samples[0].ran, 16ms);
    EXPECT_EQ(samples[0].waitedForCpu, 1ms);
    EXPECT_EQ(samples[0].state, 'R');
    EXPECT_EQ(samples[0].stack, (QByteArrayList{"poll", "QEventLoop::exec()"}));
    EXPECT_EQ(samples[1].late, 33ms);
    EXPECT_EQ(samples[1].ran, 20ms);
    EXPECT_EQ(samples[1].waitedForCpu, 20ms);
    EXPECT_EQ(samples[1].state, 'S');

    // The next interval starts clean, and a loop on time is never sampled.
    watchdog.check(at(41ms));
    watchdog.check(at(44ms));
    EXPECT_TRUE(watchdog.beat(at(44ms)).isEmpty());
    EXPECT_EQ(probe.stacksTaken, 2);
}

TEST_F(StallWatchdogTest, KeepsNoSampleOfALoopThatBeatMeanwhileAndStopsAtItsLimitAndWhenNotWatching)
{
    watchdog.startWatching(at(0ms), 4ms);
    // The loop turns while the sample is taken: what the sample shows came after the stall.
    probe.duringSample = [&] { watchdog.beat(at(25ms)); };
    watchdog.check(at(25ms));
    EXPECT_EQ(probe.stacksTaken, 1);
    probe.duringSample = nullptr;
    EXPECT_TRUE(watchdog.beat(at(26ms)).isEmpty());

    // A long stall: at most kMaxSamplesPerStall samples.
    for (Duration t = 27ms; t < 1s; t += 2ms)
        watchdog.check(at(t));
    // A check every 2ms from 27ms to 1s gives many looks well past each frame threshold, yet the
    // stored count stops at the cap.
    EXPECT_EQ(watchdog.beat(at(1s)).size(), StallWatchdog::kMaxSamplesPerStall);

    // Between dictations nothing is looked at.
    watchdog.stopWatching();
    const int before = probe.stacksTaken;
    watchdog.check(at(2s));
    EXPECT_EQ(probe.stacksTaken, before);

    // A stall no look saw (the watchdog's thread did not run) gets the whole stall's times at its end.
    watchdog.startWatching(at(2s), 4ms);
    probe.times = ThreadProbe::CpuTimes{1s, 100ms, 'S'};
    // Only records baseline figures. At 1ms late this look takes no sample.
    watchdog.check(at(2s + 1ms));
    probe.times = ThreadProbe::CpuTimes{1s + 3ms, 130ms, 'R'};
    // Late 40-4=36ms. Ran 1003-1000=3ms, waited 130-100=30ms. The sample is marked afterwards and
    // has no stack.
    const QList<StallWatchdog::Sample> unseen = watchdog.beat(at(2s + 40ms));
    ASSERT_EQ(unseen.size(), 1);
    EXPECT_TRUE(unseen[0].afterwards);
    EXPECT_EQ(unseen[0].late, 36ms);
    EXPECT_EQ(unseen[0].ran, 3ms);
    EXPECT_EQ(unseen[0].waitedForCpu, 30ms);
    EXPECT_TRUE(unseen[0].stack.isEmpty());
    watchdog.stopWatching();

    // Without the kernel's figures the sample still names the stack.
    watchdog.startWatching(at(3s), 4ms);
    probe.times.reset();
    watchdog.check(at(3s + 30ms));
    const QList<StallWatchdog::Sample> samples = watchdog.beat(at(3s + 31ms));
    ASSERT_EQ(samples.size(), 1);
    EXPECT_FALSE(samples[0].ran.has_value());
    EXPECT_EQ(samples[0].state, '?');
    EXPECT_FALSE(samples[0].stack.isEmpty());
}

TEST_F(StallWatchdogTest, NamesTheSchedulersRunningTaskAndTheLastEventDelivered)
{
    QTimer receiver;
    QEvent timer(QEvent::Timer);
    // Records the last delivered event, which samples report as "Timer to QTimer".
    watchdog.eventFilter(&receiver, &timer);
    const auto runningTask = [] {};
    watchdog.startWatching(at(0ms), 4ms);
    {
        const MainThreadActivity::Scope running(&watchdog.activity(), typeid(runningTask).name());
        watchdog.check(at(30ms));
    }
    // Taken after the scope ended, so this second sample has no task name.
    watchdog.check(at(50ms));
    const QList<StallWatchdog::Sample> samples = watchdog.beat(at(60ms));
    ASSERT_EQ(samples.size(), 2);
    EXPECT_TRUE(samples[0].task.contains("NamesTheSchedulersRunningTaskAndTheLastEventDelivered"))
        << samples[0].task.constData();
    EXPECT_TRUE(samples[0].task.contains("lambda")) << samples[0].task.constData();
    EXPECT_EQ(samples[0].lastEvent, "Timer to QTimer");
    EXPECT_TRUE(samples[1].task.isEmpty()) << "the task had ended";
}

TEST(MainThreadSchedulerActivity, EachTaskIsNamedByItsTypeWhileItRunsAndNotAfter)
{
    MainThreadScheduler scheduler;
    MainThreadActivity activity;
    scheduler.setActivity(&activity);
    QByteArray seen;
    // The task reads its own name from inside, while the scheduler's activity still holds its
    // type.
    scheduler.schedule(Duration::zero(), [&] { seen = StallWatchdog::readableTypeName(activity.task()); });
    // Pumps the event loop up to 100 times, so a task that never runs cannot hang the test.
    for (int turn = 0; turn < 100 && seen.isEmpty(); ++turn)
        QCoreApplication::processEvents();
    EXPECT_TRUE(seen.contains("EachTaskIsNamedByItsTypeWhileItRunsAndNotAfter")) << seen.constData();
    EXPECT_EQ(activity.task(), nullptr);
}
