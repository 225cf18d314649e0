/*
 * Checks the settings store, which keeps registry-style values in a REGEDIT4 text file,
 * registry.reg, under the configured folder. It covers typed round trips, defaults for missing or
 * mistyped values, names that ignore case, batches that save once, in-memory overrides, failed
 * saves, and damaged files. The store keeps its content in memory and follows KALVO_CONFIG_DIR. So
 * the fixture forces a fresh load by pointing it elsewhere and back.
 */
#include "platform/Registry.h"
#include "core/AtomicFile.h"
#include "platform/Locations.h"
#include "platform/SettingsKeys.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <functional>
#include <sys/stat.h>

using namespace kalvo;

namespace {

// These are the first lines of a valid file; Stored puts them before hand-written value lines so
// those lines belong to the Options section.
constexpr char kHeader[] = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Kalvo Downloader\\Options]\n";

// Hidden files are listed too, so a leftover temporary file from a save would show up in the
// counts.
QStringList Entries(const std::string& dir)
{
    return QDir(QString::fromStdString(dir)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

// Gives 0 when stat fails, so a missing file can never pass a 0600 check.
unsigned ModeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

}  // namespace

class RegistryTest : public test::IsolatedTest {
protected:
    std::string SettingsPath() const { return ConfigDir() + "/registry.reg"; }

    void PointConfigAt(const std::string& dir) { qputenv("KALVO_CONFIG_DIR", QByteArray::fromStdString(dir)); }

    // Makes the store load the file again, as a new start of the program would.
    void Reload()
    {
        // Reading once from an empty folder drops the cached content. Switching back makes the
        // next access load the file again, and reads create nothing, so this leaves no trace.
        PointConfigAt(PathOf("elsewhere"));
        ReadBool("Options", "Nothing", false);
        PointConfigAt(ConfigDir());
    }

    std::string Stored(const std::string& valueLines) { return WriteFile("config/registry.reg", kHeader + valueLines); }
};

TEST_F(RegistryTest, TypedValuesRoundTripThroughTheFile)
{
    EXPECT_EQ(SettingsFilePath(), SettingsPath());
    WriteBool(section::Options, key::GridLines, true);
    WriteBool(section::Options, key::LargeButtons, false);
    WriteInteger(section::Options, key::MaxSimultaneousDownloads, 10);
    // With the high bit set, the value is written as dword:80000005 and read back as the same
    // negative int32.
    WriteInteger(section::Options, key::ColorTheme, int32_t(0x80000005u));
    // Exercises escaping: a backslash is doubled, a quote becomes \", a newline becomes \n, and ö
    // stays as raw bytes.
    WriteString(section::Options, key::DefaultDownloadDirectory, "C:\\Download \"new\"\nline ö");
    // A date-time is stored as the 8 little-endian bytes of its double: 0.5 is 0x3FE0000000000000,
    // written as 00,00,00,00,00,00,e0,3f.
    WriteDateTime(section::Options, key::StartTime, 0.5);
    WriteDateTime(section::Options, key::EndTime, 45000.123456789);
    WriteString("Form_Main Position", key::Top, "x");

    const std::string text = ReadWholeFile(SettingsPath());
    for (const char* line :
         {"REGEDIT4\n", "[HKEY_CURRENT_USER\\Software\\Kalvo Downloader\\Options]\n",
          "[HKEY_CURRENT_USER\\Software\\Kalvo Downloader\\Form_Main Position]\n", "\"GridLines\"=dword:00000001\n",
          "\"LargeButtons\"=dword:00000000\n", "\"MaxSimultaneousDownloads\"=dword:0000000a\n",
          "\"ColorTheme\"=dword:80000005\n", "\"DefaultDownloadDirectory\"=\"C:\\\\Download \\\"new\\\"\\nline ö\"\n",
          "\"StartTime\"=hex:00,00,00,00,00,00,e0,3f\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;

    Reload();
    EXPECT_TRUE(ReadBool(section::Options, key::GridLines, false));
    EXPECT_FALSE(ReadBool(section::Options, key::LargeButtons, true));
    EXPECT_EQ(ReadInteger(section::Options, key::MaxSimultaneousDownloads, 3), 10);
    EXPECT_EQ(ReadInteger(section::Options, key::ColorTheme, 0), int32_t(0x80000005u));
    EXPECT_EQ(ReadString(section::Options, key::DefaultDownloadDirectory, ""), "C:\\Download \"new\"\nline ö");
    EXPECT_EQ(ReadDateTime(section::Options, key::StartTime, 0), 0.5);
    // Exact equality shows the binary form keeps the double bit for bit.
    EXPECT_EQ(ReadDateTime(section::Options, key::EndTime, 0), 45000.123456789);
    EXPECT_EQ(ReadString("Form_Main Position", key::Top, ""), "x");
}

TEST_F(RegistryTest, MissingEmptyOrWronglyTypedValuesReadAsTheDefault)
{
    Stored("\"EmptyText\"=\"\"\n"
           "\"BoolAsText\"=\"1\"\n"
           "\"IntAsText\"=\"12\"\n"
           "\"IntAsBinary\"=hex:0c,00,00,00\n"
           "\"TextAsInt\"=dword:00000001\n"
           "\"ShortDate\"=hex:00,00,e0,3f\n"
           "\"LongDate\"=hex:00,00,00,00,00,00,e0,3f,00\n"
           "\"DateAsInt\"=dword:00000001\n"
           "\"Expandable\"=hex(2):41,00,00,00\n"
           "\"NonZero\"=dword:00000002\n"
           "\"MinusOne\"=dword:ffffffff\n"
           "\"Date\"=hex:00,00,00,00,00,00,e0,3f\n");
    struct Case {
        const char* name;
        std::function<void()> check;
    };
    const std::string o = section::Options;
    // A reader takes only its own type. Bool and integer come only from dword, and text only from
    // a quoted string. A date-time needs hex of exactly 8 bytes, and empty text counts as absent.
    // Every other case yields the caller's default.
    const Case cases[] = {
        {"empty text", [&] { EXPECT_EQ(ReadString(o, "EmptyText", "C:\\Download"), "C:\\Download"); }},
        {"bool stored as text", [&] { EXPECT_FALSE(ReadBool(o, "BoolAsText", false)); }},
        {"integer stored as text", [&] { EXPECT_EQ(ReadInteger(o, "IntAsText", 7), 7); }},
        {"integer stored as binary", [&] { EXPECT_EQ(ReadInteger(o, "IntAsBinary", 7), 7); }},
        {"text stored as integer", [&] { EXPECT_EQ(ReadString(o, "TextAsInt", "d"), "d"); }},
        {"date-time of 4 bytes", [&] { EXPECT_EQ(ReadDateTime(o, "ShortDate", 2.0), 2.0); }},
        {"date-time of 9 bytes", [&] { EXPECT_EQ(ReadDateTime(o, "LongDate", 2.0), 2.0); }},
        {"date-time stored as integer", [&] { EXPECT_EQ(ReadDateTime(o, "DateAsInt", 2.0), 2.0); }},
        {"other registry type", [&] { EXPECT_EQ(ReadString(o, "Expandable", "d"), "d"); }},
        {"absent value", [&] { EXPECT_TRUE(ReadBool(o, "Absent", true)); }},
        {"absent section", [&] { EXPECT_EQ(ReadInteger("No Such Section", "Date", 5), 5); }},
        {"any non-zero bool is true", [&] { EXPECT_TRUE(ReadBool(o, "NonZero", false)); }},
        {"integers are signed", [&] { EXPECT_EQ(ReadInteger(o, "MinusOne", 0), -1); }},
        {"date-time of 8 bytes", [&] { EXPECT_EQ(ReadDateTime(o, "Date", 2.0), 0.5); }},
    };
    for (const Case& c : cases) {
        // Names the failing case, since all cases share one expectation site.
        SCOPED_TRACE(c.name);
        c.check();
    }
    // Readers never repair a wrongly typed value; a writer replaces it.
    EXPECT_NE(ReadWholeFile(SettingsPath()).find("\"BoolAsText\"=\"1\""), std::string::npos);
    WriteBool(o, "BoolAsText", true);
    EXPECT_TRUE(ReadBool(o, "BoolAsText", false));
    EXPECT_NE(ReadWholeFile(SettingsPath()).find("\"BoolAsText\"=dword:00000001"), std::string::npos);
}

TEST_F(RegistryTest, NamesCompareWithoutCase)
{
    // Reading through other spellings finds the value. The later write through yet another
    // spelling keeps the spelling first stored, so SPLITPARTS never reaches the file.
    WriteInteger("Options", "SplitParts", 6);
    EXPECT_EQ(ReadInteger("OPTIONS", "splitparts", 4), 6);
    WriteInteger("options", "SPLITPARTS", 8);
    Reload();
    EXPECT_EQ(ReadInteger("Options", "SplitParts", 4), 8);
    const std::string text = ReadWholeFile(SettingsPath());
    EXPECT_NE(text.find("\\Options]\n\"SplitParts\"=dword:00000008\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("SPLITPARTS"), std::string::npos);
}

TEST_F(RegistryTest, ReadingCreatesNothing)
{
    // With the folder gone, reads must serve defaults without recreating the folder or the file.
    QDir(QString::fromStdString(ConfigDir())).removeRecursively();
    ReadString("Options", "Extensions", "");
    ReadDateTime("Scheduler", "StartTime", 1.0);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(ConfigDir())));

    WriteBool("Options", "GridLines", true);
    const std::string before = ReadWholeFile(SettingsPath());
    // An absent section is looked up from memory and again after a reload; the file must stay
    // byte-identical.
    ReadInteger("Absent Section", "Top", 0);
    Reload();
    ReadInteger("Absent Section", "Top", 0);
    EXPECT_EQ(ReadWholeFile(SettingsPath()), before);
}

TEST_F(RegistryTest, WritesAreAtomicAndPrivate)
{
    // The folder does not exist yet, so a save creates the missing folders. Twenty saves leave
    // only registry.reg, with no temporary files, and the file is 0600 because it can hold a proxy
    // password.
    const std::string nested = PathOf("fresh/config");
    PointConfigAt(nested);
    for (int i = 0; i < 20; ++i)
        WriteInteger("Options", "RetryTimes", i);
    WriteString("Options", "HTTPProxyPass", "secret");
    EXPECT_EQ(Entries(nested), QStringList{"registry.reg"});
    EXPECT_EQ(ModeOf(nested + "/registry.reg"), 0600u);
}

TEST_F(RegistryTest, BatchSavesOnceAtItsEnd)
{
    WriteInteger("Options", "SplitParts", 1);
    const std::string before = ReadWholeFile(SettingsPath());
    {
        // Writes in a batch take effect in memory at once. The file is saved only when the
        // outermost batch ends, so the inner batch's end saves nothing.
        SettingsWriteBatch batch;
        WriteInteger("Options", "SplitParts", 2);
        {
            SettingsWriteBatch inner;
            WriteString("Options", "Date1", "Year");
        }
        EXPECT_EQ(ReadInteger("Options", "SplitParts", 4), 2);
        EXPECT_EQ(ReadWholeFile(SettingsPath()), before);
    }
    Reload();
    EXPECT_EQ(ReadInteger("Options", "SplitParts", 4), 2);
    EXPECT_EQ(ReadString("Options", "Date1", ""), "Year");
}

TEST_F(RegistryTest, CommitTellsWhetherTheBatchWasSaved)
{
    const int saves = SettingsFileSaves();
    {
        SettingsWriteBatch batch;
        WriteInteger("Options", "SplitParts", 2);
        WriteBool("Options", "GridLines", true);
        {
            SettingsWriteBatch inner;
            WriteString("Options", "Date1", "Year");
            // The inner Commit returns true without saving, because the outer batch will save.
            EXPECT_TRUE(inner.Commit()) << "the outer batch saves";
        }
        EXPECT_EQ(saves, SettingsFileSaves());
        // This Commit is the one save, and the batch's end adds no second save.
        EXPECT_TRUE(batch.Commit());
        EXPECT_EQ(saves + 1, SettingsFileSaves());
    }
    EXPECT_EQ(saves + 1, SettingsFileSaves()) << "a committed batch saves nothing more at its end";

    // A regular file sits where a folder is needed, so the save fails. Commit returns false and
    // the batch's value is undone in memory, leaving the default 4.
    WriteFile("blocker", "a file where a folder would have to be");
    PointConfigAt(PathOf("blocker/config"));
    SettingsWriteBatch failing;
    WriteInteger("Options", "SplitParts", 9);
    EXPECT_FALSE(failing.Commit());
    EXPECT_EQ(ReadInteger("Options", "SplitParts", 4), 4);
}

TEST_F(RegistryTest, OverridesAreReadButNeverStored)
{
    WriteInteger("Options", "SplitParts", 2);
    WriteString("Options", "PartialDownloadsDirectory", "/stored");
    // Overrides match names without case, as plain values do, and win over stored values.
    OverrideInteger("Options", "SplitParts", 8);
    OverrideString("options", "partialdownloadsdirectory", "/this/run");
    OverrideBool("Options", "TryLocalMirrorlist", false);
    EXPECT_EQ(ReadInteger("Options", "SplitParts", 4), 8);
    EXPECT_EQ(ReadString("Options", "PartialDownloadsDirectory", ""), "/this/run");
    EXPECT_FALSE(ReadBool("Options", "TryLocalMirrorlist", true));
    // Another value written meanwhile is stored without the overrides.
    WriteBool("Options", "GridLines", true);
    const std::string stored = ReadWholeFile(SettingsPath());
    EXPECT_NE(stored.find("\"SplitParts\"=dword:00000002"), std::string::npos) << stored;
    EXPECT_NE(stored.find("/stored"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("/this/run"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("TryLocalMirrorlist"), std::string::npos) << stored;
    Reload();
    // Overrides live only in memory, so they outlast a reload of the file.
    EXPECT_EQ(ReadInteger("Options", "SplitParts", 4), 8);

    // Clearing brings back the stored values, including the GridLines value written while
    // overrides were active.
    ClearSettingsOverrides();
    EXPECT_EQ(ReadInteger("Options", "SplitParts", 4), 2);
    EXPECT_EQ(ReadString("Options", "PartialDownloadsDirectory", ""), "/stored");
    EXPECT_TRUE(ReadBool("Options", "TryLocalMirrorlist", true));
    EXPECT_TRUE(ReadBool("Options", "GridLines", false));
}

TEST_F(RegistryTest, FailedWriteLeavesTheValueAsItWas)
{
    WriteFile("blocker", "a file where a folder would have to be");
    PointConfigAt(PathOf("blocker/config"));
    // Neither a single failed write nor a failed batch changes the in-memory value.
    WriteInteger("Options", "SplitParts", 9);
    EXPECT_EQ(ReadInteger("Options", "SplitParts", 4), 4);
    {
        SettingsWriteBatch batch;
        WriteInteger("Options", "SplitParts", 9);
        WriteBool("Options", "GridLines", true);
    }
    EXPECT_EQ(ReadInteger("Options", "SplitParts", 4), 4);
    EXPECT_FALSE(ReadBool("Options", "GridLines", false));
}

TEST_F(RegistryTest, FollowsAChangedLocation)
{
    WriteInteger("Options", "SplitParts", 9);
    PointConfigAt(PathOf("other"));
    EXPECT_EQ(ReadInteger("Options", "SplitParts", 4), 4);
    PointConfigAt(ConfigDir());
    EXPECT_EQ(ReadInteger("Options", "SplitParts", 4), 9);
}

TEST_F(RegistryTest, DamagedFileIsKeptAsideAndDefaultsServed)
{
    struct Case {
        const char* name;
        std::string content;
        int32_t expectedSplitParts;  // what survives of "SplitParts"=dword:00000009
    };
    // A binary byte or a missing REGEDIT4 header rejects the whole file, giving 4. A file whose
    // faults are broken lines after good ones keeps the good SplitParts value of 9. In every case
    // the original is moved aside byte for byte.
    const Case cases[] = {
        {"binary", "REGEDIT4\n" + std::string("\0\x01\x02", 3) + "\"SplitParts\"=dword:00000009\n", 4},
        {"no header", "[HKEY_CURRENT_USER\\Software\\Kalvo Downloader\\Options]\n\"SplitParts\"=dword:00000009\n", 4},
        {"one bad line", std::string(kHeader) + "\"SplitParts\"=dword:00000009\n\"Truncated\"=dword:\n\"Cut", 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = PathOf(std::string("damaged-") + c.name);
        PointConfigAt(dir);
        QDir().mkpath(QString::fromStdString(dir));
        WriteFileAtomic(dir + "/registry.reg", c.content);
        EXPECT_EQ(ReadInteger("Options", "SplitParts", 4), c.expectedSplitParts);
        EXPECT_EQ(ReadInteger("Options", "Truncated", 4), 4);
        const QStringList kept = Entries(dir);
        // Before any write, only the damaged copy is present, so the original was moved, not
        // copied.
        ASSERT_EQ(kept.size(), 1) << kept.join(",").toStdString();
        EXPECT_TRUE(kept[0].startsWith("registry.reg.damaged-"));
        EXPECT_EQ(ReadWholeFile(dir + "/" + kept[0].toStdString()), c.content);

        // The next write makes a fresh 0600 file beside the damaged copy, giving two entries.
        WriteInteger("Options", "RetryDelay", 5);
        EXPECT_EQ(ModeOf(dir + "/registry.reg"), 0600u);
        EXPECT_TRUE(ReadWholeFile(dir + "/registry.reg").starts_with("REGEDIT4\n"));
        EXPECT_EQ(Entries(dir).size(), 2);
    }
}

TEST_F(RegistryTest, UnreadableFileIsKeptAside)
{
    // A folder at the file's path cannot be loaded. Defaults are served, and a later write
    // succeeds beside the moved-aside folder.
    QDir().mkpath(QString::fromStdString(SettingsPath()));  // a folder where the file should be
    Reload();
    EXPECT_EQ(ReadInteger("Options", "SplitParts", 4), 4);
    WriteInteger("Options", "SplitParts", 6);
    EXPECT_EQ(ReadInteger("Options", "SplitParts", 4), 6);
    EXPECT_EQ(Entries(ConfigDir()).size(), 2);
}

TEST_F(RegistryTest, ProgramAndLibraryPathsOnTheProductKey)
{
    // Both paths go on the product key itself, the bracket line without a subsection. The library
    // path is HomeDir() plus a fixed file name.
    SetProgramPath();
    SetDllPath();
    EXPECT_EQ(ReadString(section::ProductKey, key::Path, ""), ProgramPath());
    EXPECT_EQ(ReadString(section::ProductKey, key::DllPath, ""), HomeDir() + "/ZEDUZiz.dll");
    EXPECT_NE(ReadWholeFile(SettingsPath()).find("[HKEY_CURRENT_USER\\Software\\Kalvo Downloader]\n\"DllPath\"="),
              std::string::npos);
}

// SetUp saves and unsets the four proxy variables and TearDown restores them, so the host's
// proxies never reach a case and the cases never leak out.
class ProxyTest : public ::testing::Test {
protected:
    static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "ftp_proxy", "FTP_PROXY"};
    void SetUp() override
    {
        for (const char* name : kNames) {
            saved_.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
            qunsetenv(name);
        }
    }
    void TearDown() override
    {
        for (const auto& [name, had, value] : saved_)
            had ? void(qputenv(name, value)) : void(qunsetenv(name));
    }

private:
    std::vector<std::tuple<const char*, bool, QByteArray>> saved_;
};

TEST_F(ProxyTest, ReadsTheEnvironmentsProxyVariables)
{
    struct Case {
        std::vector<std::pair<const char*, const char*>> env;
        std::string expected;
    };
    // Only host:port is kept, and user info is cut at the last @, so user:p@ss@ftpproxy:2121 gives
    // ftpproxy:2121. Lower case wins over upper case, and http comes before ftp, joined by a
    // semicolon. An empty variable counts as unset.
    const Case cases[] = {
        {{}, ""},
        {{{"http_proxy", "http://proxy.example:3128/"}}, "http=proxy.example:3128"},
        {{{"HTTP_PROXY", "proxy.example:8080"}}, "http=proxy.example:8080"},
        {{{"http_proxy", "a:1"}, {"HTTP_PROXY", "b:2"}}, "http=a:1"},
        {{{"ftp_proxy", "ftp://user:p@ss@ftpproxy:2121"}}, "ftp=ftpproxy:2121"},
        {{{"FTP_PROXY", "socks5://h:1080/path?x"}, {"http_proxy", "[::1]:3128"}}, "http=[::1]:3128;ftp=h:1080"},
        {{{"http_proxy", ""}}, ""},
    };
    for (const Case& c : cases) {
        // Each case starts from no variables, or the previous case's values would remain.
        for (const char* name : kNames)
            qunsetenv(name);
        for (const auto& [name, value] : c.env)
            qputenv(name, value);
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(ReadProxySettings(), c.expected);
        // Proxies are used exactly when the derived setting is not empty.
        EXPECT_EQ(UseProxySettings(), !c.expected.empty());
    }
}

TEST(SettingsKeysTest, PositionSectionsShareTheFirstWindowsSection)
{
    // Form_Download_2 and Form_Download_12 share one section. Form_Add maps to Form Position, and
    // an empty name gives a section named " Position".
    const std::pair<const char*, const char*> cases[] = {
        {"Form_Main", "Form_Main Position"},
        {"Form_Download_2", "Form_Download Position"},
        {"Form_Download_12", "Form_Download Position"},
        {"Form_Add", "Form Position"},
        {"", " Position"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(section::Position(name), expected) << name;
    // Index 1 gives the Kalvo_Color_ prefix, and index 7 gives Custom_Color_.
    EXPECT_EQ(key::ColorKey(1, "Background"), "Kalvo_Color_Background");
    EXPECT_EQ(key::ColorKey(7, "Done"), "Custom_Color_Done");
}
