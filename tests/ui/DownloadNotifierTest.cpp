// The desktop notification when a download ends: "Download complete" with
// the file's name, "Download failed" with the name and the reason, and none
// while ShowNotifications is off.
#include "MainWindowFixture.h"
#include "support/HttpTestServer.h"
#include "support/WaitFor.h"

#include "manager/DownloadSystem.h"
#include "platform/Registry.h"
#include "ui/DownloadNotifier.h"
#include "ui/ListCommands.h"

namespace kalvo {
namespace {

class DownloadNotifierTest : public test::MainWindowFixture {
protected:
    void SetUp() override
    {
        test::MainWindowFixture::SetUp();
        WriteString(section::Options, key::DefaultDownloadDirectory, PathOf("downloads"));
        WriteInteger(section::Options, key::RetryTimes, 0);
        server_.Handle("/report.pdf", test::HttpReply::Ok("a short report"));
        server_.Handle("/missing.pdf", test::HttpReply::Status(404));
        Start();
        window_->Notifier().OnShown = [this](const TNotification& shown) { shown_.push_back(shown); };
    }

    // Fetches `path` from the server until the download system is idle again.
    void Fetch(const std::string& path)
    {
        ASSERT_TRUE(window_->ListCommands().AddAddress(server_.Url(path)));
        ASSERT_TRUE(test::WaitFor([&] { return services_->System().Downloaders().empty(); }));
    }

    test::HttpTestServer server_;
    std::vector<TNotification> shown_;
};

TEST_F(DownloadNotifierTest, AFinishedAndAFailedDownloadAreAnnounced)
{
    Fetch("/report.pdf");
    ASSERT_EQ(1u, shown_.size());
    EXPECT_EQ("Download complete", shown_[0].Title);
    EXPECT_EQ("report.pdf", shown_[0].Text);
    EXPECT_FALSE(shown_[0].Failure);

    Fetch("/missing.pdf");
    ASSERT_EQ(2u, shown_.size());
    EXPECT_EQ("Download failed", shown_[1].Title);
    EXPECT_EQ("missing.pdf: File not found", shown_[1].Text);
    EXPECT_TRUE(shown_[1].Failure);
}

TEST_F(DownloadNotifierTest, NoneWhileTurnedOff)
{
    WriteBool(section::Options, key::ShowNotifications, false);
    Fetch("/report.pdf");
    Fetch("/missing.pdf");
    EXPECT_EQ(2, services_->System().Records().Count());
    EXPECT_TRUE(shown_.empty());
}

}  // namespace
}  // namespace kalvo
