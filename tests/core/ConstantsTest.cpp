/*
 * Checks the status and text constants that InitTranslatedConstants fills through an optional
 * translate function. The constants stay empty until the first call. UntranslateStatus maps a
 * shown status back to its English form. StatusImageIndex picks an image index from the shown
 * status. The fixture calls InitTranslatedConstants with no translation after each test, so later
 * tests see English texts again.
 */
#include "core/Constants.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <map>
#include <set>

using namespace kalvo;

namespace {

// A small stand-in translation: a few texts get a German form, the rest come back unchanged.
std::string ToGerman(const std::string& english)
{
    // Any text missing from the table passes through unchanged. The empty entry tests that an
    // empty translation falls back to English.
    static const std::map<std::string, std::string> table = {
        {"Paused", "Angehalten"}, {"Downloading", "Lädt herunter"},
        {"Done", "Fertig"},       {"Queued", "Wartet"},
        {"Unknown", "Unbekannt"}, {"Thank you for using", "Danke für die Nutzung von"},
        {"Couldn't login", ""},  // a translation file entry left empty
    };
    const auto it = table.find(english);
    return it == table.end() ? english : it->second;
}

// TearDown resets the process-wide constants, because a test that installs a translation would
// otherwise leak it into the next one.
class TranslatedConstantsTest : public ::testing::Test {
protected:
    void TearDown() override { InitTranslatedConstants(); }
};

}  // namespace

// The threadsafe death-test style runs the block in a freshly started copy of the program, where
// no earlier initialisation has happened. The exit code carries the result back to the parent.
TEST(TranslatedConstantsBeforeInitTest, StatusTextsAreEmptyUntilInitialised)
{
    // Run in a fresh copy of the test program, so no other test has initialised them.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool empty = StatusIdle.empty() && StatusDownloading.empty() && TextUnknown.empty();
            InitTranslatedConstants();
            std::exit(empty && StatusDownloading == "Downloading" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// With no translate function, each constant holds its English text.
TEST_F(TranslatedConstantsTest, IdentityGivesEnglishTexts)
{
    InitTranslatedConstants();
    EXPECT_EQ(StatusIdle, "Idle");
    EXPECT_EQ(StatusCombiningFiles, "Combining files");
    EXPECT_EQ(StatusResumeNotSupported, "Resume is not supported");
    EXPECT_EQ(StatusCouldntConnect, "Couldn't connect to host");
    EXPECT_EQ(StatusLostConnection, "Lost connection to server");
    EXPECT_EQ(StatusCouldntLogin, "Couldn't login");
    EXPECT_EQ(Text24Hours, "24 Hours");
    EXPECT_EQ(TextToday, "Today");
    EXPECT_EQ(AboutComment, "Thank you for using Kalvo Downloader!");
    EXPECT_EQ(TellAFriendLink, "mailto:?subject=Kalvo Downloader&body=Kalvo Downloader, a free download manager that's "
                               "really good! You can find it at: https://kalvo-downloader.example.org/");
}

// Timeout is not in the table and stays English. Couldn't login maps to an empty entry and also
// stays English.
TEST_F(TranslatedConstantsTest, TranslationFillsConstantsAndEmptyEntriesKeepEnglish)
{
    InitTranslatedConstants(ToGerman);
    EXPECT_EQ(StatusPaused, "Angehalten");
    EXPECT_EQ(StatusQueued, "Wartet");
    EXPECT_EQ(StatusTimeout, "Timeout");
    EXPECT_EQ(StatusCouldntLogin, "Couldn't login");
    EXPECT_EQ(TextUnknown, "Unbekannt");
    EXPECT_EQ(AboutComment, "Danke für die Nutzung von Kalvo Downloader!");
}

// Only the currently shown forms are recognised, compared exactly. "Filesize mismatch" matches
// because its translation is the text itself. The plain English "Paused" does not match, because
// the shown form is now the German text.
TEST_F(TranslatedConstantsTest, UntranslateStatusGivesEnglishFormOrEmpty)
{
    InitTranslatedConstants(ToGerman);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Angehalten", "Paused"},
        {"Lädt herunter", "Downloading"},
        {"Fertig", "Done"},
        {"Filesize mismatch", "Filesize mismatch"},  // untranslated entry
        {"Paused", ""},                              // the English form is not the shown text
        {"Status from a newer version", ""},
        {"", ""},
        {"angehalten", ""},  // compared exactly
    };
    for (const auto& [status, english] : cases)
        EXPECT_EQ(UntranslateStatus(status), english) << status;
}

// Wrapping each text in angle brackets makes every shown form differ from its English form. The
// round trip therefore proves the lookup goes from shown to English. The set size proves the 16
// entries are distinct.
TEST_F(TranslatedConstantsTest, AllSixteenStatusesRoundTripThroughUntranslate)
{
    InitTranslatedConstants([](const std::string& s) { return "<" + s + ">"; });
    std::set<std::string> seen;
    for (std::string_view english : StatusEnglishForms) {
        const std::string shown = "<" + std::string(english) + ">";
        EXPECT_EQ(UntranslateStatus(shown), english);
        seen.insert(std::string(english));
    }
    EXPECT_EQ(seen.size(), 16u);
}

// Active statuses give 6, finished ones 8, and waiting ones 12. Errors, unknown or empty text, and
// an English form while a translation is active all give 10.
TEST_F(TranslatedConstantsTest, StatusImageIndexFollowsTheStatusTable)
{
    InitTranslatedConstants(ToGerman);
    const std::vector<std::pair<std::string, int>> cases = {
        {StatusIdle, 10},
        {StatusDownloading, 6},
        {StatusDone, 8},
        {StatusCombiningFiles, 8},
        {StatusPaused, 12},
        {StatusScheduled, 12},
        {StatusQueued, 12},
        {StatusContactingHost, 6},
        {StatusGettingFileInfo, 6},
        {StatusTimeout, 10},
        {StatusFileNotFound, 10},
        {StatusResumeNotSupported, 10},
        {StatusFilesizeMismatch, 10},
        {StatusCouldntConnect, 10},
        {StatusLostConnection, 10},
        {StatusCouldntLogin, 10},
        {"Status from a newer version", 10},
        {"", 10},
        {"Paused", 10},  // English form while a translation is active
    };
    for (const auto& [status, index] : cases)
        EXPECT_EQ(StatusImageIndex(status), index) << status;
}
