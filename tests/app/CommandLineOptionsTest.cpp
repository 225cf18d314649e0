/*
 * Checks ParseCommandLine and ApplyToSettings. One test parses every option into its field, and
 * others check several addresses and that help and version win. A table of refused command lines
 * is each matched against a piece of its error text. The last test stores a setting, applies
 * parsed options over it, then clears the overrides to see the stored value again.
 */
#include "app/CommandLineOptions.h"
#include "platform/Registry.h"
#include "platform/SettingsKeys.h"
#include "support/TestEnvironment.h"

#include <QDir>

using namespace kalvo;

namespace {

// Holds the arguments alone, without a program name, in the form ParseCommandLine takes them.
QStringList Args(std::initializer_list<const char*> args)
{
    QStringList list;
    for (const char* arg : args)
        list << QString::fromUtf8(arg);
    return list;
}

// The expected form of a relative path option: it is made absolute against the current folder, so
// "parts" becomes the current folder's "parts".
std::string InCurrentDir(const std::string& name)
{
    return QDir::current().absoluteFilePath(QString::fromStdString(name)).toStdString();
}

}  // namespace

TEST(CommandLineOptionsTest, ReadsEveryOption)
{
    // Mixes short and long names, the "--name=value" and "--name value" forms, flags without
    // values and a repeated --mirror, with the address after all the options.
    const auto parsed =
        ParseCommandLine(Args({"-s",
                               "8",
                               "--max-downloads=2",
                               "--partial-dir",
                               "parts",
                               "--retries",
                               "0",
                               "--retry-delay",
                               "5",
                               "--timeout",
                               "7",
                               "--min-range-size",
                               "65536",
                               "--no-mirrors",
                               "--ftp-active",
                               "--checksum",
                               "SHA256=E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855",
                               "--mirror",
                               "ftp://m1/a.iso",
                               "--mirror=http://m2:81/x/a.iso",
                               "-q",
                               "-o",
                               "out/file.bin",
                               "ftp://host:2121/dir/a.iso"}));
    // ASSERT stops the test when parsing fails, and the streamed Error shows why.
    ASSERT_EQ(parsed.Action, TParsedCommandLine::Run) << parsed.Error;
    const auto& o = parsed.Options;
    EXPECT_EQ(o.Urls, std::vector<std::string>{"ftp://host:2121/dir/a.iso"});
    EXPECT_EQ(o.Split, 8);
    EXPECT_EQ(o.MaxDownloads, 2);
    // Zero retries is accepted, while a split of 0 is refused in the table below.
    EXPECT_EQ(o.Retries, 0);
    EXPECT_EQ(o.RetryDelay, 5);
    EXPECT_EQ(o.TimeoutSeconds, 7);
    EXPECT_EQ(o.MinRangeSize, 65536);
    EXPECT_TRUE(o.NoMirrors);
    EXPECT_TRUE(o.FtpActive);
    // Both --mirror forms are collected, in the order given.
    EXPECT_EQ(o.Mirrors, (std::vector<std::string>{"ftp://m1/a.iso", "http://m2:81/x/a.iso"}));
    EXPECT_EQ(o.Checksum, "SHA256=E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
    EXPECT_TRUE(o.Quiet);
    EXPECT_EQ(o.Output, InCurrentDir("out/file.bin"));
    EXPECT_EQ(o.PartialDir, InCurrentDir("parts"));
    // -d was not given, so Dir stays empty even though -o names a folder.
    EXPECT_TRUE(o.Dir.empty());
}

TEST(CommandLineOptionsTest, SeveralAddressesAndDefaults)
{
    // Options and addresses may be interleaved; the addresses keep their order and their query
    // string.
    const auto parsed = ParseCommandLine(Args({"http://a/x.zip", "-d", "/tmp/dl", "http://b:8080/y/z.tar?v=1"}));
    ASSERT_EQ(parsed.Action, TParsedCommandLine::Run) << parsed.Error;
    EXPECT_EQ(parsed.Options.Urls, (std::vector<std::string>{"http://a/x.zip", "http://b:8080/y/z.tar?v=1"}));
    EXPECT_EQ(parsed.Options.Dir, "/tmp/dl");
    // Without -s, Split tests false.
    EXPECT_FALSE(parsed.Options.Split);
    EXPECT_FALSE(parsed.Options.NoMirrors);
    EXPECT_FALSE(parsed.Options.FtpActive);
    EXPECT_FALSE(parsed.Options.Quiet);
}

TEST(CommandLineOptionsTest, HelpAndVersionWinOverEverythingElse)
{
    EXPECT_EQ(ParseCommandLine(Args({"--help"})).Action, TParsedCommandLine::Help);
    // -h still wins with an address after it.
    EXPECT_EQ(ParseCommandLine(Args({"-h", "https://x/y"})).Action, TParsedCommandLine::Help);
    EXPECT_EQ(ParseCommandLine(Args({"--version"})).Action, TParsedCommandLine::Version);
}

// One refused command line, and a piece that its error text must contain, so the wording around
// that piece may change.
struct UsageCase {
    std::vector<const char*> args;
    const char* errorPart;
};

class CommandLineUsageErrorTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(CommandLineUsageErrorTest, IsRefusedWithAClearMessage)
{
    QStringList args;
    for (const char* arg : GetParam().args)
        args << arg;
    const auto parsed = ParseCommandLine(args);
    EXPECT_EQ(parsed.Action, TParsedCommandLine::UsageError);
    EXPECT_NE(parsed.Error.find(GetParam().errorPart), std::string::npos) << parsed.Error;
}

// The cases are: no argument, unsupported or missing schemes, an empty host, and port 70000. Then
// an address ending in "/", an unreadable CA certificate, and bad numbers (zero, "4x", negative,
// oversized, or the address taken as the value). Then -o with two addresses or ending in "/", an
// unknown option, a missing value, and a range size one below the lowest allowed. Then checksums
// with a refused algorithm, a short digest or a non-hex character, and a checksum or mirror with
// two addresses. Each case is named "Case" plus its index.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineUsageErrorTest,
    ::testing::Values(
        UsageCase{{}, "no address"}, UsageCase{{"gopher://example.org/a.iso"}, "gopher:// addresses are not supported"},
        UsageCase{{"sftp://example.org/a.iso"}, "sftp:// addresses are not supported"},
        UsageCase{{"example.org/a.iso"}, "is not an address"}, UsageCase{{"http:///a.iso"}, "names no host"},
        UsageCase{{"http://host:70000/a.iso"}, "port"}, UsageCase{{"ftp://host/"}, "names no file"},
        UsageCase{{"--ca-certificate", "/nonexistent/ca.pem", "https://h/a"}, "cannot read"},
        UsageCase{{"-s", "0", "http://h/a"}, "--split expects a whole number from 1"},
        UsageCase{{"-s", "4x", "http://h/a"}, "\"4x\""}, UsageCase{{"--timeout", "-3", "http://h/a"}, "--timeout"},
        UsageCase{{"-j", "99999999999", "http://h/a"}, "--max-downloads"},
        UsageCase{{"--retries", "http://h/a"}, "--retries"},
        UsageCase{{"-o", "a", "http://h/a", "http://h/b"}, "2 addresses"},
        UsageCase{{"-o", "dir/", "http://h/a"}, "path of a file"}, UsageCase{{"--bogus", "http://h/a"}, "bogus"},
        UsageCase{{"-s"}, "Missing value"},
        UsageCase{{"--min-range-size", "16383", "http://h/a"}, "--min-range-size expects a whole number from 16384"},
        UsageCase{{"--checksum", "md5=d41d8cd98f00b204e9800998ecf8427e", "http://h/a"}, "--checksum expects"},
        UsageCase{{"--checksum", "sha1=123", "http://h/a"}, "--checksum expects"},
        UsageCase{{"--checksum", "sha1=da39a3ee5e6b4b0d3255bfef95601890afd8070g", "http://h/a"}, "--checksum expects"},
        UsageCase{{"--checksum", "sha1=da39a3ee5e6b4b0d3255bfef95601890afd80709", "http://h/a", "http://h/b"},
                  "one file"},
        UsageCase{{"--mirror", "gopher://m/a", "http://h/a"}, "--mirror: \"gopher://m/a\": gopher://"},
        UsageCase{{"--mirror", "http://m/a", "http://h/a", "http://h/b"}, "--mirror belongs to one file"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// An address ending in "/" is refused on its own as naming no file, but it runs once -o names the
// file.
TEST(CommandLineOptionsTest, AnAddressWithoutFileNameIsAcceptedWithOutput)
{
    EXPECT_EQ(ParseCommandLine(Args({"-o", "index.html", "http://host/"})).Action, TParsedCommandLine::Run);
}

class CommandLineSettingsTest : public test::IsolatedTest {};

TEST_F(CommandLineSettingsTest, OptionsOverrideTheSettingsOfThisRunOnly)
{
    // The stored 3 differs from both the option and the read default, so each later read shows
    // which value it got.
    WriteInteger(section::Options, key::SplitParts, 3);
    const auto parsed = ParseCommandLine(
        Args({"-s", "6", "-j", "1", "--timeout", "9", "--retries", "2", "--retry-delay", "4", "--min-range-size",
              "20000", "--no-mirrors", "--ftp-active", "-d", "/d", "--partial-dir", "/p", "http://h/a"}));
    ASSERT_EQ(parsed.Action, TParsedCommandLine::Run) << parsed.Error;
    ApplyToSettings(parsed.Options);
    EXPECT_EQ(ReadInteger(section::Options, key::SplitParts, 4), 6);
    EXPECT_EQ(ReadInteger(section::Options, key::MaxSimultaneousDownloads, 3), 1);
    // --timeout is given in seconds and stored in milliseconds: 9 reads back as 9000.
    EXPECT_EQ(ReadInteger(section::Options, key::TimeOutTime, 30000), 9000);
    EXPECT_EQ(ReadInteger(section::Options, key::RetryTimes, 10), 2);
    EXPECT_EQ(ReadInteger(section::Options, key::RetryDelay, 30), 4);
    EXPECT_EQ(ReadInteger(section::Options, key::MinimumRangeSize, 1048576), 20000);
    // --no-mirrors and --ftp-active each switch their opposite setting off.
    EXPECT_FALSE(ReadBool(section::Options, key::TryLocalMirrorlist, true));
    EXPECT_FALSE(ReadBool(section::Options, key::PassiveMode, true));
    EXPECT_EQ(ReadString(section::Options, key::DefaultDownloadDirectory, ""), "/d");
    EXPECT_EQ(ReadString(section::Options, key::PartialDownloadsDirectory, ""), "/p");
    // After clearing, SplitParts reads back its stored 3. MaxSimultaneousDownloads was never
    // stored, so it reads its default 3. So -j 1 was not stored.
    ClearSettingsOverrides();
    EXPECT_EQ(ReadInteger(section::Options, key::SplitParts, 4), 3);
    EXPECT_EQ(ReadInteger(section::Options, key::MaxSimultaneousDownloads, 3), 3);
}
