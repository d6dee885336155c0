// Our X connections open, ask for XTEST, make a request that fails and close on several threads at once,
// over and over, as the backends do when the app starts (the accessibility check and the key poster beside
// the workspace and the clipboard's threads): the heap stays whole, and every connection gets its own errors
// and nobody else's.
#include "platform/linux/X11PrivateDisplay.h"

#include <QString>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

// Xlib last: its macros stay out of the headers above.
#include "platform/linux/XlibIncludes.h"

TEST(XConnectionThreads, ConnectionsOpenUseXTestAndCloseOnSeveralThreadsAtOnce)
{
    constexpr int kThreads = 6;
    constexpr int kRounds = 120;
    std::atomic<int> unopened = 0;
    std::atomic<int> withoutXTest = 0;
    std::atomic<int> lostErrors = 0;    // a failed request whose error did not come back on its connection
    std::atomic<int> foreignErrors = 0; // an error on a connection whose requests all succeeded
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                QString error;
                const std::unique_ptr<X11PrivateDisplay> connection = X11PrivateDisplay::open({}, &error);
                if (!connection) {
                    ++unopened;
                    continue;
                }
                if (!connection->hasXTest())
                    ++withoutXTest;
                ::Display* display = connection->display();
                const bool fails = (round + t) % 2 == 0;
                // A window id no client has made, or the root window.
                const Window window = fails ? Window(0x7ffffff0) : DefaultRootWindow(display);
                XWindowAttributes attributes;
                XGetWindowAttributes(display, window, &attributes);
                const int code = connection->syncAndTakeError();
                if (fails && code != BadWindow)
                    ++lostErrors;
                if (!fails && code != 0)
                    ++foreignErrors;
                // Taken once: the next sync reports nothing.
                if (connection->syncAndTakeError() != 0)
                    ++foreignErrors;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(unopened, 0);
    EXPECT_EQ(withoutXTest, 0);
    EXPECT_EQ(lostErrors, 0);
    EXPECT_EQ(foreignErrors, 0);
}
