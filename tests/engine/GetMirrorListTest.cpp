/*
 * These tests check how GetMirrors turns a download address into the mirror list of that address's
 * group. Each line of a mirror list file has four comma-separated fields, with a URL prefix last.
 * The part of the address after the matched prefix is appended to every prefix in the same group.
 * TMirrorGroupLists collects the servers group by group. The program-folder tests check which list
 * file is read when no path is given. Each mirror returned starts unmeasured and without error.
 */
#include "engine/GetMirrorList.h"

#include "support/TestEnvironment.h"

#include <ostream>
#include <vector>

using namespace kalvo;

namespace {

// Gives the URLs in list order, so an expected vector checks both which mirrors came back and
// their order.
std::vector<std::string> Addresses(const TOwnedMirrorList& list)
{
    std::vector<std::string> urls;
    for (const TFileMirror* m : list.Mirrors())
        urls.push_back(m->Url.Url);
    return urls;
}

// Lines starting with // are skipped, and so are empty and whitespace-only lines. Line ends are CR
// LF. The last entry has a comma inside its prefix, which shows that only the first three commas
// split fields.
const char* const ThreeGroups = "// Mirror list\r\n"
                                "//Europe,Server Z,7,http://hostz/pub/\r\n"
                                "Europe,Server A,7,http://hosta/pub/\r\n"
                                "\r\n"
                                "  \t \r\n"
                                "America,Server B,7,ftp://hostb/mirror/\r\n"
                                "Asia,Server C,9,http://hostc/files/\r\n"
                                "Asia,Server D,9,http://hostd/\r\n"
                                "America,Server E,7,http://hoste/a,b/\r\n";

// expected holds the full mirror URLs in the order GetMirrors returns them.
struct LookupCase {
    const char* name;
    const char* file;
    const char* url;
    std::vector<std::string> expected;
};

// Lets gtest print a case by its name.
std::ostream& operator<<(std::ostream& os, const LookupCase& c)
{
    return os << c.name;
}

class GetMirrorsTest : public test::TempDirTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(GetMirrorsTest, FindsMirrorsOfMatchedGroup)
{
    const LookupCase& c = GetParam();
    const std::string file = WriteFile("mirrors.lst", c.file);
    const TOwnedMirrorList mirrors = GetMirrors(c.url, file);
    EXPECT_EQ(Addresses(mirrors), c.expected);
    for (const TFileMirror* m : mirrors.Mirrors()) {
        EXPECT_EQ(m->PingTime, 9999);
        EXPECT_EQ(m->ErrorState, TFileMirrorError::fmeNone);
    }
}

// Traces: in GroupInFileOrder the address matches Server A's prefix in group 7, and the remainder
// tools/x.zip is added to servers A, B and E in file order, leaving out group 9. In LaterMatchWins
// both h prefixes match and the later line decides the group, 2. In GroupsCompareExactly a group
// written " 1" with a blank is not group 1. In IndentedCommentIsAnEntry the leading blank makes
// the line an ordinary entry in group 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetMirrorsTest,
    ::testing::Values(
        LookupCase{"GroupInFileOrder",
                   ThreeGroups,
                   "http://hosta/pub/tools/x.zip",
                   {"http://hosta/pub/tools/x.zip", "ftp://hostb/mirror/tools/x.zip", "http://hoste/a,b/tools/x.zip"}},
        LookupCase{"PrefixWithCommas",
                   ThreeGroups,
                   "http://hoste/a,b/y.tgz",
                   {"http://hosta/pub/y.tgz", "ftp://hostb/mirror/y.tgz", "http://hoste/a,b/y.tgz"}},
        LookupCase{
            "OtherGroup", ThreeGroups, "http://hostd/d/e.iso", {"http://hostc/files/d/e.iso", "http://hostd/d/e.iso"}},
        LookupCase{"NoMatch", ThreeGroups, "http://elsewhere/pub/x.zip", {}},
        LookupCase{"CommentedLineNeverMatches", ThreeGroups, "http://hostz/pub/x.zip", {}},
        LookupCase{"ExactPrefixGivesEmptySuffix",
                   ThreeGroups,
                   "http://hostc/files/",
                   {"http://hostc/files/", "http://hostd/"}},
        LookupCase{"LaterMatchWins",
                   "A,a,1,http://h/\nB,b,2,http://h/deep/\nC,c,1,http://g/\nD,d,2,ftp://f/\n",
                   "http://h/deep/f.zip",
                   {"http://h/deep/f.zip", "ftp://f/f.zip"}},
        LookupCase{"BlankBeforePrefixNeverMatches", "A,a,1, http://h/\nB,b,1,http://g/\n", "http://h/f", {}},
        LookupCase{"IndentedCommentIsAnEntry",
                   " //x,y,5,http://h/\nB,b,5,http://g/\n",
                   "http://h/f",
                   {"http://h/f", "http://g/f"}},
        LookupCase{"GroupsCompareExactly",
                   "A,a,1,http://h/\nB,b, 1,http://g/\nC,c,1,ftp://f/\n",
                   "http://h/f",
                   {"http://h/f", "ftp://f/f"}},
        // Fewer than three commas: the missing fields are empty, so no group can match.
        LookupCase{"LineWithoutGroup", "A,http://h/\nhttp://g/\n", "http://h/f", {}},
        LookupCase{
            "LoneCarriageReturns", "A,a,3,http://h/\rB,b,3,http://g/\r", "http://h/f", {"http://h/f", "http://g/f"}},
        LookupCase{"EmptyFile", "", "http://h/f", {}}));

// A list file that cannot be read gives an empty list rather than an error.
TEST_F(GetMirrorsTest, MissingFileGivesEmptyList)
{
    EXPECT_EQ(GetMirrors("http://hosta/pub/x.zip", PathOf("no-such-file.lst")).Count(), 0);
}

// Groups keep the order in which their numbers first appear (2, 1, 3), and a repeated number joins
// the group that already exists.
TEST(MirrorGroupListsTest, AddsToFirstGroupOfThatNumberOrCreatesOneAtTheEnd)
{
    TMirrorGroupLists groups;
    for (const char* number : {"2", "1", "2", "3", "1"}) {
        auto server = std::make_unique<TMirrorServer>();
        server->UrlPrefix = number;
        groups.AddMirrorServer(std::move(server), number);
    }
    ASSERT_EQ(groups.Groups.size(), 3u);
    EXPECT_EQ(groups.Groups[0]->GroupNumber, "2");
    EXPECT_EQ(groups.Groups[0]->Servers.size(), 2u);
    EXPECT_EQ(groups.Groups[1]->GroupNumber, "1");
    EXPECT_EQ(groups.Groups[1]->Servers.size(), 2u);
    EXPECT_EQ(groups.Groups[2]->GroupNumber, "3");
}

}  // namespace

namespace {

// Reads the mirror list kept in the source data folder: one address there yields three mirrors in
// a fixed order, and an address from another group yields four.
TEST(ShippedMirrorListTest, ExampleGroupsAreUsable)
{
    const TOwnedMirrorList mirrors =
        GetMirrors("http://ftp.gnu.org/gnu/wget/wget-1.21.tar.gz", KALVO_SOURCE_DATA_DIR "/mirrors.lst");
    EXPECT_EQ(Addresses(mirrors), (std::vector<std::string>{"http://ftp.gnu.org/gnu/wget/wget-1.21.tar.gz",
                                                            "ftp://ftp.gnu.org/gnu/wget/wget-1.21.tar.gz",
                                                            "http://mirrors.kernel.org/gnu/wget/wget-1.21.tar.gz"}));
    EXPECT_EQ(GetMirrors("http://deb.debian.org/debian/pool/main/a.deb", KALVO_SOURCE_DATA_DIR "/mirrors.lst").Count(),
              4);
}

}  // namespace

namespace {

class ProgramMirrorListTest : public test::IsolatedTest {};

// Without a path, GetMirrors reads home/mirrors.lst in the program folder, and its group decides
// the result, even though the shipped list also has a matching entry.
TEST_F(ProgramMirrorListTest, ListInProgramFolderComesFirst)
{
    WriteFile("home/mirrors.lst", "A,a,1,http://ftp.gnu.org/gnu/\nB,b,1,http://local.example/gnu/\n");
    EXPECT_EQ(Addresses(GetMirrors("http://ftp.gnu.org/gnu/x.tgz")),
              (std::vector<std::string>{"http://ftp.gnu.org/gnu/x.tgz", "http://local.example/gnu/x.tgz"}));
}

// With no list in the program folder, the shipped list is used and yields its four-mirror group.
TEST_F(ProgramMirrorListTest, ShippedListIsFoundWithoutOneInProgramFolder)
{
    EXPECT_EQ(GetMirrors("http://ftp.us.debian.org/debian/dists/x").Count(), 4);
}

}  // namespace
