#include "platform/linux/LinuxThreadProbe.h"

#include <atomic>
#include <gtest/gtest.h>
#include <sched.h>
#include <thread>

namespace {

std::atomic<bool> g_computing{false};
std::atomic<bool> g_sampled{false};

// Out of line, so that the sample finds it by its name in the program's own symbol table. It yields, so a
// sanitizer that holds signals until a call it watches still delivers the sample; the thread stays ready.
[[gnu::noinline]] void computeUntilSampled()
{
    g_computing.store(true, std::memory_order_release);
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
        // Not while this thread is still starting the looker.
        while (!g_computing.load(std::memory_order_acquire))
            std::this_thread::yield();
        before = probe.cpuTimes();
        stack = probe.stack();
        after = probe.cpuTimes();
        g_sampled.store(true, std::memory_order_release);
    });
    computeUntilSampled();
    looker.join();

    ASSERT_FALSE(stack.isEmpty());
    // Innermost first: the function it computed in, under the yield it may have been in at that moment; none
    // of the handler's frames, however many a sanitizer puts in front.
    EXPECT_TRUE(stack.mid(0, 2).join(" < ").contains("computeUntilSampled")) << stack.join(" < ").constData();
    EXPECT_TRUE(stack.join(" < ").contains("NamesWhatTheThreadThatMadeItRunsAndHowLongItRan"))
        << "the callers follow, by name";
    ASSERT_TRUE(before && after);
    EXPECT_EQ(after->state, 'R') << "it was computing";
    EXPECT_GT(after->ran, before->ran);
}
