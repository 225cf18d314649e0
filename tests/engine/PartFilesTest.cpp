/*
 * Tests the part-file helpers: naming a part as its stem plus the decimal start byte, finding and
 * sorting a stem's parts, measuring the gapless chain they form, rounding division, splitting a
 * file into byte ranges, and rebuilding the range list from the parts on disk. The fixture writes
 * parts named "ABCDEFGH.<start>" filled with 'x' into a temporary directory, so each test depends
 * only on part start bytes and sizes. CombinedLength is checked against a table of disk states
 * that an interrupted join of parts into a final file may leave.
 */
#include "engine/PartFiles.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

using namespace kalvo;

namespace {

class PartFilesTest : public test::TempDirTest {
protected:
    std::string Stem() const { return PathOf("ABCDEFGH"); }
    // Only the size of each part matters to the functions under test, so the content is all 'x'.
    void Part(int64_t start, size_t size) const
    {
        WriteFile("ABCDEFGH." + std::to_string(start), std::string(size, 'x'));
    }
};

TEST(PartFileNameTest, DecimalStartWithoutLeadingZeros)
{
    EXPECT_EQ(PartFileName("/t/STEM", 0), "/t/STEM.0");
    EXPECT_EQ(PartFileName("/t/STEM", 2575000), "/t/STEM.2575000");
    // 5000000000 is beyond the 32-bit range, and it still prints in full.
    EXPECT_EQ(PartFileName("/t/STEM", 5000000000LL), "/t/STEM.5000000000");
}

TEST_F(PartFilesTest, FindsOnlyCanonicalNumericExtensionsInOrder)
{
    Part(5050000, 3);
    Part(0, 1);
    Part(2575000, 2);
    WriteFile("ABCDEFGH.dat", "record");
    // Rejected extensions include a leading zero ("007"), a sign ("-5"), trailing letters ("12a")
    // and text ("dat"). "ABCDEFGHI" and "OTHER" are other stems.
    WriteFile("ABCDEFGH.007", "x");
    WriteFile("ABCDEFGH.-5", "x");
    WriteFile("ABCDEFGH.12a", "x");
    WriteFile("ABCDEFGHI.100", "x");
    WriteFile("OTHER.0", "x");
    // Results come sorted by StartByte, not in the order the files were written. Size is the
    // file's length.
    const auto files = FindPartFiles(Stem());
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].StartByte, 0);
    EXPECT_EQ(files[1].StartByte, 2575000);
    EXPECT_EQ(files[2].StartByte, 5050000);
    EXPECT_EQ(files[1].FileName, Stem() + ".2575000");
    EXPECT_EQ(files[2].Size, 3);
}

TEST_F(PartFilesTest, ChainLengthFollowsTheParts)
{
    Part(0, 500);
    EXPECT_EQ(PartChainLength(Stem()), 500);
    Part(500, 500);
    // The second part starts at 0 + 500, so the chain grows to 500 + 500 = 1000.
    EXPECT_EQ(PartChainLength(Stem()), 1000);
    Part(1000, 0);  // an empty part ends the chain
    Part(1001, 10);
    // The part at 1001 is not counted, so the length stays 1000.
    EXPECT_EQ(PartChainLength(Stem()), 1000);
}

TEST_F(PartFilesTest, ChainOfNothing)
{
    EXPECT_EQ(PartChainLength(Stem()), 0);
}

TEST(DivRoundHalfEvenTest, Table)
{
    struct Case {
        int64_t num, den, expected;
    };
    // Halves round to the even neighbour: 10/4 = 2.5 gives 2, 14/4 = 3.5 gives 4, 5/2 = 2.5 gives
    // 2 and 7/2 = 3.5 gives 4. Other fractions round to the nearest: 11/4 gives 3 and 9/4 gives 2.
    for (const Case& c : {Case{9900000, 4, 2475000}, Case{10, 4, 2}, Case{14, 4, 4}, Case{11, 4, 3}, Case{9, 4, 2},
                          Case{0, 3, 0}, Case{5, 2, 2}, Case{7, 2, 4}})
        EXPECT_EQ(DivRoundHalfEven(c.num, c.den), c.expected) << c.num << "/" << c.den;
}

TEST(SplitRangesTest, TenMillionBytesAfterAHundredThousand)
{
    // After the first 100000 bytes, R = 9900000 remain and Q = 2475000. The first range starts at
    // 0 and ends at 100000 + Q - 1 = 2574999; each later range holds Q bytes, and the last ends at
    // 9999999.
    const std::vector<TByteRange> expected = {{0, 2574999}, {2575000, 5049999}, {5050000, 7524999}, {7525000, 9999999}};
    EXPECT_EQ(SplitRanges(10000000, 100000, 4), expected);
}

TEST(SplitRangesTest, LastRangeAbsorbsRounding)
{
    // R = 10, N = 4: Q = 2 (2.5 rounds to even); the last range takes 4 bytes.
    const std::vector<TByteRange> expected = {{0, 1}, {2, 3}, {4, 5}, {6, 9}};
    EXPECT_EQ(SplitRanges(10, 0, 4), expected);
    // R = 14, N = 4: Q = 4 (3.5 rounds to even); the last range takes 2.
    const std::vector<TByteRange> rounded = {{0, 3}, {4, 7}, {8, 11}, {12, 13}};
    EXPECT_EQ(SplitRanges(14, 0, 4), rounded);
}

TEST(SplitRangesTest, OnePartIsTheWholeFile)
{
    const std::vector<TByteRange> expected = {{0, 999}};
    // Asking for one range or for zero both yield a single range over the whole file.
    EXPECT_EQ(SplitRanges(1000, 10, 1), expected);
    EXPECT_EQ(SplitRanges(1000, 10, 0), expected);
}

TEST(SplitRangesTest, NeverMoreRangesThanBytesLeft)
{
    const auto ranges = SplitRanges(103, 100, 8);
    // Only 103 - 100 = 3 bytes remain, so 8 ranges shrink to 3. The first range ends at 100 + 1 -
    // 1 = 100.
    const std::vector<TByteRange> expected = {{0, 100}, {101, 101}, {102, 102}};
    EXPECT_EQ(ranges, expected);
    // With no bytes left, no range is returned.
    EXPECT_TRUE(SplitRanges(100, 100, 4).empty());
}

TEST(SplitRangesTest, SizesBeyondFourGibibytes)
{
    // 6 GiB + 3 bytes tests that the range arithmetic is 64-bit.
    const int64_t size = 6LL * 1024 * 1024 * 1024 + 3;
    const auto ranges = SplitRanges(size, 4096, 4);
    ASSERT_EQ(ranges.size(), 4u);
    const int64_t q = DivRoundHalfEven(size - 4096, 4);
    EXPECT_EQ(ranges[0].EndByte, 4096 + q - 1);
    EXPECT_EQ(ranges[2].StartByte, 4096 + 2 * q);
    EXPECT_GT(ranges[3].StartByte, int64_t(1) << 32);
    EXPECT_EQ(ranges[3].EndByte, size - 1);
    // Each range must start right after the previous one ends, leaving no gap and no overlap.
    for (size_t i = 1; i < ranges.size(); ++i)
        EXPECT_EQ(ranges[i].StartByte, ranges[i - 1].EndByte + 1);
}

TEST_F(PartFilesTest, RebuildMarksCompleteAndOpenRanges)
{
    // A part counts as complete when its size equals its range length. Here 2574999 - 0 + 1 =
    // 2575000 bytes.
    Part(0, 2575000);        // complete
    Part(2575000, 1000);     // partial
    Part(5050000, 2475000);  // complete
    Part(7525000, 10);       // partial, last
    // Each range ends one byte before the next part's start, and the last range ends at 10000000 -
    // 1.
    const auto parts = RebuildParts(Stem(), 10000000);
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0].Range, (TByteRange{0, 2574999}));
    EXPECT_TRUE(parts[0].Complete);
    EXPECT_EQ(parts[1].Range, (TByteRange{2575000, 5049999}));
    EXPECT_FALSE(parts[1].Complete);
    // A partial part's BytesDone is its file size.
    EXPECT_EQ(parts[1].BytesDone, 1000);
    EXPECT_TRUE(parts[2].Complete);
    EXPECT_EQ(parts[3].Range, (TByteRange{7525000, 9999999}));
    EXPECT_EQ(parts[3].FileName, Stem() + ".7525000");
    EXPECT_FALSE(parts[3].Complete);
}

TEST_F(PartFilesTest, RebuildWithoutTheFirstPartStillStartsAtZero)
{
    Part(500, 500);
    const auto parts = RebuildParts(Stem(), 1000);
    ASSERT_EQ(parts.size(), 2u);
    // With no ".0" file on disk, an empty range 0..499 named "<stem>.0" is put in front of the
    // part at 500.
    EXPECT_EQ(parts[0].Range, (TByteRange{0, 499}));
    EXPECT_EQ(parts[0].FileName, Stem() + ".0");
    EXPECT_EQ(parts[0].BytesDone, 0);
    EXPECT_FALSE(parts[0].Complete);
    EXPECT_TRUE(parts[1].Complete);
}

// What a combine that stopped part-way leaves: the final file of size P, the
// parts from P on, no ".0". Any other combination is not such a state. When
// the record says the join had begun, a stop at any moment counts: a final
// file that runs into the first part left (a part half appended, or appended
// and not yet deleted), or a whole final file with no part left.
TEST_F(PartFilesTest, CombinedLengthOnlyForAFinalFileThatEndsWhereTheChainGoesOn)
{
    struct Case {
        const char* name;
        // Every part written for a case holds 200 bytes. A fileSize of -1 means the size is
        // unknown.
        int64_t finalSize;  // -1: no final file
        std::vector<int64_t> parts;
        int64_t fileSize;
        int64_t expected;           // without joinBegun
        int64_t expectedJoinBegun;  // with joinBegun
    };
    // For example, part_half_appended has a final file of 700 bytes that runs into the part
    // spanning 600..799. It counts only when the join had begun, and the result is 600, the start
    // of the first part left.
    const Case cases[] = {
        {"stopped_part_way", 600, {600, 800}, 1000, 600, 600},
        {"first_part_still_there", 600, {0, 600}, 1000, 0, 0},
        {"no_final_file", -1, {600}, 1000, 0, 0},
        {"final_file_empty", 0, {600}, 1000, 0, 0},
        {"no_part_at_its_end", 500, {600}, 1000, 0, 0},
        {"final_file_whole", 1000, {600}, 1000, 0, 600},
        {"size_unknown", 600, {600}, -1, 0, 0},
        {"part_half_appended", 700, {600, 800}, 1000, 0, 600},
        {"part_appended_not_deleted", 800, {600, 800}, 1000, 0, 600},
        {"whole_and_no_part_left", 1000, {}, 1000, 0, 1000},
        {"short_and_no_part_left", 900, {}, 1000, 0, 0},
        {"longer_than_the_file", 1200, {}, 1000, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case first deletes the previous case's parts and final file.
        for (const TPartFileInfo& f : FindPartFiles(Stem()))
            std::remove(f.FileName.c_str());
        std::remove(PathOf("final").c_str());
        if (c.finalSize >= 0)
            WriteFile("final", std::string(size_t(c.finalSize), 'f'));
        for (int64_t start : c.parts)
            Part(start, 200);
        EXPECT_EQ(CombinedLength(Stem(), PathOf("final"), c.fileSize), c.expected);
        EXPECT_EQ(CombinedLength(Stem(), PathOf("final"), c.fileSize, true), c.expectedJoinBegun);
    }
    // An empty final-file name gives 0 in both modes.
    EXPECT_EQ(CombinedLength(Stem(), "", 1000), 0);
    EXPECT_EQ(CombinedLength(Stem(), "", 1000, true), 0);
}

TEST_F(PartFilesTest, ChainAndRebuildBeginWhereTheFinalFileEnds)
{
    Part(400, 100);  // left over before the final file's end: not a range
    Part(600, 200);
    Part(800, 50);
    // Counting from 600 skips the part at 400: 600 + 200 = 800, then 800 + 50 = 850.
    EXPECT_EQ(PartChainLength(Stem(), 600), 850);
    const auto parts = RebuildParts(Stem(), 1000, 600);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].Range, (TByteRange{600, 799}));
    EXPECT_EQ(parts[0].FileName, Stem() + ".600");
    EXPECT_TRUE(parts[0].Complete);
    EXPECT_EQ(parts[1].Range, (TByteRange{800, 999}));
    EXPECT_EQ(parts[1].BytesDone, 50);
    EXPECT_FALSE(parts[1].Complete);
}

TEST_F(PartFilesTest, RebuildTreatsOverlongPartsAsCompleteAndDropsPartsPastTheEnd)
{
    // This 700-byte part overlaps the part at 500. It is marked Overlong and Complete, and its
    // range is cut to 0..499.
    Part(0, 700);  // runs past the next part's start
    Part(500, 500);
    // A part starting at byte 1000 lies outside a 1000-byte file and is dropped.
    Part(1000, 5);  // begins past the end of a 1000-byte file
    const auto parts = RebuildParts(Stem(), 1000);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_TRUE(parts[0].Complete);
    EXPECT_TRUE(parts[0].Overlong);
    EXPECT_EQ(parts[0].Range.EndByte, 499);
    EXPECT_EQ(parts[1].Range, (TByteRange{500, 999}));
    EXPECT_TRUE(parts[1].Complete);
    EXPECT_FALSE(parts[1].Overlong);
}

TEST_F(PartFilesTest, AnOverlongLastPartIsNotComplete)
{
    // As the last part, an Overlong part of 1200 bytes is not Complete, and its range is cut to
    // 0..999.
    Part(0, 1200);
    const auto parts = RebuildParts(Stem(), 1000);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].Range, (TByteRange{0, 999}));
    EXPECT_TRUE(parts[0].Overlong);
    EXPECT_FALSE(parts[0].Complete);
}

TEST_F(PartFilesTest, UnknownSizeLeavesTheLastRangeOpen)
{
    Part(0, 10);
    const auto parts = RebuildParts(Stem(), -1);
    ASSERT_EQ(parts.size(), 1u);
    // With the size unknown, the last range's EndByte is -1.
    EXPECT_EQ(parts[0].Range.EndByte, -1);
    EXPECT_FALSE(parts[0].Complete);
    EXPECT_FALSE(parts[0].Overlong);
}

}  // namespace
