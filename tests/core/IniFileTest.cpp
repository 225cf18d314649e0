/*
 * Checks IniFile, which parses sectioned key=value text, reads strings and integers, edits in
 * place, and saves to disk. Reads compare section and key names without case and use only the
 * first section of a name. Edits leave every untouched line byte for byte as it was. Save writes
 * through an atomic replace, keeps the file's line breaks and leading bytes, and skips the write
 * when the text equals what was last saved. A damaged file yields what parses. A path that cannot
 * be read as a file is never replaced.
 */
#include "core/IniFile.h"
#include "core/AtomicFile.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <stdexcept>
#include <sys/stat.h>

using namespace kalvo;

namespace {

// Each line exercises one parsing rule: a key before any section, a comment holding '=', padded
// names and values, a value holding '=', an empty value, a line without '=', a padded section
// name, and a repeated section.
constexpr char kSample[] = "orphan=before any section\n"
                           "; a comment=with an equals sign\n"
                           "[Options]\n"
                           "  URL  =  http://host/a b.zip  \n"
                           "Status=Paused\n"
                           "Formula=a=b\n"
                           "Empty=\n"
                           "no equals sign here\n"
                           "\n"
                           "[ Other ]\n"
                           "Key=other value\n"
                           "[options]\n"
                           "Second=only the first section of a name is read\n";

}  // namespace

// The first "[options]" section found wins, so "Second" in the later one reads as the default. The
// orphan line before any section belongs to no section.
TEST(IniFileTest, ReadsLikeWindowsProfileFiles)
{
    const IniFile ini = IniFile::FromText(kSample);
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"Options", "URL", "http://host/a b.zip"},  // blanks around name and value trimmed
        {"OPTIONS", "url", "http://host/a b.zip"},  // names compare without case
        {"Options", "Status", "Paused"},
        {"Options", "Formula", "a=b"},  // split at the first "="
        {"Options", "Empty", ""},       // present but empty is not the default
        {"Options", "no equals sign here", "default"},
        {"Options", "Missing", "default"},
        {"Options", "Second", "default"},
        {"Other", "Key", "other value"},
        {"Options", "orphan", "default"},
        {"Missing", "URL", "default"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ini.ReadString(c.section, c.key, "default"), c.expected) << c.section << "/" << c.key;
    EXPECT_TRUE(ini.ValueExists("options", "EMPTY"));
    EXPECT_FALSE(ini.ValueExists("Options", "Missing"));
    EXPECT_TRUE(ini.SectionExists("other"));
    // Padding is trimmed from "[ Other ]", and the repeated section appears once. Lines without
    // '=' are not listed as keys.
    EXPECT_EQ(ini.SectionNames(), (std::vector<std::string>{"Options", "Other"}));
    EXPECT_EQ(ini.KeyNames("Options"), (std::vector<std::string>{"URL", "Status", "Formula", "Empty"}));
}

// The whole trimmed value must be a decimal number, with an optional sign, that fits 64 bits. A
// trailing letter, an empty value or hex notation gives the default.
TEST(IniFileTest, ReadsIntegersOnlyWhenTheWholeValueIsANumber)
{
    const IniFile ini = IniFile::FromText("[Options]\nA=12\nB=-1\nC=+7\nD=12abc\nE=\nF=4294967296000\nG=0x10\nH= 5 \n");
    const std::pair<const char*, int64_t> cases[] = {
        {"A", 12}, {"B", -1}, {"C", 7}, {"D", 99}, {"E", 99}, {"F", 4294967296000}, {"G", 99}, {"H", 5}, {"Z", 99}};
    for (const auto& [key, expected] : cases)
        EXPECT_EQ(ini.ReadInteger("Options", key, 99), expected) << key;
}

// A key is found without case and keeps its stored spelling. A new key goes after the section's
// last key, before the blank line. A new section is appended after a blank line. Each CR and LF in
// a value becomes a space.
TEST(IniFileTest, UpdatesLeaveEverythingElseAsItWas)
{
    IniFile ini = IniFile::FromText(kSample);
    ini.WriteString("OPTIONS", "status", "Done");     // in place, the stored name kept
    ini.WriteString("Options", "Category", "Music");  // after the last key of the section
    ini.WriteInteger("New Section", "FileSize", -1);  // a new section at the end
    ini.WriteString("Other", "Key", "two\r\nlines");  // a line break cannot start a new key
    ini.DeleteKey("Options", "Formula");
    EXPECT_EQ(ini.Text(), "orphan=before any section\n"
                          "; a comment=with an equals sign\n"
                          "[Options]\n"
                          "  URL  =  http://host/a b.zip  \n"
                          "Status=Done\n"
                          "Empty=\n"
                          "no equals sign here\n"
                          "Category=Music\n"
                          "\n"
                          "[ Other ]\n"
                          "Key=two  lines\n"
                          "[options]\n"
                          "Second=only the first section of a name is read\n"
                          "\n"
                          "[New Section]\n"
                          "FileSize=-1\n");
    // Empty keys and keys that would be read back as another line kind are refused: keys holding
    // '=' or a line break, or keys starting with '[' or ';'.
    for (const char* key : {"", "  ", "a=b", "line\nbreak", "[Section]", ";comment"})
        EXPECT_THROW(ini.WriteString("Options", key, "v"), std::invalid_argument) << key;
    EXPECT_THROW(ini.WriteString("Two\nLines", "Key", "v"), std::invalid_argument);
}

class IniFileOnDiskTest : public test::TempDirTest {};

// The leading three bytes and the CR LF breaks survive the save, and the added key also ends in CR
// LF. No temporary file is left in the folder.
TEST_F(IniFileOnDiskTest, SavesAtomicallyAndKeepsTheFilesLineBreaks)
{
    const std::string path = WriteFile("stem.dat", "\xEF\xBB\xBF[Options]\r\nURL=http://a/\r\n");
    IniFile ini(path);
    EXPECT_EQ(ini.ReadString("Options", "URL", ""), "http://a/");
    ini.WriteString("Options", "Status", "Paused");
    ini.Save();
    EXPECT_EQ(ReadWholeFile(path), "\xEF\xBB\xBF[Options]\r\nURL=http://a/\r\nStatus=Paused\r\n");
    EXPECT_EQ(QDir(QString::fromStdString(Dir())).entryList(QDir::Files), QStringList{"stem.dat"});

    // A file that does not exist reads as empty, and Save creates it.
    IniFile fresh(PathOf("new.dat"));
    EXPECT_EQ(fresh.ReadString("Options", "URL", "none"), "none");
    fresh.WriteString("Options", "URL", "x");
    fresh.Save();
    EXPECT_EQ(IniFile(PathOf("new.dat")).ReadString("Options", "URL", ""), "x");
}

TEST_F(IniFileOnDiskTest, SavingTheSameTextAgainLeavesTheFileAlone)
{
    const std::string path = WriteFile("same.dat", "[Options]\nStatus=Paused\n");
    // A file held open keeps its inode number from being reused, so a
    // replaced file always shows a different one.
    std::vector<QFile*> held;
    // Each file opened here stays open until qDeleteAll, so a replaced file cannot be given its
    // old inode number back.
    auto inode = [&] {
        auto* file = new QFile(QString::fromStdString(path));
        file->open(QIODevice::ReadOnly);
        held.push_back(file);
        struct stat st {};
        return ::fstat(file->handle(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const ino_t original = inode();
    IniFile ini(path);
    ini.WriteString("Options", "Status", "Paused");
    ini.Save();
    // The same inode shows the file was not rewritten, because the text equals what was loaded.
    EXPECT_EQ(inode(), original);  // not replaced

    // A change is written; changing it back is written too, although it
    // equals the text first loaded.
    ini.WriteString("Options", "Status", "Done");
    ini.Save();
    EXPECT_EQ(ReadWholeFile(path), "[Options]\nStatus=Done\n");
    ini.WriteString("Options", "Status", "Paused");
    // The comparison is with the last saved text, not the first loaded text. Changing back to
    // "Paused" is therefore written again.
    ini.Save();
    EXPECT_EQ(ReadWholeFile(path), "[Options]\nStatus=Paused\n");
    const ino_t rewritten = inode();
    EXPECT_NE(rewritten, original);
    ini.Save();
    EXPECT_EQ(inode(), rewritten);
    qDeleteAll(held);
}

// A NUL byte is kept inside the value. A final line without a line break is still read, and both
// survive a save of another key.
TEST_F(IniFileOnDiskTest, DamagedFileReadsWhatItCan)
{
    using namespace std::string_literals;
    const std::string binary = "\x89PNG\0\x01\xff\n[Options]\nStatus=Pau\0sed\nURL=http://h/f"s;
    const std::string path = WriteFile("damaged.dat", binary);
    IniFile ini(path);
    EXPECT_EQ(ini.ReadString("Options", "Status", ""), "Pau\0sed"s);
    EXPECT_EQ(ini.ReadString("Options", "URL", ""), "http://h/f");  // last line without a line break
    ini.WriteString("Options", "Status", "Paused");
    ini.Save();
    EXPECT_EQ(IniFile(path).ReadString("Options", "URL", ""), "http://h/f");
}

// A folder in place of the file reads as empty. Save throws, and the folder is still there
// afterwards.
TEST_F(IniFileOnDiskTest, UnreadableFileIsNeverReplaced)
{
    QDir().mkpath(QString::fromStdString(PathOf("folder.dat")));
    IniFile ini(PathOf("folder.dat"));
    EXPECT_EQ(ini.ReadString("Options", "URL", "none"), "none");
    ini.WriteString("Options", "URL", "x");
    EXPECT_THROW(ini.Save(), std::runtime_error);
    EXPECT_TRUE(QFileInfo(QString::fromStdString(PathOf("folder.dat"))).isDir());
}
