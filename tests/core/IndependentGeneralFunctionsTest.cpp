/*
 * Table tests for standalone helpers: time strings in both directions, locale-aware byte sizes,
 * random alphanumeric strings, zero padding, replacing encoded spaces, recognising part-file
 * names, splitting a buffer into lines, wildcard masks, and cleaning file names a server suggests.
 */
#include "core/IndependentGeneralFunctions.h"
#include "core/Constants.h"

#include <QLocale>
#include <gtest/gtest.h>
#include <set>

using namespace kalvo;

// Hours neither wrap at 24 nor stop at two digits. For 2147483647, that is 596523 hours
// (2147482800 seconds), leaving 847 seconds, which is 14:07. Any negative input gives the error
// text instead.
TEST(SecondsToTimeStringTest, Table)
{
    const std::pair<int64_t, std::string> cases[] = {
        {0, "00:00:00"},
        {59, "00:00:59"},
        {60, "00:01:00"},
        {3599, "00:59:59"},
        {3600, "01:00:00"},
        {3725, "01:02:05"},
        {86399, "23:59:59"},
        {360000, "100:00:00"},
        {2147483647, "596523:14:07"},
        {-1, "Number out of range"},
        {-3600, "Number out of range"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(SecondsToTimeString(seconds), text) << seconds;
}

// Minutes and seconds must be exactly two digits, and hours must be digits without a sign. Any
// malformed text or result above the int32 range gives 0, the same as "00:00:00". "596523:14:08"
// is one second past the 32-bit maximum.
TEST(TimeStringToSecondsTest, Table)
{
    const std::pair<std::string, int32_t> cases[] = {
        {"00:00:00", 0},
        {"00:00:59", 59},
        {"01:02:05", 3725},
        {"23:59:59", 86399},
        {"100:00:00", 360000},  // three-digit hours as written by SecondsToTimeString
        {"596523:14:07", 2147483647},
        {"01:02:05 left", 3725},  // text after the seconds is not read
        {"N/A", 0},
        {"", 0},
        {" ", 0},
        {"01:02", 0},
        {"01:02:5", 0},
        {"01:0x:05", 0},
        {"ab:02:05", 0},
        {"01:02:-5", 0},
        {"01:+2:05", 0},
        {"-1:02:05", 0},
        {"596523:14:08", 0},  // beyond 32 bits
        {"99999999999:00:00", 0},
        {"Number out of range", 0},
    };
    for (const auto& [text, seconds] : cases)
        EXPECT_EQ(TimeStringToSeconds(text), seconds) << '"' << text << '"';
}

// Includes values whose hours need three or more digits, which the parser must accept.
TEST(TimeStringToSecondsTest, ReadsBackWhatSecondsToTimeStringWrites)
{
    for (int64_t seconds : {0LL, 1LL, 61LL, 3661LL, 359999LL, 360001LL, 123456789LL})
        EXPECT_EQ(TimeStringToSeconds(SecondsToTimeString(seconds)), seconds);
}

// The C locale makes the decimal separator '.' for the table. SetUp and TearDown both reset the
// constants, so "Unknown" is English.
class BytesToPresentableStringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = QLocale();
        QLocale::setDefault(QLocale::c());
        InitTranslatedConstants();
    }
    void TearDown() override
    {
        QLocale::setDefault(saved_);
        InitTranslatedConstants();
    }
    QLocale saved_;
};

// Units switch only above 1024 of the smaller unit. Kilobytes round to whole numbers with halves
// to even: 1536 gives 1.5, which rounds to 2, and 2560 gives 2.5, which also rounds to 2.
// Megabytes and gigabytes keep two decimals. Values above 32 bits must not overflow.
TEST_F(BytesToPresentableStringTest, Table)
{
    const std::pair<int64_t, std::string> cases[] = {
        {-1, "Unknown"},
        {0, "0 B"},
        {1, "1 B"},
        {1024, "1024 B"},  // the comparisons are strict
        {1025, "1 kB"},
        {1536, "2 kB"},  // halves go to the even neighbour
        {2560, "2 kB"},
        {3584, "4 kB"},
        {1535, "1 kB"},
        {1537, "2 kB"},
        {1048576, "1024 kB"},
        {1048577, "1.00 MB"},
        {1572864, "1.50 MB"},
        {1073741824, "1024.00 MB"},
        {1073741825, "1.00 GB"},
        {2147483647, "2.00 GB"},
        {2147483648LL, "2.00 GB"},  // beyond 2 GiB
        {3221225472LL, "3.00 GB"},
        {4294967296LL, "4.00 GB"},  // beyond 4 GiB
        {5368709120LL + 536870912LL, "5.50 GB"},
        {1099511627776LL, "1024.00 GB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(BytesToPresentableString(bytes), text) << bytes;
}

// The German locale swaps in a comma, and 2048 stays without a thousands separator.
TEST_F(BytesToPresentableStringTest, UsesTheLocaleDecimalSeparatorAndNoGrouping)
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(BytesToPresentableString(1572864), "1,50 MB");
    EXPECT_EQ(BytesToPresentableString(1099511627776LL * 2), "2048,00 GB");
}

TEST_F(BytesToPresentableStringTest, UnknownIsTranslated)
{
    InitTranslatedConstants([](const std::string& s) { return s == "Unknown" ? "Unbekannt" : s; });
    EXPECT_EQ(BytesToPresentableString(-1), "Unbekannt");
}

// The check covers 35 symbols, 0 to 9 and A to Y. With A to G counted twice, there are 42 weights,
// so 20000 characters give about 476 for each single letter. The 700 bound separates the doubled
// letters from the rest.
TEST(GenerateRandomAlphaNumsTest, UsesTheAlphabetAndTheRequestedLength)
{
    EXPECT_EQ(GenerateRandomAlphaNums(0), "");
    const std::string text = GenerateRandomAlphaNums(20000);
    ASSERT_EQ(text.size(), 20000u);
    std::map<char, int> counts;
    for (char c : text) {
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Y')) << c;
        ++counts[c];
    }
    // All 35 characters occur; "A"-"G" about twice as often as "H"-"Y" (expected 952 vs 476).
    EXPECT_EQ(counts.size(), 35u);
    EXPECT_GT(counts['A'], 700);
    EXPECT_LT(counts['H'], 700);
    EXPECT_GT(counts['H'], 250);
}

// A thousand 8-character results, all distinct, show the generator is not restarted at the same
// seed on each call.
TEST(GenerateRandomAlphaNumsTest, EveryCallGivesANewSequence)
{
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i)
        seen.insert(GenerateRandomAlphaNums(8));
    EXPECT_EQ(seen.size(), 1000u);
}

// A width no larger than the digit count, including zero or negative, leaves the number as it is.
TEST(ZeroPadTest, Table)
{
    struct Case {
        int64_t number;
        int width;
        std::string text;
    };
    const Case cases[] = {
        {5, 2, "05"},      {12, 2, "12"}, {123, 2, "123"}, {0, 4, "0000"},
        {2003, 4, "2003"}, {7, 0, "7"},   {7, -3, "7"},    {42, 6, "000042"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZeroPad(c.number, c.width), c.text) << c.number << " " << c.width;
}

// Only "%20" is replaced. "%25", incomplete escapes and other codes stay as written.
TEST(ReplaceEncodedSpacesTest, Table)
{
    const std::pair<std::string, std::string> cases[] = {
        {"my%20file.zip", "my file.zip"},
        {"%20%20", "  "},
        {"a%2520b", "a%2520b"},  // no other decoding, not even of "%25"
        {"%2", "%2"},
        {"a%41b", "a%41b"},
        {"", ""},
        {"%20", " "},
    };
    for (const auto& [text, result] : cases)
        EXPECT_EQ(ReplaceEncodedSpaces(text), result) << text;
}

// Only the part after the first dot is tested; it must be empty or all digits. A name without a
// dot is tested whole. A sign makes the name fail, but size does not, so 2147483648 still passes.
TEST(IsPartFileNameTest, Table)
{
    const std::pair<std::string, bool> cases[] = {
        {"3KD8F2AB.12", true},   {"3KD8F2AB.0", true},       {"3KD8F2AB.2147483648", true},
        {"3KD8F2AB.", true},                                  // nothing after the dot
        {"3KD8F2AB.dat", false}, {"3KD8F2AB.12.dat", false},  // everything after the first dot counts
        {"3KD8F2AB.1a", false},  {"3KD8F2AB", false},         // no dot: the whole name is tested
        {"12345", true},         {"3KD8F2AB.-1", false},
    };
    for (const auto& [name, result] : cases)
        EXPECT_EQ(IsPartFileName(name), result) << name;
}

// CR, LF and CR LF each end a line. "\n\r\n" is an LF and then a CR LF, so it gives one empty
// line. The last byte of the buffer is never read, which is why "one\ntwo" ends in "tw" and "\n"
// alone gives nothing.
TEST(LoadMemoFromMemoryStreamTest, Table)
{
    using Lines = std::vector<std::string>;
    const std::pair<std::string, Lines> cases[] = {
        {"one\ntwo\n", {"one", "two"}},
        {"one\r\ntwo\r\n", {"one", "two"}},
        {"one\rtwo\r", {"one", "two"}},
        {"one\n\ntwo\n", {"one", "", "two"}},
        {"one\n\r\ntwo\n", {"one", "", "two"}},  // LF, then CR LF
        {"one\r\rtwo\n", {"one", "", "two"}},
        {"one\ntwo", {"one", "tw"}},  // the final byte never belongs to a line
        {"x", {}},
        {"", {}},
        {"\n", {}},
        {"\nx", {""}},
        {"ab", {"a"}},
        {"a\r\n", {"a"}},
    };
    for (const auto& [buffer, expected] : cases) {
        Lines lines;
        LoadMemoFromMemoryStream(lines, buffer);
        EXPECT_EQ(lines, expected) << testing::PrintToString(buffer);
    }
}

// New lines are appended after what the list already holds. NUL and tab bytes are kept inside the
// line.
TEST(LoadMemoFromMemoryStreamTest, AppendsToTheListAndKeepsOtherBytes)
{
    std::vector<std::string> lines = {"kept"};
    LoadMemoFromMemoryStream(lines, std::string_view("a\0b\tc\n", 6));
    EXPECT_EQ(lines, (std::vector<std::string>{"kept", std::string("a\0b\tc", 5)}));
}

// Matching ignores case. '*' matches any run, including none, and '?' matches exactly one
// character. Brackets take ranges, and '!' negates them. A backslash is an ordinary character, and
// an unclosed '[' matches nothing.
TEST(MatchesMaskTest, Table)
{
    struct Case {
        std::string text, mask;
        bool matches;
    };
    const Case cases[] = {
        {"zip", "zip", true},     {"ZIP", "zip", true},     {"zip", "ZIP", true},   {"zipx", "zip", false},
        {"r01", "r0*", true},     {"R0", "r0*", true},      {"r1", "r0*", false},   {"mp3", "mp?", true},
        {"mp", "mp?", false},     {"mp34", "mp?", false},   {"a1", "a[0-9]", true}, {"ab", "a[0-9]", false},
        {"A5", "a[!a-z]", true},  {"ab", "a[!a-z]", false}, {"Ab", "a[b]", true},   {"a\\b", "a\\b", true},
        {"tar.gz", "*.gz", true}, {"", "*", true},          {"x", "[", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchesMask(c.text, c.mask), c.matches) << c.text << " ~ " << c.mask;
}

// A name a server suggests never leaves the download folder, hides itself or
// carries bytes a terminal or file manager would act on.
TEST(ServerFileNameTest, MakesSuggestedNamesSafe)
{
    // 300 letters plus ".tar.gz" come out as 197 letters plus ".gz", 200 bytes in total. Only the
    // last extension survives the cut.
    const std::string longStem(300, 'a');
    const struct {
        std::string suggested, safe;
    } cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../etc/passwd", "passwd"},
        {"..\\..\\windows\\evil.exe", "evil.exe"},
        {"/absolute/path/file.iso", "file.iso"},
        {"..", ""},
        {"dir/..", ""},
        {".bashrc", "bashrc"},
        {"...hidden", "hidden"},
        {"  spaced name.txt  ", "spaced name.txt"},
        {"bell\x07"
         "and\x1b[31mred\x7f.txt",
         "belland[31mred.txt"},
        {"line\r\nbreak.txt", "linebreak.txt"},
        {"Grüße – 日本.zip", "Grüße – 日本.zip"},
        {"bad\xff\xfe"
         "utf8.bin",
         "badutf8.bin"},
        {"", ""},
        {"/", ""},
        {longStem + ".tar.gz", std::string(197, 'a') + ".gz"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServerFileName(c.suggested), c.safe) << c.suggested;
    // Bytes 0xc3 not followed by a continuation byte are invalid UTF-8; the result must still stay
    // within 200 bytes.
    EXPECT_LE(ServerFileName(std::string(150, 'x') + std::string(100, '\xc3') + ".z").size(), 200u);
}
