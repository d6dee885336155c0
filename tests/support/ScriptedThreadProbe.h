#pragma once

#include "util/StallWatchdog.h"

#include <functional>

// A main thread whose processor times and stack the test writes, for the stall watchdog.
class ScriptedThreadProbe final : public ThreadProbe {
public:
    std::optional<CpuTimes> cpuTimes() override { return times; }
    QByteArrayList stack() override
    {
        ++stacksTaken;
        if (duringSample)
            duringSample();
        return frames;
    }

    std::optional<CpuTimes> times = CpuTimes{};
    QByteArrayList frames{"poll", "QEventLoop::exec()"};
    // Runs while a sample is taken, as the main thread may meanwhile.
    std::function<void()> duringSample;
    int stacksTaken = 0;
};
