#pragma once

#include "util/StallWatchdog.h"

#include <memory>
#include <pthread.h>
#include <sys/types.h>

// The thread that creates it (the main thread), as another thread sees it: its processor times as the kernel
// counts them, and samples of its stack. A sample is a signal to the thread, whose handler notes the
// thread's own call chain; the sampling thread then names each frame from the symbol tables of the program
// and its libraries (the function's name, or the library and offset where none is known). The signal's
// handler is the process's: one probe at a time. For the stall watchdog, only when tracing is on.
class LinuxThreadProbe final : public ThreadProbe {
public:
    LinuxThreadProbe();
    ~LinuxThreadProbe() override;
    LinuxThreadProbe(const LinuxThreadProbe&) = delete;
    LinuxThreadProbe& operator=(const LinuxThreadProbe&) = delete;

    std::optional<CpuTimes> cpuTimes() override;
    QByteArrayList stack() override;

    // The signal handler's half of a sample (public for the handler, which is no member).
    struct Slot;

private:
    class Symbols;

    pid_t m_threadId;
    pthread_t m_thread;
    std::unique_ptr<Slot> m_slot;
    std::unique_ptr<Symbols> m_symbols; // the sampler's thread only
    bool m_installed = false;
};
