// The single-instance socket: hand-over and its answers, texts kept until the
// handler exists, a socket left by a killed program, the private folder, and
// a running program that does not answer. Later starts run on another thread
// here, as they are another process in life: the first answers from its
// event loop.
#include "integration/SingleInstance.h"

#include "support/TestEnvironment.h"
#include "support/WaitFor.h"

#include <QCoreApplication>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>

#include <gtest/gtest.h>

using namespace kalvo;
using namespace std::chrono_literals;

namespace {

class SingleInstanceTest : public test::IsolatedTest {
protected:
    void SetUp() override
    {
        IsolatedTest::SetUp();
        path_ = InstanceSocketPath();
    }

    // The check of a later start, on its own thread, while this one's event loop runs.
    TInstanceCheck LaterStart(const std::string& text, std::chrono::milliseconds timeout = 5000ms)
    {
        auto later = std::async(std::launch::async, [&] {
            TInstanceManager start(path_);
            start.Timeout = timeout;
            return start.Check(text);
        });
        EXPECT_TRUE(test::WaitFor([&] { return later.wait_for(0s) == std::future_status::ready; }, 20s));
        return later.get();
    }

    // A socket file that nobody listens on, as a killed program leaves it.
    void LeaveStaleSocket() const
    {
        std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
        ::close(fd);
        ASSERT_TRUE(std::filesystem::exists(path_));
    }

    // The running program's handler takes every text; the texts in their order.
    std::vector<std::string>& TakeEveryText(TInstanceManager& first)
    {
        first.SetHandler([this](const std::string& text) {
            handled_.push_back(text);
            return true;
        });
        return handled_;
    }

    std::string path_;
    std::vector<std::string> handled_;
};

TEST_F(SingleInstanceTest, TheSocketIsPrivateAndNamedAfterTheSettingsFolder)
{
    EXPECT_EQ(PathOf("runtime") + "/kalvo-downloader/", path_.substr(0, path_.rfind('/') + 1));
    // A folder that others could enter is closed to them.
    std::filesystem::create_directories(PathOf("runtime/kalvo-downloader"));
    ::chmod(PathOf("runtime/kalvo-downloader").c_str(), 0777);
    TInstanceManager first(path_);
    ASSERT_EQ(TInstanceCheck::First, first.Check("").Result);
    EXPECT_TRUE(first.Listening());
    struct stat st {};
    ASSERT_EQ(0, ::stat(PathOf("runtime/kalvo-downloader").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);

    // Another settings folder has a socket of its own; without a runtime
    // folder the socket goes below the settings folder.
    SetEnv("KALVO_CONFIG_DIR", PathOf("other-config"));
    EXPECT_NE(path_, InstanceSocketPath());
    UnsetEnv("XDG_RUNTIME_DIR");
    EXPECT_EQ(PathOf("other-config") + "/instance/",
              InstanceSocketPath().substr(0, InstanceSocketPath().rfind('/') + 1));
}

TEST_F(SingleInstanceTest, ALaterStartHandsItsTextOverAndLearnsWhetherItWasTaken)
{
    TInstanceManager first(path_);
    ASSERT_EQ(TInstanceCheck::First, first.Check("").Result);
    std::vector<std::string> handled;
    first.SetHandler([&](const std::string& text) {
        handled.push_back(text);
        return text != "refuse me";
    });

    EXPECT_EQ(TInstanceCheck::HandedOver, LaterStart("http://example.org/a.zip").Result);
    const TInstanceCheck refused = LaterStart("refuse me");
    EXPECT_EQ(TInstanceCheck::Failed, refused.Result);
    EXPECT_EQ("The running Kalvo Downloader did not take the address:", refused.Reason);
    EXPECT_EQ("refuse me", refused.Detail);
    // A text beyond the limit is refused without reaching the handler.
    EXPECT_EQ(TInstanceCheck::Failed, LaterStart(std::string(TInstanceManager::kMaxTextBytes + 1, 'x')).Result);

    EXPECT_EQ(std::vector<std::string>({"http://example.org/a.zip", "refuse me"}), handled);
    EXPECT_EQ("refuse me", first.LastText);
    EXPECT_TRUE(first.Listening()) << "a later start never takes the socket over";
}

TEST_F(SingleInstanceTest, LaterStartsAtTheSameMomentHandOverOneAfterTheOther)
{
    TInstanceManager first(path_);
    ASSERT_EQ(TInstanceCheck::First, first.Check("").Result);
    std::vector<std::string>& handled = TakeEveryText(first);
    std::vector<std::future<TInstanceCheck>> starts;
    for (int i = 0; i < 4; ++i)
        starts.push_back(std::async(std::launch::async, [this, i] {
            TInstanceManager start(path_);
            return start.Check("http://example.org/" + std::to_string(i) + ".zip");
        }));
    ASSERT_TRUE(test::WaitFor(
        [&] {
            return std::all_of(starts.begin(), starts.end(),
                               [](auto& start) { return start.wait_for(0s) == std::future_status::ready; });
        },
        30s));
    for (auto& start : starts)
        EXPECT_EQ(TInstanceCheck::HandedOver, start.get().Result);
    std::sort(handled.begin(), handled.end());
    EXPECT_EQ(std::vector<std::string>({"http://example.org/0.zip", "http://example.org/1.zip",
                                        "http://example.org/2.zip", "http://example.org/3.zip"}),
              handled);
}

TEST_F(SingleInstanceTest, TextsHandedOverBeforeTheHandlerAreHandledOnceItExists)
{
    TInstanceManager first(path_);
    ASSERT_EQ(TInstanceCheck::First, first.Check("").Result);
    EXPECT_EQ(TInstanceCheck::HandedOver, LaterStart("http://example.org/early-1.zip").Result);
    EXPECT_EQ(TInstanceCheck::HandedOver, LaterStart("http://example.org/early-2.zip").Result);

    std::vector<std::string>& handled = TakeEveryText(first);
    ASSERT_TRUE(test::WaitFor([&] { return handled.size() == 2; }));
    EXPECT_EQ(std::vector<std::string>({"http://example.org/early-1.zip", "http://example.org/early-2.zip"}), handled);
    test::RunEventsFor(100ms);
    EXPECT_EQ(2u, handled.size()) << "each kept text is handled once";
}

TEST_F(SingleInstanceTest, ASocketLeftByAKilledProgramIsReplaced)
{
    LeaveStaleSocket();
    TInstanceManager start(path_);
    EXPECT_EQ(TInstanceCheck::First, start.Check("http://example.org/a.zip").Result);
    EXPECT_TRUE(start.Listening());
    EXPECT_EQ(TInstanceCheck::HandedOver, LaterStart("").Result) << "the new socket answers";
}

TEST_F(SingleInstanceTest, AProgramThatDoesNotAnswerFailsTheLaterStartAndLosesNothingLater)
{
    TInstanceManager first(path_);
    ASSERT_EQ(TInstanceCheck::First, first.Check("").Result);
    std::vector<std::string>& handled = TakeEveryText(first);
    // This thread's event loop is held up as a stopped program's would be.
    TInstanceCheck check;
    std::thread later([&] {
        TInstanceManager start(path_);
        start.Timeout = 300ms;
        check = start.Check("http://example.org/late.zip");
    });
    later.join();
    EXPECT_EQ(TInstanceCheck::Failed, check.Result);
    EXPECT_EQ("The running Kalvo Downloader did not answer in time; not handed over:", check.Reason);
    EXPECT_EQ("http://example.org/late.zip", check.Detail);
    // When the program goes on, the text whose sender gave up is not added.
    test::RunEventsFor(300ms);
    EXPECT_TRUE(handled.empty());
    EXPECT_TRUE(first.Listening());
}

}  // namespace
