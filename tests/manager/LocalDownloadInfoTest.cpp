/*
 * Tests TLocalDownloadInfo, one download's record kept in an INI-style file named after its stem
 * plus ".dat", beside part files named after the stem plus a number. Alongside it they cover
 * TLDIList, the record value encoding, the regional date text and the delayed-save queue. A record
 * built with an empty stem takes a new stem under PartialDownloadsDirectory; one built with a stem
 * reads that stem's file. Category names resolve through the list set by SetProgramCategories,
 * which the fixture clears in TearDown. Saves queued by SaveLater are flushed at teardown so none
 * lands in a later test.
 */
#include "manager/LocalDownloadInfo.h"
#include "core/AtomicFile.h"
#include "core/Constants.h"
#include "core/IniFile.h"
#include "manager/Categories.h"
#include "manager/DateTimeText.h"
#include "manager/PendingRecordSaves.h"
#include "manager/RecordValue.h"
#include "platform/Registry.h"
#include "support/TestEnvironment.h"
#include "support/WaitFor.h"

#include <QDateTime>
#include <QDir>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <ctime>
#include <gtest/gtest.h>
#include <thread>

using namespace kalvo;
using namespace std::string_literals;
using namespace std::chrono_literals;

namespace {

// Times are day counts held in a double, so one second is 1/86400 of a day.
constexpr double OneSecond = 1.0 / 86400;

// Lists regular files only, sorted by name, so a test can compare what a step left on disk with a
// fixed list.
std::vector<std::string> FilesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const QString& n : QDir(QString::fromStdString(dir)).entryList(QDir::Files, QDir::Name))
        names.push_back(n.toStdString());
    return names;
}

class RecordTest : public test::IsolatedTest {
protected:
    void SetUp() override
    {
        test::IsolatedTest::SetUp();
        // Translations are reset so that status texts start in English.
        InitTranslatedConstants();
    }
    void TearDown() override
    {
        // The category lists a test sets live on its stack, so the global pointer is cleared
        // before they go away.
        SetProgramCategories(nullptr);
        test::IsolatedTest::TearDown();
    }
    std::string Stem() const { return PathOf("ABCD1234"); }
    // A null URL with a given stem makes the constructor read that stem's record file.
    std::unique_ptr<TLocalDownloadInfo> Load() const { return std::make_unique<TLocalDownloadInfo>(nullptr, Stem()); }
    // The fresh object sees only what went through the file.
    std::unique_ptr<TLocalDownloadInfo> SaveAndLoad(TLocalDownloadInfo& info) const
    {
        EXPECT_TRUE(info.SaveToFile());
        return Load();
    }
};

}  // namespace

TEST_F(RecordTest, NewRecordGetsDefaultsAndAFreshStem)
{
    WriteString("Options", "PartialDownloadsDirectory", PathOf("partial"));
    const double before = NowDayCount();
    // The empty stem makes construction pick a new one under the partial-downloads folder.
    TLocalDownloadInfo info(std::make_unique<TUrl>("http://host/dir/file.zip"), "");
    ASSERT_NE(info.Url, nullptr);
    EXPECT_EQ(info.Url->Url, "http://host/dir/file.zip");
    EXPECT_EQ(info.TempFileName.rfind(PathOf("partial/"), 0), 0u) << info.TempFileName;
    // The folder path, its separator and an eight-character stem.
    EXPECT_EQ(info.TempFileName.size(), PathOf("partial/").size() + 8);
    EXPECT_EQ(info.LocalFileName, "");
    EXPECT_EQ(info.Status(), "");
    EXPECT_EQ(info.ImageIndex, ImageError);
    EXPECT_EQ(info.FileSize, 0);
    // Until it is set, NumOfParts holds -1, the same value damaged loads fall back to.
    EXPECT_EQ(info.NumOfParts, -1);
    EXPECT_EQ(info.Category, nullptr);
    EXPECT_EQ(info.RetryTimer, nullptr);
    EXPECT_EQ(info.RetryCountdown, 0);
    EXPECT_GE(info.Created, before);
    EXPECT_LE(info.Created, NowDayCount());
    EXPECT_EQ(FilesIn(PathOf("partial")), std::vector<std::string>{});  // Create writes nothing
}

// The time of day a record keeps is the local wall time, in zones ahead of
// and behind UTC by hours and minutes alike. A changed zone is seen within a
// second (the offset is looked up at most once a second).
TEST_F(RecordTest, NowIsTheLocalWallTime)
{
    for (const char* zone : {"XST-5:45", "YST3:30", "UTC0"}) {
        SCOPED_TRACE(zone);
        // SetEnv changes TZ, and tzset makes the C library take it up. In POSIX TZ strings a
        // negative offset lies east of UTC, so XST-5:45 is ahead of UTC by five hours 45 and
        // YST3:30 behind it by three and a half.
        SetEnv("TZ", zone);
        ::tzset();
        // Waits past the one-second window so that the new offset is looked up.
        std::this_thread::sleep_for(1100ms);
        const double expected = DayCountFromQt(QDateTime::currentDateTime());
        // A tolerance of two seconds, expressed in days.
        EXPECT_NEAR(NowDayCount(), expected, 2.0 / 86400);
    }
}

TEST_F(RecordTest, SaveWritesTheNineKeysInOrderAndReadsThemBack)
{
    // One category line: fields split by tabs and ended by CR LF.
    WriteFile("cat.dat", "Music\tmp3\tNo\t/m/\tYes\r\n");
    TCategoryList categories(PathOf("cat.dat"));
    SetProgramCategories(&categories);

    TLocalDownloadInfo info(std::make_unique<TUrl>("ftp://user:pw@host:2121/pub/song.mp3"), Stem());
    info.LocalFileName = "/home/me/Music/song.mp3";
    info.SetStatus(StatusPaused);
    info.FileSize = 5'000'000'000;  // beyond 32 bits
    info.NumOfParts = 4;
    // Looking up "music" finds "Music", so category names match without case.
    info.Category = categories.GetByName("music");
    info.LastActivity = DayCountFromQt(QDateTime(QDate(2026, 3, 9), QTime(14, 5, 6)));
    info.Created = DayCountFromQt(QDateTime(QDate(2003, 3, 9), QTime(0, 0)));
    info.Description = "for the party";
    ASSERT_TRUE(info.SaveToFile());

    const std::string text = ReadWholeFile(Stem() + ".dat");
    std::vector<std::string> keys;
    for (const QString& line : QString::fromStdString(text).split('\n', Qt::SkipEmptyParts))
        keys.push_back(line.section('=', 0, 0).toStdString());
    // The file opens with the section line and then holds exactly nine keys in this order. No
    // optional key appears, since none was set.
    EXPECT_EQ(keys, (std::vector<std::string>{"[Options]", "URL", "LocalFileName", "Status", "FileSize", "NumOfParts",
                                              "Category", "LastActivity", "Created", "Description"}));
    // Created is written as regional date text, not as a raw day count.
    EXPECT_NE(text.find("Created=" + DateTimeToRegionalText(info.Created) + "\n"), std::string::npos);
    EXPECT_EQ(DateTimeToRegionalText(info.Created).find(':'), std::string::npos);  // midnight: date only

    auto back = Load();
    ASSERT_NE(back->Url, nullptr);
    EXPECT_EQ(back->Url->Url, "ftp://user:pw@host:2121/pub/song.mp3");
    EXPECT_EQ(back->Url->Host, "host");
    EXPECT_EQ(back->LocalFileName, info.LocalFileName);
    EXPECT_EQ(back->Status(), StatusPaused);
    EXPECT_EQ(back->ImageIndex, ImagePaused);
    EXPECT_EQ(back->FileSize, 5'000'000'000);
    EXPECT_EQ(back->NumOfParts, 4);
    EXPECT_EQ(back->Category, categories.Get(0));
    // Day counts come back within 1e-9 of a day, under a tenth of a millisecond.
    EXPECT_NEAR(back->LastActivity, info.LastActivity, 1e-9);
    EXPECT_NEAR(back->Created, info.Created, 1e-9);
    EXPECT_EQ(back->Description, "for the party");
}

TEST_F(RecordTest, ChecksumMirrorsValidatorsAndReferrerAreKeptOnlyWhenGiven)
{
    TLocalDownloadInfo info(std::make_unique<TUrl>("http://host/a.iso"), Stem());
    info.Checksum = "sha1=a9993e364706816aba3e25717850c26c9cd0d89d";
    info.Mirrors = {"http://m1/a.iso", "ftp://m2:2121/pub/a.iso"};
    // A date holds blanks; an ETag may hold "=" and quotes.
    info.Validators = {{"host", "\"5f3a-1b=\""}, {"m1:8080", "Mon, 07 Dec 2026 10:00:00 GMT"}};
    // The referrer carries "?", "&", "=" and quotes through the file.
    info.Referrer = "https://host/downloads?page=2&x=\"y\"";
    ASSERT_TRUE(info.SaveToFile());
    auto back = Load();
    EXPECT_EQ(back->Checksum, info.Checksum);
    EXPECT_EQ(back->Mirrors, info.Mirrors);
    EXPECT_EQ(back->Validators, info.Validators);
    EXPECT_EQ(back->Referrer, info.Referrer);

    info.Checksum.clear();
    info.Mirrors.clear();
    info.Validators.clear();
    info.Referrer.clear();
    ASSERT_TRUE(info.SaveToFile());
    const std::string text = ReadWholeFile(Stem() + ".dat");
    // Emptied optional fields are left out of the file altogether rather than written as empty
    // keys.
    for (const char* key : {"Checksum", "Mirrors", "Validators", "Referrer"})
        EXPECT_EQ(text.find(key), std::string::npos) << text;
    back = Load();
    EXPECT_TRUE(back->Checksum.empty());
    EXPECT_TRUE(back->Mirrors.empty());
    EXPECT_TRUE(back->Validators.empty());
    EXPECT_TRUE(back->Referrer.empty());
}

TEST_F(RecordTest, StatusIsRewrittenForDisk)
{
    // Traced: Contacting host and Getting file info are stored as Downloading, and each error
    // state is stored as Paused. Resume is not supported, Done, Queued and Scheduled are stored as
    // they stand. The image follows the loaded status: Queued and Scheduled show the paused image,
    // and an unsupported resume shows the error image. The members refer to the global status
    // strings.
    const struct {
        const std::string& status;
        std::string stored;
        const std::string& loaded;
        int image;
    } cases[] = {
        {StatusContactingHost, "Downloading", StatusDownloading, ImageDownloading},
        {StatusGettingFileInfo, "Downloading", StatusDownloading, ImageDownloading},
        {StatusDownloading, "Downloading", StatusDownloading, ImageDownloading},
        {StatusTimeout, "Paused", StatusPaused, ImagePaused},
        {StatusFileNotFound, "Paused", StatusPaused, ImagePaused},
        {StatusFilesizeMismatch, "Paused", StatusPaused, ImagePaused},
        {StatusCouldntConnect, "Paused", StatusPaused, ImagePaused},
        {StatusLostConnection, "Paused", StatusPaused, ImagePaused},
        {StatusCouldntLogin, "Paused", StatusPaused, ImagePaused},
        {StatusResumeNotSupported, "Resume is not supported", StatusResumeNotSupported, ImageError},
        {StatusDone, "Done", StatusDone, ImageDone},
        {StatusQueued, "Queued", StatusQueued, ImagePaused},
        {StatusScheduled, "Scheduled", StatusScheduled, ImagePaused},
    };
    for (const auto& c : cases) {
        TLocalDownloadInfo info(nullptr, Stem());
        info.SetStatus(c.status);
        auto back = SaveAndLoad(info);
        // The stored text is matched together with its line end, so a longer status cannot pass.
        EXPECT_NE(ReadWholeFile(Stem() + ".dat").find("Status=" + c.stored + "\n"), std::string::npos) << c.status;
        EXPECT_EQ(back->Status(), c.loaded) << c.status;
        EXPECT_EQ(back->ImageIndex, c.image) << c.status;
    }
}

TEST_F(RecordTest, StatusFromAnOlderOrNewerVersion)
{
    // "Contacting host" on disk is read as it stands and stored as "Downloading".
    WriteFile("ABCD1234.dat", "[Options]\nStatus=Contacting host\n");
    auto info = Load();
    EXPECT_EQ(info->Status(), StatusContactingHost);
    EXPECT_EQ(info->ImageIndex, ImageDownloading);
    auto again = SaveAndLoad(*info);
    EXPECT_EQ(again->Status(), StatusDownloading);

    // An unknown status is shown unchanged with the error image and survives a save.
    WriteFile("ABCD1234.dat", "[Options]\nStatus=Verifying checksum\n");
    info = Load();
    EXPECT_EQ(info->Status(), "Verifying checksum");
    EXPECT_EQ(info->ImageIndex, ImageError);
    EXPECT_EQ(SaveAndLoad(*info)->Status(), "Verifying checksum");
}

TEST_F(RecordTest, StatusIsTranslatedWhenRead)
{
    // Only "Paused" is translated here. The loaded record shows the German word yet still finds
    // the paused image, and the save writes the English word.
    InitTranslatedConstants([](const std::string& english) { return english == "Paused" ? "Pausiert" : english; });
    WriteFile("ABCD1234.dat", "[Options]\nStatus=Paused\n");
    auto info = Load();
    EXPECT_EQ(info->Status(), "Pausiert");
    EXPECT_EQ(info->ImageIndex, ImagePaused);
    info->SaveToFile();
    EXPECT_NE(ReadWholeFile(Stem() + ".dat").find("Status=Paused\n"), std::string::npos);
    InitTranslatedConstants();
}

TEST_F(RecordTest, CategoryIsFoundByNameWithoutCaseAndUnknownNamesAreDropped)
{
    WriteFile("cat.dat", "Video\tmkv\tNo\t\tYes\r\n");
    TCategoryList categories(PathOf("cat.dat"));
    SetProgramCategories(&categories);
    WriteFile("ABCD1234.dat", "[Options]\nCategory=VIDEO\n");
    // "VIDEO" finds "Video": the lookup ignores case.
    EXPECT_EQ(Load()->Category, categories.Get(0));

    WriteFile("ABCD1234.dat", "[Options]\nCategory=Gone\nURL=http://h/f\n");
    auto info = Load();
    EXPECT_EQ(info->Category, nullptr);
    info->SaveToFile();
    // An unknown category loads as none and is then saved as an empty value, so the old name is
    // lost.
    EXPECT_NE(ReadWholeFile(Stem() + ".dat").find("Category=\n"), std::string::npos);
}

TEST_F(RecordTest, TextValuesReadBackExactly)
{
    // Each value tests the escaping: line breaks, CR LF, blanks at either end, quotes, backslashes
    // before n and before other letters, "=", text shaped like a section line, and the empty
    // string.
    const std::string values[] = {
        "two\nlines",
        "\r\n",
        "dos\r\nbreaks\r\n",
        "  padded  ",
        "\ttabbed",
        "\"quoted\"",
        "\"",
        "back\\slash\nnext",
        "C:\\new\\folder",
        "\\n literally",
        "= sign",
        "[Section]",
        "",
    };
    for (const std::string& v : values) {
        QFile::remove(QString::fromStdString(Stem() + ".dat"));  // the file's URL would win over the given one
        // The same text goes into the URL, the local path and the description.
        TLocalDownloadInfo info(std::make_unique<TUrl>("http://host/" + v), Stem());
        info.LocalFileName = "/tmp/" + v;
        info.Description = v;
        auto back = SaveAndLoad(info);
        EXPECT_EQ(back->Description, v);
        EXPECT_EQ(back->LocalFileName, "/tmp/" + v);
        ASSERT_NE(back->Url, nullptr);
        EXPECT_EQ(back->Url->Url, "http://host/" + v);
        // Nothing leaks into other keys.
        EXPECT_EQ(back->Status(), "");
        EXPECT_EQ(back->NumOfParts, -1);
    }
}

TEST(RecordValueTest, PlainValuesAreWrittenAsTheyStand)
{
    for (const std::string plain : {"http://host/a b.zip", "C:\\new", "a \"word\"", "\"open", "", "x"}) {
        // Plain text passes both ways unchanged, backslashes and inner quotes included.
        EXPECT_EQ(EncodeRecordValue(plain), plain);
        EXPECT_EQ(DecodeRecordValue(plain), plain);
    }
    // A line break forces quotes around the value and is written as backslash and n.
    EXPECT_EQ(EncodeRecordValue("a\nb"), "\"a\\nb\"");
    // Traced: " a\b " has blanks at its ends, so it is written in quotes with its backslash
    // doubled.
    EXPECT_EQ(EncodeRecordValue(" a\\b "), "\" a\\\\b \"");
    // Quotes around a value are removed on reading, as Windows profile readers do.
    EXPECT_EQ(DecodeRecordValue("\"  kept  \""), "  kept  ");
    // A backslash before any other letter stays.
    EXPECT_EQ(DecodeRecordValue("\"a\\tb\\\""), "a\\tb\\");
}

TEST_F(RecordTest, KeysOutsideTheTableAreLeftAlone)
{
    // A comment line, a bare Mirrors value and a whole foreign section, all of which a save must
    // keep.
    WriteFile("ABCD1234.dat", "; written by a newer version\n[Options]\nURL=http://old/x\nMirrors=3\n"
                              "[Extra]\nKey=Value\n");
    auto info = Load();
    info->Description = "changed";
    ASSERT_TRUE(info->SaveToFile());
    const std::string text = ReadWholeFile(Stem() + ".dat");
    for (const char* kept : {"; written by a newer version\n", "Mirrors=3\n", "[Extra]\nKey=Value\n",
                             "URL=http://old/x\n", "Description=changed\n"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept;
    EXPECT_EQ(FilesIn(Dir()), (std::vector<std::string>{"ABCD1234.dat"}));  // no temporary left behind
}

TEST_F(RecordTest, DamagedRecordFilesLoadWithDefaults)
{
    // Unreadable times fall back to no earlier than this, which leaves one second of slack.
    const double before = NowDayCount() - OneSecond;
    // Unreadable bytes, values that do not parse or overflow, keys cut off mid-line, and an empty
    // file.
    const std::string damaged[] = {
        "\x00\xff\xfe garbage \x01\n\n[Opt"s,
        "[Options]\nURL=http://host/file.zip\nFileSize=12ab\nNumOfParts=99999999999\n"
        "LastActivity=yesterday\nCreated=31/31/31 99:99\nStatus=Paused\nDescript",
        "[Options]\nFileSize=\nNumOfParts=-\nLastActivity=\nCreated",
        "",
    };
    for (const std::string& content : damaged) {
        WriteFile("ABCD1234.dat", content);
        auto info = Load();
        EXPECT_EQ(info->FileSize, 0);
        EXPECT_EQ(info->NumOfParts, -1);
        EXPECT_EQ(info->Description, "");
        EXPECT_GE(info->LastActivity, before);
        EXPECT_GE(info->Created, before);
        // A damaged file can still be saved over.
        EXPECT_TRUE(info->SaveToFile());
    }
    // The readable parts of the truncated file survived.
    WriteFile("ABCD1234.dat", damaged[1]);
    auto info = Load();
    ASSERT_NE(info->Url, nullptr);
    EXPECT_EQ(info->Url->FileName, "file.zip");
    EXPECT_EQ(info->Status(), StatusPaused);
}

TEST_F(RecordTest, UnwritableRecordFailsWithoutHarm)
{
    QDir().mkpath(QString::fromStdString(Stem() + ".dat"));  // a folder where the file should be
    auto info = Load();
    EXPECT_EQ(info->NumOfParts, -1);
    // The load already fell back to defaults, and the save reports failure as false.
    EXPECT_FALSE(info->SaveToFile());

    // A stem inside a folder that does not exist has nowhere to write.
    TLocalDownloadInfo nowhere(nullptr, PathOf("missing/ABCD1234"));
    EXPECT_FALSE(nowhere.SaveToFile());
}

TEST_F(RecordTest, DateTimesUseTheRegionalFormat)
{
    const QDateTime moment(QDate(2026, 12, 12), QTime(15, 4, 5));
    const double days = DayCountFromQt(moment);
    // 15:04:05 is 54245 seconds, which is 54245/86400 ≈ 0.62784 of a day, added to the date's day
    // count of 46368.
    EXPECT_NEAR(days, 46368 + (15 * 3600 + 4 * 60 + 5) / 86400.0, 1e-9);
    const std::string text = DateTimeToRegionalText(days);
    double read = 0;
    ASSERT_TRUE(RegionalTextToDateTime(text, read)) << text;
    EXPECT_NEAR(read, days, 1e-9);
    EXPECT_EQ(QtFromDayCount(days), moment);
    // The regional text must carry the year in four digits.
    EXPECT_NE(text.find("2026"), std::string::npos) << "four-digit year expected: " << text;
    // A whole day count, written as a date only, reads back exactly.
    ASSERT_TRUE(RegionalTextToDateTime(DateTimeToRegionalText(std::floor(days)), read));
    EXPECT_EQ(read, std::floor(days));
    // Unparsable or empty text makes the conversion return false.
    EXPECT_FALSE(RegionalTextToDateTime("not a date", read));
    EXPECT_FALSE(RegionalTextToDateTime("", read));
}

TEST_F(RecordTest, SetStatusMarksTheEndOfActivity)
{
    // Traced: leaving Downloading, Contacting host or Getting file info for another status updates
    // LastActivity. Keeping the same status, or moving on from Paused or Queued, leaves it at 1.0.
    const struct {
        const std::string& from;
        const std::string& to;
        bool marks;
    } cases[] = {
        {StatusDownloading, StatusPaused, true},      {StatusContactingHost, StatusGettingFileInfo, true},
        {StatusGettingFileInfo, StatusTimeout, true}, {StatusDownloading, StatusDownloading, false},
        {StatusPaused, StatusDownloading, false},     {StatusQueued, StatusDone, false},
    };
    for (const auto& c : cases) {
        TLocalDownloadInfo info(nullptr, Stem());
        info.SetStatus(c.from);
        // 1.0 is a marker that an update to the current time would replace.
        info.LastActivity = 1.0;
        info.SetStatus(c.to);
        EXPECT_EQ(info.Status(), c.to);
        EXPECT_EQ(info.LastActivity != 1.0, c.marks) << c.from << " -> " << c.to;
    }
}

TEST_F(RecordTest, DeletePartFilesKeepsTheRecordFile)
{
    // Traced: the numbered parts and ABCD1234.DAT are removed. ABCD1234.dat, ABCD1234.0.dat, the
    // lower-case stem, the longer stem ABCD12345 and OTHER stay.
    for (const char* name : {"ABCD1234.0", "ABCD1234.1", "ABCD1234.1048576", "ABCD1234.dat", "ABCD1234.DAT",
                             "ABCD1234.0.dat", "abcd1234.0", "ABCD12345.0", "OTHER.0"})
        WriteFile(name, "x");
    TLocalDownloadInfo info(nullptr, Stem());
    info.DeletePartFiles();
    EXPECT_EQ(FilesIn(Dir()),
              (std::vector<std::string>{"ABCD1234.0.dat", "ABCD1234.dat", "ABCD12345.0", "OTHER.0", "abcd1234.0"}));
    info.DeleteDatFile();
    info.DeleteDatFile();  // already gone: no error
    EXPECT_EQ(FilesIn(Dir()), (std::vector<std::string>{"ABCD1234.0.dat", "ABCD12345.0", "OTHER.0", "abcd1234.0"}));
}

// --- TLDIList ------------------------------------------------------------------

class RecordListTest : public RecordTest {
protected:
    void SetUp() override
    {
        RecordTest::SetUp();
        WriteFile("cat.dat", "Music\tmp3\tNo\t\tYes\r\nVideo\tmkv\tNo\t\tYes\r\n");
        categories = std::make_unique<TCategoryList>(PathOf("cat.dat"));
        const struct {
            const std::string* status;
            const char* file;
            int category;
            double lastActivity;
        } rows[] = {
            {&StatusDone, "/d/Song.mp3", 0, 100.5},  {&StatusPaused, "/d/film.mkv", 1, 100.0},
            {&StatusDone, "/d/Ärger.zip", -1, 99.0}, {&StatusDownloading, "", 0, 101.0},
            {&StatusDone, "/d/b.mkv", 1, 102.0},
        };
        for (const auto& r : rows) {
            // Records are named rec0 to rec4 after their index. owned keeps them alive, while the
            // list only points at them.
            auto info = std::make_unique<TLocalDownloadInfo>(nullptr, PathOf("rec" + std::to_string(owned.size())));
            info->SetStatus(*r.status);
            info->LocalFileName = r.file;
            // A category of -1 leaves the record with none.
            info->Category = r.category < 0 ? nullptr : categories->Get(r.category);
            info->LastActivity = r.lastActivity;
            list.Add(info.get());
            owned.push_back(std::move(info));
        }
    }
    // Copies the list's pointers in order for comparison.
    std::vector<TLocalDownloadInfo*> Items(const TLDIList& l) const { return {l.begin(), l.end()}; }
    TLocalDownloadInfo* R(int i) const { return owned[size_t(i)].get(); }

    std::unique_ptr<TCategoryList> categories;
    std::vector<std::unique_ptr<TLocalDownloadInfo>> owned;
    TLDIList list;
};

TEST_F(RecordListTest, GetAddAndRemove)
{
    EXPECT_EQ(list.Count(), 5);
    EXPECT_EQ(list.Get(4), R(4));
    // An index outside 0 to Count()-1 gives null, not an error.
    EXPECT_EQ(list.Get(5), nullptr);
    EXPECT_EQ(list.Get(-1), nullptr);
    list.Add(R(0));
    list.Remove(R(0));  // the first occurrence only
    EXPECT_EQ(Items(list), (std::vector<TLocalDownloadInfo*>{R(1), R(2), R(3), R(4), R(0)}));
    // Removing null changes nothing.
    list.Remove(nullptr);
    EXPECT_EQ(list.Count(), 5);
}

TEST_F(RecordListTest, FileInUseIgnoresCaseAndStatus)
{
    // Paths are compared whole and without case, non-ASCII letters such as Ä included, whatever
    // the record's status. A longer path or another folder does not match.
    EXPECT_TRUE(list.FileInUse("/d/song.MP3"));
    EXPECT_TRUE(list.FileInUse("/d/ärger.ZIP"));
    EXPECT_TRUE(list.FileInUse("/d/FILM.mkv"));  // paused counts as well
    EXPECT_FALSE(list.FileInUse("/d/song.mp3.part"));
    EXPECT_FALSE(list.FileInUse("/e/Song.mp3"));
}

TEST_F(RecordListTest, FiltersKeepTheSourceOrder)
{
    using V = std::vector<TLocalDownloadInfo*>;
    // R(2), which has no category, appears only when filtering by nullptr.
    EXPECT_EQ(Items(list.FilterByCategory(categories->Get(0))), (V{R(0), R(3)}));
    EXPECT_EQ(Items(list.FilterByCategory(nullptr)), (V{R(2)}));
    EXPECT_EQ(Items(list.FilterWithCategory()), (V{R(0), R(1), R(3), R(4)}));
    EXPECT_EQ(Items(list.FilterNotDone()), (V{R(1), R(3)}));
    EXPECT_EQ(Items(list.FilterByStatus(StatusDone)), (V{R(0), R(2), R(4)}));
    EXPECT_EQ(Items(list.FilterByStatus(StatusQueued)), V{});
    // Traced: FilterDoneSince(100.5) keeps the done records R(0) at 100.5 and R(4) at 102 and
    // drops R(2) at 99.0. The paused and downloading records never qualify.
    EXPECT_EQ(Items(list.FilterDoneSince(100.5)), (V{R(0), R(4)}));  // an equal moment is included
    EXPECT_EQ(Items(list.FilterDoneSince(100.6)), (V{R(4)}));
    // The filtered lists share the records; filtering a filter works the same way.
    EXPECT_EQ(Items(list.FilterWithCategory().FilterNotDone()), (V{R(1), R(3)}));
}

TEST_F(RecordListTest, FindByRetryTimerGivesTheLastMatch)
{
    QTimer a, b;
    R(1)->RetryTimer = &a;
    R(3)->RetryTimer = &a;
    R(4)->RetryTimer = &b;
    // Two records share timer a; the later one in list order is returned.
    EXPECT_EQ(list.FindByRetryTimer(&a), R(3));
    EXPECT_EQ(list.FindByRetryTimer(&b), R(4));
    // R(0) and R(2) have no timer, yet a search for null still finds nothing.
    EXPECT_EQ(list.FindByRetryTimer(nullptr), nullptr);
}

TEST_F(RecordTest, NoFolderForNewRecordsLeavesARecordWithoutFile)
{
    // A file sits where a parent of the partial-downloads folder should be.
    WriteFile("blocker", "a file where the folder should be");
    WriteString("Options", "PartialDownloadsDirectory", PathOf("blocker/partial"));
    TLocalDownloadInfo info(std::make_unique<TUrl>("http://host/f.zip"), "");
    // No stem could be made, so the record has no file name and its save fails.
    EXPECT_EQ(info.TempFileName, "");
    EXPECT_EQ(info.NumOfParts, -1);
    ASSERT_NE(info.Url, nullptr);
    EXPECT_FALSE(info.SaveToFile());
}

// --- Saves that may wait --------------------------------------------------------

namespace {

class WaitingSaveTest : public RecordTest {
protected:
    void TearDown() override
    {
        // Queued saves are written now, while this test's folder still exists.
        PendingRecordSaves().FlushAll();
        RecordTest::TearDown();
    }
    std::string OnDisk(const char* key) const { return IniFile(Stem() + ".dat").ReadString("Options", key, "<none>"); }
    // A record whose file is on disk with size 10, as a first save left it.
    std::unique_ptr<TLocalDownloadInfo> SavedRecord() const
    {
        auto info = std::make_unique<TLocalDownloadInfo>(std::make_unique<TUrl>("http://host/f.bin"), Stem());
        info->FileSize = 10;
        // This first save is immediate because no record file exists yet.
        EXPECT_TRUE(info->SaveToFile());
        return info;
    }
};

}  // namespace

TEST_F(WaitingSaveTest, FirstSaveOfARecordWithoutItsFileIsWrittenAtOnce)
{
    TLocalDownloadInfo info(std::make_unique<TUrl>("http://host/f.bin"), Stem());
    // With no file on disk yet, SaveLater writes at once and queues nothing.
    info.SaveLater();
    EXPECT_EQ(OnDisk("URL"), "http://host/f.bin");
    EXPECT_EQ(PendingRecordSaves().Count(), 0);
}

// Several changes in a row are one write, at the latest kRecordSaveDelay later, of the last state.
TEST_F(WaitingSaveTest, ChangesInARowAreWrittenOnceWithTheLastState)
{
    auto info = SavedRecord();
    for (int64_t size : {20, 30, 40}) {
        info->FileSize = size;
        info->SaveLater();
    }
    // Three calls make a single queued entry, and the file still holds 10 until the delay runs
    // out.
    EXPECT_EQ(PendingRecordSaves().Count(), 1);
    EXPECT_EQ(OnDisk("FileSize"), "10");
    // Waits up to three times the delay for the queued write to happen.
    EXPECT_TRUE(
        test::WaitFor([&] { return OnDisk("FileSize") == "40"; }, std::chrono::milliseconds(kRecordSaveDelay * 3)));
    EXPECT_EQ(PendingRecordSaves().Count(), 0);
}

struct WaitingSaveEnd {
    // Names the case in the generated test name.
    const char* name;
    // The action applied to the record while its save for 99 waits.
    void (*end)(std::unique_ptr<TLocalDownloadInfo>& info);
    const char* sizeOnDisk;  // "<none>": the record file is gone
};

// Each parameter ends a waiting save in one way.
class WaitingSaveEndTest : public WaitingSaveTest, public ::testing::WithParamInterface<WaitingSaveEnd> {};

// What becomes of a waiting save when the record is saved, flushed, deleted or destroyed.
TEST_P(WaitingSaveEndTest, EndsAsTheRecordDoes)
{
    auto info = SavedRecord();
    info->FileSize = 99;
    info->SaveLater();
    // Runs the ending under test while the save of 99 is still queued.
    GetParam().end(info);
    EXPECT_EQ(PendingRecordSaves().Count(), 0);
    EXPECT_EQ(OnDisk("FileSize"), GetParam().sizeOnDisk);
    // Nothing is written afterwards (a deleted record stays deleted).
    test::RunEventsFor(std::chrono::milliseconds(kRecordSaveDelay + 200));
    EXPECT_EQ(OnDisk("FileSize"), GetParam().sizeOnDisk);
}

// Saving, saving unflushed, flushing everything and destroying the record each write 99 at once
// and drop the queued entry. Deleting removes the file and drops the entry, so the waiting save
// never recreates it. The last lambda names each case after its name field.
INSTANTIATE_TEST_SUITE_P(
    Ends, WaitingSaveEndTest,
    ::testing::Values(WaitingSaveEnd{"saved_at_once", [](auto& info) { info->SaveToFile(); }, "99"},
                      WaitingSaveEnd{"saved_unflushed", [](auto& info) { info->SaveUnflushed(); }, "99"},
                      WaitingSaveEnd{"flushed_at_exit", [](auto&) { PendingRecordSaves().FlushAll(); }, "99"},
                      WaitingSaveEnd{"destroyed", [](auto& info) { info.reset(); }, "99"},
                      WaitingSaveEnd{"deleted", [](auto& info) { info->DeleteDatFile(); }, "<none>"}),
    [](const auto& info) { return std::string(info.param.name); });
