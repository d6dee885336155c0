#include "platform/linux/LinuxThreadProbe.h"

#include <atomic>
#include <gtest/gtest.h>
#include <sched.h>
#include <thread>

namespace {

std::atomic<bool> g_sampled{false};

// Out of line, so that the sample finds it by its name in the program's own symbol table. It yields, so a
// sanitizer that holds signals until a call it watches still delivers the sample; the thread stays ready.
[[gnu::noinline]] void computeUntilSampled()
{
    while (!g_sampled.load(std::memory_order_acquire))
        sched_yield();
}

} // namespace

TEST(LinuxThreadProbe, NamesWhatTheThreadThatMadeItRunsAndHowLongItRan)
{
    LinuxThreadProbe probe; // this thread is the one looked at
    QByteArrayList stack;
    std::optional<ThreadProbe::CpuTimes> before;
    std::optional<ThreadProbe::CpuTimes> after;
    std::thread looker([&] {
        before = probe.cpuTimes();
        stack = probe.stack();
        after = probe.cpuTimes();
        g_sampled.store(true, std::memory_order_release);
    });
    computeUntilSampled();
    looker.join();

    ASSERT_FALSE(stack.isEmpty());
    // Innermost first: the function it computed in, under the yield it may have been in at that moment.
    EXPECT_TRUE(stack.mid(0, 2).join(" < ").contains("computeUntilSampled")) << stack.join(" < ").constData();
    EXPECT_TRUE(stack.join(" < ").contains("NamesWhatTheThreadThatMadeItRunsAndHowLongItRan"))
        << "the callers follow, by name";
    ASSERT_TRUE(before && after);
    EXPECT_EQ(after->state, 'R') << "it was computing";
    EXPECT_GT(after->ran, before->ran);
}
