// The table of settings: each documented default, each range, and that every
// entry of the table is read through ReadSetting.
#include "platform/Settings.h"
#include "platform/Locations.h"
#include "platform/Registry.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <set>

using namespace kalvo;

namespace {

// Expected values for one integer entry: the key, the value ReadSetting must return with nothing
// stored, and the exact Min and Max the table must declare.
struct IntCase {
    const char* key;
    int32_t def, min, max;
};
// The documented defaults and ranges.
const IntCase kIntCases[] = {
    {"ColorTheme", 0, INT32_MIN, INT32_MAX},
    {"ChoosenCategory", 0, 0, INT32_MAX},
    {"CategoriesPanelWidth", 115, 0, INT32_MAX},
    {"MaxSimultaneousDownloads", 3, 1, 64},
    {"SplitParts", 4, 1, 64},
    {"SmallestSplitSize", 100, 1, 1 << 20},
    {"MinimumRangeSize", 1048576, 16384, INT32_MAX},
    {"TimeOutTime", 30000, 100, 86400000},
    {"MirrorTimeOutTime", 10000, 100, 86400000},
    {"RetryDelay", 30, 0, 86400},
    {"RetryTimes", 10, 0, 1000000},
};

// Each pair is a key and the value ReadSetting must return when nothing is stored.
const std::pair<const char*, bool> kBoolCases[] = {
    {"DateFolders", false},
    {"MonitorClipboard", true},
    {"EnableBrowserIntegration", true},
    {"IntegrateWithInternetExplorer", true},
    {"IntegrateWithNetscape", true},
    {"IntegrateWithOpera", true},
    {"DrawProgressBars", true},
    {"GridLines", false},
    {"ShowCategories", true},
    {"ButtonsVisible", true},
    {"LargeButtons", true},
    {"DownloadBasket", false},
    {"ShowSystemTrayIcons", false},
    {"ShowNotifications", true},
    {"StartMinimized", false},
    {"MinimizeToTray", false},
    {"RemoveSuccessfulDownloadFromList", false},
    {"RemoveUnexistingFilesFromList", true},
    {"ShowSaveDialog", true},
    {"ShowDownloadWindow", true},
    {"ShowCompletedDialog", true},
    {"UseSchedule", false},
    {"ScheduledRecurrence_NoEnd", true},
    {"ScheduledWeekly_Sun", false},
    {"ScheduledWeekly_Mon", false},
    {"ScheduledWeekly_Tue", false},
    {"ScheduledWeekly_Wed", false},
    {"ScheduledWeekly_Thu", false},
    {"ScheduledWeekly_Fri", false},
    {"ScheduledWeekly_Sat", false},
    {"ConnectUsingDialUp", false},
    {"DisconnectAfterDownload", false},
    {"PassiveMode", true},
    {"IgnoreCertificateErrors", false},
    {"TryLocalMirrorlist", true},
    {"SearchMirrors", true},
    {"RangeTakeOver", true},
    {"VirusChecking", false},
    {"AutoCloseAfterDownloads", false},
    // Without a proxy in the environment (the fixture clears it).
    {"UseHTTPProxy", false},
    {"UseFTPProxy", false},
};

// String keys and their defaults. The two directory settings are not listed here because their
// defaults come from the Locations functions and are compared separately.
const std::pair<const char*, const char*> kStringCases[] = {
    {"Date1", "Month"},
    {"Date2", "Day"},
    {"Date3", "Year"},
    {"DateDivider1", "-"},
    {"DateDivider2", "-"},
    {"Extensions", ""},
    {"HTTPProxyAddress", ""},
    {"HTTPProxyPort", ""},
    {"HTTPProxyUser", ""},
    {"HTTPProxyPass", ""},
    {"FTPProxyAddress", ""},
    {"FTPProxyPort", ""},
    {"CertificateFile", ""},
    {"AntivirusExecutablePath", ""},
    {"AntivirusExecutableParameters", ""},
    {"CurrentLanguage", "English <default>"},
    {"TranslationFile", ""},
};

// Searches a settings table by key, one entry at a time. On a miss it records a non-fatal failure
// and returns a null pointer of the table's element type, so both returns deduce one type and the
// caller's ASSERT_NE ends the test.
template <class Table>
auto Find(const Table& table, const std::string& key)
{
    for (const auto* setting : table)
        if (setting->Key == key)
            return setting;
    ADD_FAILURE() << key << " is not in the table";
    return decltype(table[0])(nullptr);
}

class SettingsTest : public test::IsolatedTest {
protected:
    // Proxy variables are cleared in both spellings because the UseHTTPProxy and UseFTPProxy
    // defaults follow the environment; with one of them set, the false defaults in kBoolCases
    // would not hold.
    void SetUp() override
    {
        test::IsolatedTest::SetUp();
        for (const char* name : {"http_proxy", "HTTP_PROXY", "ftp_proxy", "FTP_PROXY"})
            UnsetEnv(name);
    }
};

}  // namespace

TEST_F(SettingsTest, EveryEntryHasItsDocumentedDefault)
{
    for (const IntCase& c : kIntCases) {
        const TIntSetting* setting = Find(setting::kIntSettings, c.key);
        ASSERT_NE(setting, nullptr);
        EXPECT_EQ(ReadSetting(*setting), c.def) << c.key;
        EXPECT_EQ(setting->Min, c.min) << c.key;
        EXPECT_EQ(setting->Max, c.max) << c.key;
    }
    for (const auto& [key, def] : kBoolCases) {
        const TBoolSetting* setting = Find(setting::kBoolSettings, key);
        ASSERT_NE(setting, nullptr);
        EXPECT_EQ(ReadSetting(*setting), def) << key;
    }
    for (const auto& [key, def] : kStringCases) {
        const TStringSetting* setting = Find(setting::kStringSettings, key);
        ASSERT_NE(setting, nullptr);
        EXPECT_EQ(ReadSetting(*setting), def) << key;
    }
    // Directory defaults depend on the machine, so they are compared with the Locations functions
    // rather than with fixed strings.
    EXPECT_EQ(ReadSetting(setting::DefaultDownloadDirectory), DefaultDownloadFolder());
    EXPECT_EQ(ReadSetting(setting::PartialDownloadsDirectory), DefaultPartialDownloadsFolder());
    // Every entry of the table is documented above.
    EXPECT_EQ(std::size(kIntCases), setting::kIntSettings.size());
    EXPECT_EQ(std::size(kBoolCases), setting::kBoolSettings.size());
    // The string table must hold exactly two entries beyond kStringCases, and the two directory
    // reads above account for them.
    EXPECT_EQ(std::size(kStringCases) + 2, setting::kStringSettings.size());
}

TEST_F(SettingsTest, KeysAreUniqueAndDefaultsLieInTheirRanges)
{
    // One set serves all three tables, so a key reused between an integer and a bool setting fails
    // as well as a key repeated within one table.
    std::set<std::string> keys;
    for (const auto* s : setting::kIntSettings) {
        EXPECT_TRUE(keys.insert(s->Key).second) << s->Key;
        EXPECT_LE(s->Min, s->Default) << s->Key;
        EXPECT_LE(s->Default, s->Max) << s->Key;
    }
    for (const auto* s : setting::kBoolSettings)
        EXPECT_TRUE(keys.insert(s->Key).second) << s->Key;
    for (const auto* s : setting::kStringSettings)
        EXPECT_TRUE(keys.insert(s->Key).second) << s->Key;
}

TEST_F(SettingsTest, StoredNumbersAreClampedToTheirRange)
{
    for (const TIntSetting* s : setting::kIntSettings) {
        SCOPED_TRACE(s->Key);
        // Picks a stored value the range must keep: -5 when Min is INT32_MIN, otherwise Min+1, or
        // Min itself when Min equals Max. For MaxSimultaneousDownloads (1..64) it stores 2; then 0
        // must read back as 1 and 65 as 64.
        const int32_t inside = s->Min == INT32_MIN ? -5 : s->Min + (s->Max > s->Min ? 1 : 0);
        WriteInteger(section::Options, s->Key, inside);
        EXPECT_EQ(ReadSetting(*s), inside);
        // Each bound check is skipped at the integer limits, where Min-1 or Max+1 would overflow;
        // ColorTheme runs neither check.
        if (s->Min > INT32_MIN) {
            WriteInteger(section::Options, s->Key, s->Min - 1);
            EXPECT_EQ(ReadSetting(*s), s->Min);
        }
        if (s->Max < INT32_MAX) {
            WriteInteger(section::Options, s->Key, s->Max + 1);
            EXPECT_EQ(ReadSetting(*s), s->Max);
        }
        // An override of INT32_MAX must also read back as Max. Clearing the overrides before the
        // next key leaves only stored values in play.
        OverrideInteger(section::Options, s->Key, INT32_MAX);
        EXPECT_EQ(ReadSetting(*s), s->Max) << "an override is clamped too";
        ClearSettingsOverrides();
    }
}

TEST_F(SettingsTest, StoredValuesWinOverDefaults)
{
    WriteBool(section::Options, key::ShowSaveDialog, false);
    EXPECT_FALSE(ReadSetting(setting::ShowSaveDialog));
    WriteString(section::Options, key::Date1, "Year");
    EXPECT_EQ(ReadSetting(setting::Date1), "Year");
    WriteString(section::Options, key::DefaultDownloadDirectory, "/elsewhere");
    EXPECT_EQ(ReadSetting(setting::DefaultDownloadDirectory), "/elsewhere");
    WriteString(section::Options, key::DefaultDownloadDirectory, "");
    EXPECT_EQ(ReadSetting(setting::DefaultDownloadDirectory), DefaultDownloadFolder()) << "empty reads as the default";
}

TEST_F(SettingsTest, ProxiesAreUsedByDefaultWhenTheEnvironmentNamesOne)
{
    // Setting only the lowercase HTTP variable turns on both proxy defaults, and a stored false
    // still wins over that default.
    SetEnv("http_proxy", "proxy.example:3128");
    EXPECT_TRUE(ReadSetting(setting::UseHTTPProxy));
    EXPECT_TRUE(ReadSetting(setting::UseFTPProxy));
    WriteBool(section::Options, key::UseHTTPProxy, false);
    EXPECT_FALSE(ReadSetting(setting::UseHTTPProxy));
}
