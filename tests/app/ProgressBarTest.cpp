/*
 * Checks how a TProgressLine becomes a bar of cells and a text line, and how a TDownloadSnapshot
 * becomes a TProgressLine. Sized fixes the name and status so that each case changes only the byte
 * counts and the connection spans. In the bar, '=' marks bytes on disk. An active span also gets a
 * '>' head. A total of zero or below gives no bar at all. FormatProgressLine with width 0 gives
 * the line without a bar; a wider width adds the bar only when it fits, and never more than the
 * width.
 */
#include "app/ProgressPrinter.h"
#include "core/Constants.h"

#include <gtest/gtest.h>

using namespace kalvo;

namespace {

// Spans defaults to empty, and with no spans the bar is filled from the first byte on.
TProgressLine Sized(int64_t done, int64_t total, std::vector<TProgressSpan> spans = {})
{
    TProgressLine line;
    line.Name = "f.bin";
    line.Status = "Downloading";
    line.Done = done;
    line.Total = total;
    line.Spans = std::move(spans);
    return line;
}

}  // namespace

TEST(ProgressBarTest, CellsShowTheBytesOnDiskAndWhereEachConnectionWrites)
{
    // Each case pairs a line and a cell count with the exact bar, and gives a description that is
    // printed when the case fails.
    struct Case {
        const char* what;
        TProgressLine line;
        int cells;
        std::string bar;
    };
    // Ten cells over 100 bytes make 10 bytes a cell. Span {0, 20, true} fills cells 0 and 1 and
    // puts its head in cell 2. Span {50, 20, true} fills cells 5 and 6 and puts its head in cell
    // 7. With five cells (20 bytes a cell), the second span starts at 50 / 20 = 2, so the bar is
    // "=>=> ". A span that reaches the end puts its head in the last cell instead of a tenth '='.
    const std::vector<Case> cases = {
        {"no connections: the bytes from the start", Sized(50, 100), 10, "=====     "},
        {"nothing yet", Sized(0, 100), 4, "    "},
        {"complete", Sized(100, 100), 8, "========"},
        {"unknown size", Sized(50, 0), 10, ""},
        {"no size from the server", Sized(50, -1), 10, ""},
        {"two connections", Sized(40, 100, {{0, 20, true}, {50, 20, true}}), 10, "==>  ==>  "},
        {"an idle connection has no head", Sized(40, 100, {{0, 20, false}, {50, 20, true}}), 10, "==   ==>  "},
        {"a finished last range keeps its head in the bar", Sized(50, 100, {{50, 50, true}}), 10, "     ====>"},
        {"narrow", Sized(40, 100, {{0, 20, true}, {50, 20, true}}), 5, "=>=> "},
    };
    // The description is streamed into the failure message, so a failure names the case that
    // broke.
    for (const Case& c : cases)
        EXPECT_EQ(c.bar, FormatProgressBar(c.line, c.cells)) << c.what;
}

TEST(ProgressBarTest, LineHoldsTheBarOnlyWhenItFitsTheWidth)
{
    InitTranslatedConstants();
    const TProgressLine line = Sized(50, 100);
    // Width 0 is the baseline line without a bar; the widths below are measured from its length.
    const std::string plain = FormatProgressLine(line, 0);
    EXPECT_EQ("f.bin  50%  50 B of 100 B  Downloading", plain);
    struct Case {
        int width;
        std::string text;
    };
    // Fourteen extra columns hold the two-space separator, the brackets and ten cells. Ninety more
    // columns still give only 50 cells. Thirteen extra columns give no bar. A width shorter than
    // the plain line cuts it off at that width.
    const std::vector<Case> cases = {
        {int(plain.size()) + 14, "f.bin  50%  50 B of 100 B  [=====     ]  Downloading"},
        {int(plain.size()) + 14 + 90,
         "f.bin  50%  50 B of 100 B  [" + std::string(25, '=') + std::string(25, ' ') + "]  Downloading"},
        {int(plain.size()) + 13, plain},
        {10, plain.substr(0, 10)},
    };
    for (const Case& c : cases) {
        const std::string text = FormatProgressLine(line, c.width);
        EXPECT_EQ(c.text, text) << "width " << c.width;
        EXPECT_LE(text.size(), size_t(c.width));
    }
    // A total of 0 yields the same text at any width, because there is no fraction to draw.
    TProgressLine unsized = Sized(50, 0);
    EXPECT_EQ(FormatProgressLine(unsized, 0), FormatProgressLine(unsized, 200)) << "no bar without a size";
}

TEST(ProgressBarTest, LineOfASnapshot)
{
    TDownloadSnapshot snapshot;
    snapshot.State = TDownloadState::Downloading;
    snapshot.StatusText = "Downloading";
    snapshot.BytesDone = 300;
    snapshot.Size = 1000;
    snapshot.RateText = "1.5";
    snapshot.TimeLeftText = "00:00:02";
    // Each connection entry gives a start, an end, done bytes, a status, a host and an active
    // flag. Only the first entry is active.
    snapshot.Connections = {{0, 499, 200, "Downloading", "a.example", true},
                            {500, 999, 100, "Connecting", "b.example", false}};
    const TProgressLine line = ProgressLineOf("f.bin", snapshot);
    EXPECT_EQ("f.bin", line.Name);
    EXPECT_EQ(300, line.Done);
    EXPECT_EQ(1000, line.Total);
    // Only active connections are counted, so two entries with one active give 1, while Spans
    // keeps both.
    EXPECT_EQ(1, line.Connections);
    EXPECT_TRUE(line.Running);
    ASSERT_EQ(2u, line.Spans.size());
    EXPECT_EQ(500, line.Spans[1].Start);
    EXPECT_EQ(100, line.Spans[1].Done);
    EXPECT_FALSE(line.Spans[1].Active);

    // A failed state is not running, and a pending retry appends its countdown in seconds to the
    // status text.
    snapshot.State = TDownloadState::Failed;
    snapshot.StatusText = "Timeout";
    snapshot.RetryPending = true;
    snapshot.RetryCountdown = 7;
    const TProgressLine failed = ProgressLineOf("f.bin", snapshot);
    EXPECT_EQ("Timeout (retry in 7 s)", failed.Status);
    EXPECT_FALSE(failed.Running);
}
