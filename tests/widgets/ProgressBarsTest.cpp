// The two progress bars of a running download's Status cell: the whole
// file above, one segment per connection below.
#include "widgets/ProgressBars.h"
#include "widgets/ListPalette.h"

#include <gtest/gtest.h>

#include <numeric>

namespace kalvo {
namespace {

TConnectionSnapshot Range(int64_t start, int64_t end, int64_t done)
{
    TConnectionSnapshot range;
    range.StartByte = start;
    range.EndByte = end;
    range.BytesDone = done;
    return range;
}

const QRect kCell(40, 100, 106, 22);  // inner bar width 100, from x = 43 to 143
constexpr int kInnerLeft = 43, kInnerRight = 143;

TEST(ProgressBarsTest, SegmentsShareTheBarByRangeSizeAndEndAtItsInnerEdge)
{
    const std::vector<std::vector<TConnectionSnapshot>> splits = {
        {Range(0, 332, 10), Range(333, 665, 20), Range(666, 999, 30)},
        {Range(0, 499, 0), Range(500, 999, 0)},
        {Range(0, 99, 0), Range(100, 899, 0), Range(900, 949, 0), Range(950, 999, 0)},
        {Range(0, 999, 500)},
    };
    for (const auto& ranges : splits) {
        const TProgressBarShapes shapes = ProgressBarShapes(kCell, 0, 1000, ranges);
        ASSERT_EQ(shapes.Segments.size(), ranges.size());
        int x = kInnerLeft;
        for (const QRect& segment : shapes.Segments) {
            EXPECT_EQ(segment.left(), x) << "segments follow each other without gaps";
            x += segment.width();
        }
        EXPECT_EQ(x, kInnerRight) << ranges.size() << " ranges";
    }
    // Each segment is its range's share of the cell's width less 4, rounded.
    const TProgressBarShapes thirds = ProgressBarShapes(kCell, 0, 1000, splits[0]);
    EXPECT_EQ(thirds.Segments[0].width(), 34);  // 333/1000 * 102 = 33.97
    EXPECT_EQ(thirds.Segments[1].width(), 34);
    EXPECT_EQ(thirds.Segments[2].width(), 32);  // the rest
}

TEST(ProgressBarsTest, OnlyTheLastSegmentIsFilledToItsEndWhenAlmostDone)
{
    // Two halves 99.5% done: the first is filled by rounding only, the last
    // to its end so no one-pixel gap remains at the bar's right edge.
    const std::vector<TConnectionSnapshot> ranges = {Range(0, 9999, 9950), Range(10000, 19999, 9950)};
    const QRect wide(0, 0, 406, 22);  // inner width 400
    const TProgressBarShapes shapes = ProgressBarShapes(wide, 19900, 20000, ranges);
    ASSERT_EQ(shapes.SegmentFills.size(), 2u);
    EXPECT_EQ(shapes.Segments[0].width(), 201);
    EXPECT_EQ(shapes.SegmentFills[0].width(), 200);  // 0.995 * 201 = 199.995, not the whole 201
    EXPECT_EQ(shapes.SegmentFills[1].width(), shapes.Segments[1].width());
    EXPECT_EQ(shapes.UpperFill.width(), 398);  // 19900 / 20000 * 400
    // Half done: half filled, in the lower bar's rows.
    const TProgressBarShapes half = ProgressBarShapes(kCell, 500, 1000, {Range(0, 999, 500)});
    EXPECT_EQ(half.SegmentFills[0].width(), 50);
    EXPECT_EQ(half.UpperFill.width(), 50);
    EXPECT_GT(half.SegmentFills[0].top(), half.UpperFill.bottom());
}

TEST(ProgressBarsTest, UnknownSizeOrUnknownRangeEndsDrawNothingFilled)
{
    const TProgressBarShapes unknown = ProgressBarShapes(kCell, 500, 0, {Range(0, 999, 500)});
    EXPECT_TRUE(unknown.UpperFill.isEmpty());
    EXPECT_TRUE(unknown.Segments.empty());
    EXPECT_FALSE(unknown.UpperFrame.isEmpty()) << "the empty bars are still drawn";
    // A range whose end is not known yet, and more bytes than the file holds.
    const TProgressBarShapes odd = ProgressBarShapes(kCell, 5000, 1000, {Range(0, 0, 300), Range(0, 999, 4000)});
    EXPECT_EQ(odd.SegmentFills[0].width(), 0);
    EXPECT_EQ(odd.SegmentFills[1].width(), odd.Segments[1].width());
    EXPECT_EQ(odd.UpperFill.width(), kInnerRight - kInnerLeft);
}

TEST(ListPaletteTest, StoredColoursAreBlueGreenRedOrTheDesktopsOwn)
{
    QPalette desktop;
    desktop.setColor(QPalette::Base, QColor(1, 2, 3));
    desktop.setColor(QPalette::PlaceholderText, QColor(4, 5, 6));
    const struct {
        Color stored;
        QColor shown;
    } cases[] = {
        {0x000000FF, QColor(255, 0, 0)},     {0x00FF0000, QColor(0, 0, 255)}, {0x00008000, QColor(0, 128, 0)},
        {0x00F0FBFF, QColor(255, 251, 240)}, {0x80000005, QColor(1, 2, 3)},   {0x80000011, QColor(4, 5, 6)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToQColor(c.stored, desktop), c.shown) << std::hex << c.stored;
}

}  // namespace
}  // namespace kalvo
