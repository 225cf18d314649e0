#include "app/SignalWatcher.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

using namespace kalvo;

TEST(SignalWatcherTest, DeliversInterruptAndTerminateOnTheEventLoop)
{
    std::vector<int> received;
    {
        TSignalWatcher watcher;
        watcher.OnSignal = [&](int signal) { received.push_back(signal); };
        std::raise(SIGINT);
        std::raise(SIGTERM);
        // Nothing is delivered from inside the signal handler.
        EXPECT_TRUE(received.empty());
        EXPECT_TRUE(test::WaitFor([&] { return received.size() == 2; }));
    }
    EXPECT_EQ(received, (std::vector<int>{SIGINT, SIGTERM}));
    // The default action is back once the watcher is gone.
    struct sigaction action {};
    sigaction(SIGINT, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_DFL);
}
