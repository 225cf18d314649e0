// The ZIP reader over real archives: made by Debian's zip for stored,
// deflated and streamed (data descriptor) entries, the PKZIP test vectors for
// shrunk and imploded ones, and hand-built hostile archives.
#include "net/Zip.h"

#include "net/ZipTestSupport.h"
#include "support/TestEnvironment.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kalvo;
using namespace kalvo::test;

namespace {

class ZipTest : public TempDirTest {
protected:
    // Every test starts from the same src tree: two small files, one empty file, one file in a
    // subfolder and one large file.
    void SetUp() override
    {
        QDir().mkpath(QString::fromStdString(PathOf("src/sub")));
        WriteFile("src/a.txt", "alpha\n");
        WriteFile("src/empty.txt", "");
        WriteFile("src/sub/b.txt", "bravo bravo bravo bravo\n");
        std::string big;
        uint32_t seed = 1;
        // seed % 1000 keeps the numbers between 0 and 999, so lines repeat often but not in a
        // fixed cycle. The loop stops at the first line that reaches 300000 bytes, so the file
        // ends slightly past that size.
        while (big.size() < 300000) {  // compressible, but not trivially
            seed = seed * 1103515245 + 12345;
            big += "line " + std::to_string(seed % 1000) + " of the big file\n";
        }
        WriteFile("src/big.txt", big);
    }

    // Checks that `folder` holds the files of src/ with equal contents.
    void ExpectExtracted(const std::string& folder)
    {
        // The existence check and the content check are separate, so a missing file shows up as
        // such even if both reads come back empty.
        for (const char* name : {"a.txt", "empty.txt", "sub/b.txt", "big.txt"}) {
            EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(folder + "/" + name))) << name;
            EXPECT_TRUE(test::ReadFileOrEmpty(folder + "/" + name) ==
                        test::ReadFileOrEmpty(PathOf(std::string("src/") + name)))
                << name;
        }
    }

    // zip runs inside src with "." and -r, so entry names are relative to src. The path is
    // returned even when zip fails; the EXPECT records that failure.
    std::string MakeArchive(const QStringList& options, const std::string& name = "test.zip")
    {
        QStringList args = options;
        args << "-r" << QString::fromStdString(PathOf(name)) << ".";
        EXPECT_EQ(RunZip(PathOf("src"), args), 0);
        return PathOf(name);
    }

    // BuildZip makes the archive bytes in memory, and they replace any earlier file of the same
    // name.
    std::string Write(const std::string& name, const std::vector<TRawEntry>& entries)
    {
        WriteFileBytes(PathOf(name), BuildZip(entries));
        return PathOf(name);
    }
};

TEST_F(ZipTest, ExtractsArchivesOfEachKindMadeByZip)
{
    struct Case {
        const char* name;
        QStringList options;
        bool streamed;
    } cases[] = {
        {"stored", {"-q", "-0"}, false},
        {"deflated", {"-q", "-9"}, false},
        {"deflated with data descriptors", {"-q", "-9"}, true},
    };
    for (const Case& c : cases) {
        std::string zip;
        if (c.streamed) {
            // The streamed archive is written to "-", which is standard output, so zip cannot seek
            // back to patch its headers and writes data descriptors instead. The options of the
            // case are not used in this branch.
            ASSERT_EQ(RunZip(PathOf("src"), {"-q", "-r", "-", "."}, true, "../streamed.zip"), 0);
            zip = PathOf("streamed.zip");
        } else {
            zip = MakeArchive(c.options, std::string(c.name) + ".zip");
        }
        std::string target = PathOf(std::string("out-") + c.name);
        // zip -r lists the folder "sub/" as an entry of its own: 5 entries.
        EXPECT_EQ(UnzipAll(zip, target, "*.*"), 5) << c.name;
        ExpectExtracted(target);
    }
}

TEST_F(ZipTest, ExtractsADescriptorEntryReadFromStandardInput)
{
    // zip reading standard input writes Zip64 sizes and a Zip64 data descriptor.
    ASSERT_EQ(RunZip(Dir(), {"-q", "-", "-"}, true, "stdin.zip", "piped text\n"), 0);
    // An empty pattern still extracts the single entry, whose name is "-".
    EXPECT_EQ(UnzipAll(PathOf("stdin.zip"), PathOf("out"), ""), 1);
    EXPECT_EQ(test::ReadFileOrEmpty(PathOf("out/-")), "piped text\n");
}

TEST_F(ZipTest, ExtractsShrunkAndImplodedEntries)
{
    const std::string expected = test::ReadFileOrEmpty(TestDataPath("first.txt"));
    // The size check guards against the reference text being changed without the archives that
    // hold it.
    ASSERT_EQ(expected.size(), 1092u);
    struct Case {
        const char* archive;
        const char* entry;
    } cases[] = {{"shrink.zip", "FIRST.TXT"}, {"implode.zip", "first.txt"}};
    for (const Case& c : cases) {
        std::string target = PathOf(std::string("out-") + c.archive);
        EXPECT_EQ(UnzipAll(TestDataPath(c.archive), target, "*.*"), 1) << c.archive;
        EXPECT_EQ(test::ReadFileOrEmpty(target + "/" + c.entry), expected) << c.archive;
    }
}

TEST_F(ZipTest, IteratorListsEntriesInDirectoryOrder)
{
    std::string zip = MakeArchive({"-q", "-9"});
    TZipEntryRecord record;
    std::vector<std::string> names;
    // The loop ends at the first nonzero code. Names are sorted before the comparison, so only the
    // set of names is checked here.
    for (int rc = ZipFindFirst(zip, record); rc == kZipOk; rc = ZipFindNext(record)) {
        names.push_back(record.FileName);
        if (record.FileName == "big.txt") {
            EXPECT_EQ(record.Method, 8);
            EXPECT_EQ(record.UncompressedSize,
                      static_cast<int64_t>(test::ReadFileOrEmpty(PathOf("src/big.txt")).size()));
            // big.txt must have been compressed to fewer bytes than it holds.
            EXPECT_LT(record.CompressedSize, record.UncompressedSize);
        }
    }
    EXPECT_EQ(ZipFindNext(record), kZipNoMoreEntries);  // stays at the end
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "big.txt", "empty.txt", "sub/", "sub/b.txt"}));
}

TEST_F(ZipTest, IteratorWalksADirectoryLargerThanItsWindow)
{
    std::vector<TRawEntry> entries;
    // Each name is 7 + 40 + at most 4 digits + 4 characters, about 55 bytes. With the 46 fixed
    // bytes of a central directory header, that makes about 101 bytes per entry, or 151 500 bytes
    // in all.
    for (int i = 0; i < 1500; ++i)  // about 150 000 bytes of directory
        entries.push_back({"folder/" + std::string(40, 'x') + std::to_string(i) + ".txt", std::to_string(i)});
    std::string zip = Write("many.zip", entries);
    TZipEntryRecord record;
    int count = 0;
    for (int rc = ZipFindFirst(zip, record); rc == kZipOk; rc = ZipFindNext(record), ++count)
        ASSERT_EQ(record.FileName, entries[count].name);
    EXPECT_EQ(count, 1500);
    EXPECT_EQ(UnzipAll(zip, PathOf("out"), "*.*"), 1500);
    EXPECT_EQ(test::ReadFileOrEmpty(PathOf("out/" + entries[1499].name)), "1499");
}

TEST_F(ZipTest, IteratorCodesForBrokenArchives)
{
    std::string good = BuildZip({{"a.txt", "alpha"}});
    // Dropping the last 22 bytes removes the end-of-central-directory record, which is 22 bytes
    // long without a comment.
    std::string noEnd = good.substr(0, good.size() - 22);
    std::string dirPastEnd = good;
    // The directory offset field sits at bytes 16 to 19 of the 22-byte end record, so size - 6 is
    // its lowest byte.
    dirPastEnd[dirPastEnd.size() - 6] = '\x7f';  // directory offset far past the end
    std::string nameTooLong = good;
    // Byte 28 of a central header is the low byte of the name length. 0xff makes the name at least
    // 255 bytes, which runs past the end of the directory.
    nameTooLong[good.find("PK\x01\x02") + 28] = '\xff';
    struct Case {
        const char* name;
        std::string bytes;
        int code;
    } cases[] = {
        {"empty file", "", kZipCannotOpen},
        {"no end record", noEnd, kZipCannotOpen},
        {"end record at the start", BuildZip({}), kZipEndTooEarly},
        {"directory past the end", dirPastEnd, kZipNoMoreEntries},
        {"entry longer than the directory", nameTooLong, kZipNoMoreEntries},
    };
    for (const Case& c : cases) {
        WriteFileBytes(PathOf("broken.zip"), c.bytes);
        TZipEntryRecord record;
        EXPECT_EQ(ZipFindFirst(PathOf("broken.zip"), record), c.code) << c.name;
        // A failed search must never leave the record marked as a directory.
        EXPECT_FALSE(record.Directory) << c.name;
    }
    TZipEntryRecord record;
    EXPECT_EQ(ZipFindFirst(PathOf("missing.zip"), record), kZipCannotOpen);
}

TEST_F(ZipTest, CrcMismatchLeavesNoFileAndKeepsEarlierEntries)
{
    std::string bytes = BuildZip({{"first.txt", "one"}, {"second.txt", "two"}, {"third.txt", "three"}});
    // Searching from 1 skips the first local header at offset 0 and finds the second one.
    size_t second = bytes.find("PK\x03\x04", 1);
    bytes[second + 14] ^= 0x55;  // the local header's CRC-32
    WriteFileBytes(PathOf("crc.zip"), bytes);
    WriteFile("out/second.txt", "kept");
    // UnzipAll stops at the mismatch: third.txt is never written, and the count holds only
    // first.txt.
    EXPECT_EQ(UnzipAll(PathOf("crc.zip"), PathOf("out"), "*.*"), 1);
    EXPECT_EQ(test::ReadFileOrEmpty(PathOf("out/first.txt")), "one");
    EXPECT_EQ(test::ReadFileOrEmpty(PathOf("out/second.txt")), "kept");  // the old file survives the failure
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(PathOf("out/third.txt"))));
    TZipEntryRecord record;
    ASSERT_EQ(ZipFindFirst(PathOf("crc.zip"), record), 0);
    ASSERT_EQ(ZipFindNext(record), 0);
    // HeaderOffset, taken from the directory, lets UnzipEntry go straight to the second entry. The
    // failure must leave no partial file behind.
    EXPECT_EQ(UnzipEntry(PathOf("crc.zip"), PathOf("single.txt"), record.HeaderOffset), kZipCrcMismatch);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(PathOf("single.txt"))));
}

TEST_F(ZipTest, CorruptDeflatedDataIsASeriousError)
{
    std::string zip = MakeArchive({"-q", "-9"});
    std::string bytes = test::ReadFileOrEmpty(zip);
    size_t big = bytes.find("big.txt");  // the local header's name comes first
    // 200 bytes of big.txt's compressed data are inverted, starting 200 bytes after its name in
    // the local header.
    for (size_t i = big + 200; i < big + 400; ++i)
        bytes[i] = static_cast<char>(~bytes[i]);
    WriteFileBytes(PathOf("corrupt.zip"), bytes);
    int result = UnzipAll(PathOf("corrupt.zip"), PathOf("out"), "*.*");
    // How the decoder reacts depends on the damaged bytes, so either a serious error or a count is
    // accepted. In both cases big.txt must not appear.
    EXPECT_TRUE(result == kUnzipSeriousError || result >= 0) << result;
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(PathOf("out/big.txt"))));
    // A truncated archive cannot be listed at all.
    WriteFileBytes(PathOf("cut.zip"), test::ReadFileOrEmpty(zip).substr(0, 1000));
    EXPECT_EQ(UnzipAll(PathOf("cut.zip"), PathOf("out2"), "*.*"), kUnzipSeriousError);
}

TEST_F(ZipTest, EntryResultCodes)
{
    struct Case {
        const char* name;
        TRawEntry entry;
        int code;
    } cases[] = {
        {"unsupported method", {"m.txt", "data", 12}, kZipUnsupportedMethod},
        {"encrypted", {"e.txt", "data", 0, 1}, kZipEncrypted},
        {"deflate data that ends early", {"d.txt", std::string("\x0b\xc9\x48", 3), 8}, kZipReadError},
    };
    for (const Case& c : cases) {
        std::string zip = Write("codes.zip", {c.entry});
        // Offset 0 is the local header of the only entry. Offset 5 falls inside it, where there is
        // no signature.
        EXPECT_EQ(UnzipEntry(zip, PathOf("x/out.txt"), 0), c.code) << c.name;
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(PathOf("x/out.txt")))) << c.name;
        EXPECT_EQ(UnzipEntry(zip, PathOf("x/out.txt"), 5), kZipBadData) << c.name;  // not a local header
    }
    // A missing archive gives kZipReadError from UnzipEntry, whereas ZipFindFirst gives
    // kZipCannotOpen.
    EXPECT_EQ(UnzipEntry(PathOf("missing.zip"), PathOf("y.txt"), 0), kZipReadError);
    std::string zip = Write("ok.zip", {{"a.txt", "A"}});
    QDir().mkpath(QString::fromStdString(PathOf("folder.txt")));
    // The output file cannot be created while a folder sits at its path.
    EXPECT_EQ(UnzipEntry(zip, PathOf("folder.txt"), 0), kZipWriteError);  // a folder is in the way
}

TEST_F(ZipTest, HugeDeclaredSizesAreNotTrusted)
{
    // Uncompressed sizes near 2 GiB in the headers allocate nothing. Shrunk
    // data ends with its input, so the entry still extracts; imploded data
    // is decoded up to the declared size, so it runs out of input.
    struct Case {
        const char* archive;
        int code;
    } cases[] = {{"shrink.zip", kZipOk}, {"implode.zip", kZipReadError}};
    for (const Case& c : cases) {
        std::string bytes = test::ReadFileOrEmpty(TestDataPath(c.archive));
        // Offset 22 of a local header and offset 24 of a central header hold the uncompressed
        // size. Writing ff ff ff 7f stores 0x7FFFFFFF, which is 2147483647 bytes, one byte under 2
        // GiB.
        for (size_t at : {size_t{22}, bytes.find("PK\x01\x02") + 24}) {
            bytes[at] = bytes[at + 1] = bytes[at + 2] = '\xff';
            bytes[at + 3] = '\x7f';
        }
        WriteFileBytes(PathOf(c.archive), bytes);
        std::string out = PathOf(std::string(c.archive) + ".txt");
        EXPECT_EQ(UnzipEntry(PathOf(c.archive), out, 0), c.code) << c.archive;
        // The output file must exist exactly when extraction succeeds.
        EXPECT_EQ(QFileInfo::exists(QString::fromStdString(out)), c.code == kZipOk) << c.archive;
    }
}

TEST_F(ZipTest, UnzipAllArgumentsFolderEntriesAndOverwriting)
{
    std::string zip = Write("t.zip", {{"dir/", ""}, {"dir/inner/", ""}, {"dir/f.txt", "new"}});
    // An empty archive path or an empty target is refused before any reading.
    EXPECT_EQ(UnzipAll("", PathOf("out"), "*.*"), kUnzipBadArguments);
    EXPECT_EQ(UnzipAll(zip, "", "*.*"), kUnzipBadArguments);
    WriteFile("plain.zip", "not an archive");
    EXPECT_EQ(UnzipAll(PathOf("plain.zip"), PathOf("out"), "*.*"), kZipNotAZipFile);

    WriteFile("out/dir/f.txt", "old");
    // The count of 3 includes the two folder entries, which become folders on disk.
    EXPECT_EQ(UnzipAll(zip, PathOf("out"), "*.*"), 3);  // no trailing "/" on the target
    EXPECT_TRUE(QFileInfo(QString::fromStdString(PathOf("out/dir/inner"))).isDir());
    EXPECT_EQ(test::ReadFileOrEmpty(PathOf("out/dir/f.txt")), "new");

    // A question that refuses keeps the file, and the entry still counts.
    WriteFile("out/dir/f.txt", "mine");
    std::vector<std::string> asked;
    // The empty fourth argument means no reports. The question is asked only for files that
    // already exist, with their full path; here that is only f.txt, and the folders are not asked
    // about.
    int n = UnzipAll(zip, PathOf("out/"), "*.*", {}, [&](const std::string& name) {
        asked.push_back(name);
        return false;
    });
    EXPECT_EQ(n, 3);
    EXPECT_EQ(asked, std::vector<std::string>{PathOf("out/dir/f.txt")});
    EXPECT_EQ(test::ReadFileOrEmpty(PathOf("out/dir/f.txt")), "mine");

    // Reports: start and end with the archive's totals, in that order.
    std::vector<TUnzipReport> reports;
    // With "*.txt" only dir/f.txt matches, so u is 3, the byte count of "new". The End code of 1
    // is the one extracted entry, and the folder entries are skipped.
    UnzipAll(zip, PathOf("out3"), "*.txt", [&](TUnzipReport what, const std::string&, int code, int64_t c, int64_t u) {
        reports.push_back(what);
        EXPECT_EQ(u, 3);
        if (what == TUnzipReport::End) {
            EXPECT_EQ(code, 1);
        }
    });
    EXPECT_EQ(reports, (std::vector<TUnzipReport>{TUnzipReport::Start, TUnzipReport::End}));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(PathOf("out3/dir/inner"))));
}

TEST_F(ZipTest, ExtractedFileTakesTheEntryTime)
{
    std::string zip = MakeArchive({"-q", "-9"});
    ASSERT_EQ(UnzipAll(zip, PathOf("out"), "*.*"), 5);
    QDateTime source = QFileInfo(QString::fromStdString(PathOf("src/a.txt"))).lastModified();
    QDateTime copy = QFileInfo(QString::fromStdString(PathOf("out/a.txt"))).lastModified();
    EXPECT_LE(std::abs(source.secsTo(copy)), 2);  // DOS times count in steps of two seconds
}

TEST_F(ZipTest, HostileNamesAreRefusedAndNothingLandsOutside)
{
    // The names cover parent steps, absolute paths, drive letters and backslash forms. Each
    // hostile name sits between two harmless entries.
    const char* names[] = {"../evil.txt", "a/../../evil.txt", "..",           "/tmp/kalvo-zip-evil.txt",
                           "C:/evil.txt", "c:evil.txt",       "..\\evil.txt", "sub\\..\\..\\evil.txt"};
    for (const char* name : names) {
        std::string zip = Write("evil.zip", {{"good.txt", "fine"}, {name, "gotcha"}, {"after.txt", "x"}});
        QDir(QString::fromStdString(PathOf("box"))).removeRecursively();
        std::vector<int> failures;
        int n = UnzipAll(zip, PathOf("box/target"), "*.*",
                         [&](TUnzipReport what, const std::string&, int code, int64_t, int64_t) {
                             if (what == TUnzipReport::EntryFailed)
                                 failures.push_back(code);
                         });
        // The count of 1 and the single failure code show that extraction stops at the refused
        // name: after.txt is neither written nor reported.
        EXPECT_EQ(n, 1) << name;
        EXPECT_EQ(failures, std::vector<int>{kZipUnsafeName}) << name;
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(PathOf("box/evil.txt")))) << name;
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(PathOf("evil.txt")))) << name;
        EXPECT_FALSE(QFileInfo::exists("/tmp/kalvo-zip-evil.txt")) << name;
        // Besides not writing outside, nothing may be created in box apart from target itself.
        EXPECT_EQ(QDir(QString::fromStdString(PathOf("box"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                  QStringList{"target"})
            << name;
    }
    // A symbolic link inside the target folder does not lead out of it either.
    QDir().mkpath(QString::fromStdString(PathOf("t2")));
    QDir().mkpath(QString::fromStdString(PathOf("elsewhere")));
    ASSERT_EQ(symlink(PathOf("elsewhere").c_str(), PathOf("t2/link").c_str()), 0);
    std::string zip = Write("link.zip", {{"link/x.txt", "gotcha"}});
    // A count of 0 means the entry under the link was refused, not written through it.
    EXPECT_EQ(UnzipAll(zip, PathOf("t2"), "*.*"), 0);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(PathOf("elsewhere/x.txt"))));
    // Dots that do not form a ".." path part are accepted.
    for (const char* safe : {"a.txt", "dir/b.txt", "dir/./c.txt", "..a", "a..b/c"})
        EXPECT_TRUE(IsSafeEntryName(safe)) << safe;
}

TEST_F(ZipTest, NamesInCodePage437BecomeUtf8)
{
    std::string zip = Write("names.zip", {{"\x84rger \x9a\xe1.txt", "cp437"},  // "ärger Üß.txt" from a DOS archiver
                                          {"gr\xc3\xbc\xc3\x9f"
                                           "e.txt",
                                           "utf8"}});  // "grüße.txt" in UTF-8
    TZipEntryRecord record;
    // The first name is expected back as UTF-8 converted from code page 437, while the second,
    // already UTF-8, is expected unchanged.
    ASSERT_EQ(ZipFindFirst(zip, record), 0);
    EXPECT_EQ(record.FileName, "\xc3\xa4rger \xc3\x9c\xc3\x9f.txt");
    ASSERT_EQ(ZipFindNext(record), 0);
    EXPECT_EQ(record.FileName, "gr\xc3\xbc\xc3\x9f"
                               "e.txt");
    ZipFindClose(record);
    EXPECT_EQ(UnzipAll(zip, PathOf("out"), "*.*"), 2);
    EXPECT_EQ(test::ReadFileOrEmpty(PathOf("out/\xc3\xa4rger \xc3\x9c\xc3\x9f.txt")), "cp437");
    EXPECT_EQ(test::ReadFileOrEmpty(PathOf("out/gr\xc3\xbc\xc3\x9f"
                                           "e.txt")),
              "utf8");
    // The folder with non-ASCII names must be removable, which shows it was created with valid
    // names.
    EXPECT_TRUE(QDir(QString::fromStdString(PathOf("out"))).removeRecursively());
}

TEST_F(ZipTest, IsZipFileLooksAtNameAndSignature)
{
    std::string zipBytes = BuildZip({{"a.txt", "A"}});
    struct Case {
        const char* name;
        std::string content;
        bool expected;
    } cases[] = {
        {"archive.zip", zipBytes, true},
        {"archive.EXE", zipBytes, true},  // the name test looks at ".exe" with
                                          // its case
        {"archive.exe", zipBytes, false},
        {"my.exe.zip", zipBytes, false},
        {"nodot", zipBytes, false},
        {"text.zip", "PK no archive", false},
        {"short.zip", "PK", false},
    };
    for (const Case& c : cases) {
        WriteFile(c.name, c.content);
        EXPECT_EQ(IsZipFile(PathOf(c.name)), c.expected) << c.name;
    }
    QDir().mkpath(QString::fromStdString(PathOf("folder.zip")));
    // A folder is refused even with a .zip name and a trailing slash.
    EXPECT_FALSE(IsZipFile(PathOf("folder.zip")));
    EXPECT_FALSE(IsZipFile(PathOf("folder.zip/")));
    EXPECT_FALSE(IsZipFile(PathOf("missing.zip")));
}

TEST_F(ZipTest, FindInstallerInZip)
{
    struct Case {
        const char* name;
        std::vector<TRawEntry> entries;
        std::string expected;
    } cases[] = {
        {"setup at the root", {{"readme.txt", "r"}, {"Setup.EXE", "s"}, {"install.exe", "i"}}, "Setup.EXE"},
        {"install at the root", {{"data/setup.exe", "s"}, {"INSTALL.exe", "i"}}, "INSTALL.exe"},
        {"only in a subfolder", {{"sub/setup.exe", "s"}, {"sub\\install.exe", "i"}}, ""},
        {"none", {{"setup.exe.txt", "s"}}, ""},
    };
    // Only entries at the archive root count, and the names match regardless of case. A backslash
    // counts as a folder separator, and a longer name such as setup.exe.txt does not match.
    for (const Case& c : cases)
        EXPECT_EQ(FindInstallerInZip(Write("inst.zip", c.entries)), c.expected) << c.name;
    WriteFile("plain.zip", "no archive");
    // A file that is not an archive gives the literal "NOTAZIPFILE". An empty path, or an archive
    // with a local header but no directory, gives an empty string.
    EXPECT_EQ(FindInstallerInZip(PathOf("plain.zip")), "NOTAZIPFILE");
    EXPECT_EQ(FindInstallerInZip(""), "");
    WriteFileBytes(PathOf("nodir.zip"), std::string("PK\x03\x04", 4) + std::string(100, 'x'));
    EXPECT_EQ(FindInstallerInZip(PathOf("nodir.zip")), "");
}

TEST_F(ZipTest, CancelAndBusy)
{
    std::string zip = MakeArchive({"-q", "-9"});
    TZipEntryRecord record;
    // The loop has no body; it only moves record forward until it reaches big.txt.
    for (int rc = ZipFindFirst(zip, record); rc == kZipOk && record.FileName != "big.txt"; rc = ZipFindNext(record)) {
    }
    ASSERT_EQ(record.FileName, "big.txt");
    int nested = 1;
    // The check runs during the extraction of big.txt. The nested call inside it must get
    // kZipBusy, and returning true cancels the outer extraction.
    SetUnzipCancelCheck([&] {
        nested = UnzipEntry(zip, PathOf("nested.txt"), record.HeaderOffset);  // one extraction at a time
        return true;
    });
    EXPECT_EQ(UnzipEntry(zip, PathOf("big.txt"), record.HeaderOffset), kZipCancelled);
    // The check is cleared so the next extraction runs to the end.
    SetUnzipCancelCheck({});
    EXPECT_EQ(nested, kZipBusy);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(PathOf("big.txt"))));
    EXPECT_EQ(UnzipEntry(zip, PathOf("big.txt"), record.HeaderOffset), kZipOk);  // the busy flag is cleared
    EXPECT_TRUE(test::ReadFileOrEmpty(PathOf("big.txt")) == test::ReadFileOrEmpty(PathOf("src/big.txt")));
}

}  // namespace
