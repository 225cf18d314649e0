// Which texts each way of capturing accepts, and the clipboard monitor's
// rules: a text is considered once, and what was there at start never.
#include "integration/UrlCapture.h"

#include "core/Url.h"
#include "integration/SingleInstance.h"
#include "manager/LocalDownloadInfo.h"
#include "platform/Registry.h"
#include "platform/SettingsKeys.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace kalvo;

namespace {

class UrlCaptureTest : public test::IsolatedTest {
protected:
    void SetUp() override
    {
        IsolatedTest::SetUp();
        WriteString(section::Options, key::Extensions, kDefaultExtensions);
    }
};

TEST_F(UrlCaptureTest, EachWayAcceptsItsAddresses)
{
    const struct {
        const char* text;
        bool handOver, clipboard, drop;
    } cases[] = {
        {"http://example.org/dir/file.zip", true, true, true},
        {"https://example.org/file.zip", true, true, true},
        {"ftp://example.org/pub/file.tar", true, true, true},
        {"http://example.org/page.html", true, false, true},  // .html is not in the extension list
        {"http://example.org/dir/", false, false, false},     // no file name
        {"http://example.org", false, false, false},
        {"http://example.org/file.zip\n", true, false, true},  // the break belongs to the extension
        {"HTTP://example.org/file.mp3", true, true, true},     // the scheme in any case
        {"gopher://example.org/file.zip", false, false, false},
        {"file:///etc/passwd", false, false, false},
        {"/uninstall", false, false, false},
        {"just some words", false, false, false},
        {"", false, false, false},
    };
    for (const auto& c : cases) {
        const TUrl url(c.text);
        EXPECT_EQ(c.handOver, AcceptedForCapture(url, TCaptureWay::HandOver)) << c.text;
        EXPECT_EQ(c.clipboard, AcceptedForCapture(url, TCaptureWay::Clipboard)) << c.text;
        EXPECT_EQ(c.drop, AcceptedForCapture(url, TCaptureWay::Drop)) << c.text;
        EXPECT_EQ(c.drop, CapturedRecord(c.text, TCaptureWay::Drop) != nullptr) << c.text;
    }
}

TEST_F(UrlCaptureTest, CapturedRecordKeepsTheTextAsGiven)
{
    const auto record = CapturedRecord("http://example.org/a%20b.zip?x=1", TCaptureWay::HandOver);
    ASSERT_NE(nullptr, record);
    ASSERT_NE(nullptr, record->Url);
    EXPECT_EQ("http://example.org/a%20b.zip?x=1", record->Url->Url);
}

// A hand-over's text may carry the page the address was found on after a
// line feed; a plain address is taken as before.
TEST_F(UrlCaptureTest, HandOverCarriesTheReferrerAfterTheAddress)
{
    const struct {
        std::string url, referrer;
        std::string text, referrerTaken;
    } cases[] = {
        {"http://example.org/a.zip", "", "http://example.org/a.zip", ""},
        {"http://example.org/a.zip", "http://example.org/list?p=2",
         "http://example.org/a.zip\nhttp://example.org/list?p=2", "http://example.org/list?p=2"},
        // Control characters would break the record file and the request header.
        {"http://example.org/a.zip", "http://e/\r\nX: y", "http://example.org/a.zip", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, HandOverText(c.url, c.referrer));
        const auto record = CapturedRecord(c.text, TCaptureWay::HandOver);
        ASSERT_NE(nullptr, record) << c.text;
        EXPECT_EQ(c.url, record->Url->Url);
        EXPECT_EQ(c.referrerTaken, record->Referrer);
    }
    // A text from another sender is split the same way; what follows the
    // first line feed is never taken when it holds another one.
    const auto record = CapturedRecord("ftp://example.org/b.tar\nhttp://example.org/\nX", TCaptureWay::HandOver);
    ASSERT_NE(nullptr, record);
    EXPECT_EQ("ftp://example.org/b.tar", record->Url->Url);
    EXPECT_EQ("", record->Referrer);
    // Only a hand-over carries a referrer: a dropped text is taken whole.
    EXPECT_EQ(nullptr, CapturedRecord("http://example.org/a.zip\nhttp://example.org/", TCaptureWay::Drop));
}

TEST_F(UrlCaptureTest, ClipboardMonitorTakesEachNewlyCopiedAddressOnce)
{
    std::optional<std::string> clipboard = "http://example.org/before-start.zip";
    TMonitorClipboard monitor([&] { return clipboard; });
    std::vector<std::string> taken;
    monitor.OnAddress = [&](std::unique_ptr<TLocalDownloadInfo> record) { taken.push_back(record->Url->Url); };
    EXPECT_EQ("http://example.org/before-start.zip", monitor.LastText);

    // Each step: the clipboard's content (none: no text), then one tick.
    const std::optional<std::string> steps[] = {
        "http://example.org/before-start.zip",  // there at start: never taken
        "http://example.org/a.zip",             // taken
        "http://example.org/a.zip",             // the same text again: nothing
        std::nullopt,                           // no text: nothing, and LastText stays
        "http://example.org/a.zip",             // still the same text
        "http://example.org/page.html",         // not in the extension list
        "http://example.org/dir/",              // no file name
        "http://example.org/a.zip",             // another text came between: taken again
        "http://example.org/b.mp3\r\n",         // the line break spoils the extension
        "  http://example.org/c.zip",           // untrimmed: no scheme
    };
    for (const auto& step : steps) {
        clipboard = step;
        monitor.OnTimer();
    }
    EXPECT_EQ(std::vector<std::string>({"http://example.org/a.zip", "http://example.org/a.zip"}), taken);
    EXPECT_EQ("  http://example.org/c.zip", monitor.LastText);
}

TEST_F(UrlCaptureTest, ClipboardMonitorPollsOnlyWhileEnabled)
{
    int reads = 0;
    TMonitorClipboard monitor([&]() -> std::optional<std::string> {
        ++reads;
        return std::nullopt;
    });
    EXPECT_FALSE(monitor.Enabled()) << "off at creation";
    monitor.Enable();
    EXPECT_TRUE(monitor.Enabled());
    monitor.Disable();
    EXPECT_FALSE(monitor.Enabled());
    EXPECT_EQ(1, reads) << "read once at creation, not polled while off";
}

}  // namespace
