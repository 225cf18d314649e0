// The version check: the version file's first line, versions compared field
// by field, and checks against a real HTTP server: only a whole, well-formed
// 200 answer tells anything, the client is released, and the daily check
// asks once a day.
#include "integration/VersionChecker.h"

#include "platform/Registry.h"
#include "platform/SettingsKeys.h"

#include "support/HttpTestServer.h"
#include "support/TestEnvironment.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

using namespace kalvo;
using namespace std::chrono_literals;

namespace {

// Each body is the text of a version file. A release comes back only when the first line holds a
// dotted numeric version, an http, https or ftp address and a text, each closed by '#'. Fields
// after the third are ignored, so "A#B#C" yields "A".
TEST(VersionFileTest, FirstLineFieldsAreReadWhenWellFormed)
{
    const struct {
        const char* body;
        bool wellFormed;
        const char* version;
        const char* address;
        const char* whatIsNew;
    } cases[] = {
        {"1.50#http://example.org/kalvo.exe#Faster#\r\nmore", true, "1.50", "http://example.org/kalvo.exe", "Faster"},
        {"2.0#https://example.org/news.html#A#B#C\n", true, "2.0", "https://example.org/news.html", "A"},
        {"0.2#ftp://example.org/k.tar.gz##", true, "0.2", "ftp://example.org/k.tar.gz", ""},
        {"1.5#http://example.org/k.exe#no end mark", false, "", "", ""},
        {"1.5#http://example.org/k.exe", false, "", "", ""},
        {"abc#http://example.org/k.exe#x#", false, "", "", ""},
        {"1.5 beta#http://example.org/k.exe#x#", false, "", "", ""},
        {"-1#http://example.org/k.exe#x#", false, "", "", ""},
        {"#http://example.org/k.exe#x#", false, "", "", ""},
        {"9.9#file:///etc/passwd#x#", false, "", "", ""},
        {"9.9#javascript:alert(1)#x#", false, "", "", ""},
        {"9.9##x#", false, "", "", ""},
        {"<html><body>Not Found</body></html>", false, "", "", ""},
        {"\n9.9#http://example.org/k.exe#x#", false, "", "", ""},  // only the first line counts
        {"", false, "", "", ""},
    };
    for (const auto& c : cases) {
        // The ASSERT stops at the first body judged wrongly, before the fields of an empty
        // optional are read.
        const std::optional<TReleasedVersion> parsed = ParseVersionFile(c.body);
        ASSERT_EQ(c.wellFormed, parsed.has_value()) << c.body;
        // Rejected bodies carry empty expected fields that are never checked.
        if (!parsed)
            continue;
        EXPECT_EQ(c.version, parsed->Version) << c.body;
        EXPECT_EQ(c.address, parsed->Address) << c.body;
        EXPECT_EQ(c.whatIsNew, parsed->WhatIsNew) << c.body;
    }
}

// CompareVersions returns -1, 0 or 1. A field missing on one side counts as zero, so "1.42.0"
// equals "1.42". Fields compare as numbers, so "1.05" equals "1.5" and "1.10" is above "1.9".
TEST(VersionFileTest, VersionsCompareFieldByFieldAsNumbers)
{
    const struct {
        const char *a, *b;
        int order;
    } cases[] = {
        {"1.10", "1.9", 1},    {"1.9", "1.10", -1}, {"1.42", "1.42", 0}, {"1.42.0", "1.42", 0}, {"0.1.0", "0.1", 0},
        {"0.1.1", "0.1.0", 1}, {"2", "1.99", 1},    {"1.05", "1.5", 0},  {"0.0.9", "0.1", -1},  {"10.0", "9.9.9", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.order, CompareVersions(c.a, c.b)) << c.a << " vs " << c.b;
}

// Each test gets its own settings, a local HTTP server and a checker that takes "1.42" as the
// running version.
class VersionCheckerTest : public test::IsolatedTest {
protected:
    void SetUp() override
    {
        IsolatedTest::SetUp();
        // The checker is sent to the local server through this variable. It is set after the
        // checker is built, and NoServerTellsNothing changes it later still, so the tests expect
        // it to be read when a check starts.
        SetEnv("KALVO_UPDATE_URL", server_.Url("/kv_ver.txt"));
        // Each callback overwrites outcome_; when neither fires, Check returns the empty string.
        checker_.OnNewVersion = [this](const TReleasedVersion& released) { outcome_ = "new " + released.Version; };
        checker_.OnLatestVersion = [this] { outcome_ = "latest"; };
    }
    // One check; what it told ("" when nothing), once its client is released.
    std::string Check()
    {
        // Cleared first so that a check which tells nothing does not show the previous check's
        // outcome.
        outcome_.clear();
        checker_.CheckNewVersions();
        // The check finishes after the call returns, so this waits up to 20 seconds until nothing
        // runs and no client is allocated. On timeout the expectation fails, but whatever outcome_
        // holds is still returned.
        EXPECT_TRUE(test::WaitFor([&] { return checker_.Running() == 0 && checker_.Allocated() == 0; }, 20s));
        return outcome_;
    }

    // Declared before checker_, so the server is built first and destroyed last.
    test::HttpTestServer server_;
    TVersionChecker checker_{"1.42"};
    std::string outcome_;
};

TEST_F(VersionCheckerTest, OnlyAWholeWellFormedAnswerTellsAboutARelease)
{
    // A well-formed first line followed by kMaxBodyBytes more bytes puts the body over the limit,
    // and the good first line must still not be taken.
    std::string oversized = "9.9#http://example.org/k.exe#x#\r\n";
    oversized += std::string(TVersionChecker::kMaxBodyBytes, 'x');
    const struct {
        const char* name;
        test::HttpReply reply;
        const char* outcome;
    } cases[] = {
        {"newer", test::HttpReply::Ok("1.50#http://example.org/k.exe#Faster#\r\n"), "new 1.50"},
        {"newer by its second field", test::HttpReply::Ok("1.100#http://example.org/k.exe#x#\r\n"), "new 1.100"},
        {"the same", test::HttpReply::Ok("1.42#http://example.org/k.exe#x#\r\n"), "latest"},
        {"older", test::HttpReply::Ok("1.9#http://example.org/k.exe#x#\r\n"), "latest"},
        {"an error page", test::HttpReply::Status(404, "9.9#http://example.org/k.exe#x#\r\n"), ""},
        {"a server error", test::HttpReply::Status(500, "9.9#http://example.org/k.exe#x#\r\n"), ""},
        {"a malformed line", test::HttpReply::Ok("9.9 http://example.org/k.exe x\r\n"), ""},
        {"an empty body", test::HttpReply::Ok(""), ""},
        {"an oversized body", test::HttpReply::Ok(oversized), ""},
    };
    // Each case replaces the reply for the same path. A 404 or 500 carrying a valid body, a
    // malformed body, an empty body and the oversized one must all give "".
    for (const auto& c : cases) {
        server_.Handle("/kv_ver.txt", c.reply);
        EXPECT_EQ(c.outcome, Check()) << c.name;
    }
    // Nine requests for nine cases: each check asked the server exactly once.
    EXPECT_EQ(std::size(cases), server_.RequestCount());
}

TEST_F(VersionCheckerTest, NoServerTellsNothing)
{
    // Points the checker at a local port the test expects no server to listen on; the failed
    // connection must tell nothing.
    SetEnv("KALVO_UPDATE_URL", "http://127.0.0.1:9/kv_ver.txt");
    EXPECT_EQ("", Check());
}

// CheckOncePerDay returns true when it starts a check and false when it skips one.
TEST_F(VersionCheckerTest, TheDailyCheckAsksOnceADayAndOnlyWhenSwitchedOn)
{
    server_.Handle("/kv_ver.txt", test::HttpReply::Ok("1.42#http://example.org/k.exe#x#\r\n"));
    EXPECT_TRUE(checker_.CheckOncePerDay());
    // The same day again is skipped, and no second request is made.
    EXPECT_FALSE(checker_.CheckOncePerDay()) << "the same day again";
    // Only Running is awaited here, because the request count and the outcome are what this test
    // checks.
    ASSERT_TRUE(test::WaitFor([&] { return checker_.Running() == 0; }, 20s));
    EXPECT_EQ(1u, server_.RequestCount());
    EXPECT_EQ("latest", outcome_);

    // A stored earlier day checks again; switched off, it never does.
    WriteInteger(section::Options, key::LastCheckedForUpdate,
                 ReadInteger(section::Options, key::LastCheckedForUpdate, 0) - 1);
    // The stored day is now earlier than today, so only the switched-off setting can make this
    // call skip.
    WriteBool(section::Options, key::CheckForUpdates, false);
    EXPECT_FALSE(checker_.CheckOncePerDay());
    WriteBool(section::Options, key::CheckForUpdates, true);
    // Switched on again, with the earlier day still stored, a check starts.
    EXPECT_TRUE(checker_.CheckOncePerDay());
    ASSERT_TRUE(test::WaitFor([&] { return checker_.Running() == 0; }, 20s));
    // The skipped call made no request, so there are two in all.
    EXPECT_EQ(2u, server_.RequestCount());
}

}  // namespace
