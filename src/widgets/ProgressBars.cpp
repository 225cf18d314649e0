/*
 * Lays out and paints a download's two progress bars in a list cell. ProgressBarShapes turns a
 * cell, the bytes received, the file size and the connections' ranges into rectangles without
 * touching a painter. PaintProgressBars fills those rectangles in palette colours. The upper fill
 * scales the received bytes to the bar's inner width, and the lower bar is cut left to right into
 * one segment per connection.
 */
#include "widgets/ProgressBars.h"

#include "core/Constants.h"
#include "widgets/ListPalette.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kalvo {

namespace {

constexpr int kFrameInset = 1;  // frame inside the cell
constexpr int kBarInset = 3;    // bar inside the cell (2 pixels inside the frame)

// Rounded to the nearest whole pixel, halves to even.
int Pixels(double value)
{
    return int(std::nearbyint(value));
}

// Bytes of a range; a range whose end is not known yet counts as empty.
double RangeLength(const TConnectionSnapshot& range)
{
    // EndByte is inclusive, hence the +1: StartByte 0 and EndByte 99 give 100 bytes.
    return range.EndByte > range.StartByte ? double(range.EndByte - range.StartByte + 1) : 0.0;
}

// The pixels of a segment `width` wide that the range's done bytes cover: 250 of 1000 bytes over
// 40 pixels gives 10. The clamp keeps a BytesDone past the range's length inside the segment.
int FilledPart(const TConnectionSnapshot& range, int width)
{
    const double length = RangeLength(range);
    if (length <= 0)
        return 0;
    return std::clamp(Pixels(double(range.BytesDone) / length * width), 0, width);
}

}  // namespace

TProgressBarShapes ProgressBarShapes(const QRect& cell, int64_t received, int64_t size,
                                     const std::vector<TConnectionSnapshot>& connections)
{
    TProgressBarShapes shapes;
    const int left = cell.left(), right = cell.left() + cell.width();
    const int top = cell.top(), bottom = cell.top() + cell.height(), middle = top + cell.height() / 2;
    // For a cell at x 0 that is 100 wide and 46 high, both frames span x 1..98, the upper one y
    // 1..21 and the lower one y 24..44.
    shapes.UpperFrame = QRect(QPoint(left + kFrameInset, top + kFrameInset), QPoint(right - 2, middle - 2));
    shapes.LowerFrame = QRect(QPoint(left + kFrameInset, middle + kFrameInset), QPoint(right - 2, bottom - 2));
    // The bars sit 3 pixels in from the cell: for that cell x 3..96 (innerWidth 94), and 17 pixels
    // high in each half.
    const int innerLeft = left + kBarInset, innerRight = right - kBarInset;
    const int innerWidth = std::max(0, innerRight - innerLeft);
    const int upperTop = top + kBarInset, upperHeight = std::max(0, middle - kBarInset - upperTop);
    const int lowerTop = middle + kBarInset, lowerHeight = std::max(0, bottom - kBarInset - lowerTop);
    // When the size is unknown, only the frames are set, the fills stay empty and no segments are
    // made.
    if (size <= 0)
        return shapes;

    // Example: 5 MiB of 10 MiB over 94 pixels fills 47.
    const int done = std::clamp(Pixels(double(received) * innerWidth / double(size)), 0, innerWidth);
    shapes.UpperFill = QRect(innerLeft, upperTop, done, upperHeight);

    int x = innerLeft;
    for (size_t i = 0; i < connections.size(); ++i) {
        const TConnectionSnapshot& range = connections[i];
        const bool last = i + 1 == connections.size();
        // Segments other than the last are scaled by cell.width() - 4. The last takes everything
        // left up to innerRight, so the segments end there whatever the earlier rounding.
        int width = last ? innerRight - x : Pixels(RangeLength(range) / double(size) * (cell.width() - 4));
        // Clamping to what remains keeps an early segment from running past innerRight, and any
        // segment after that point gets width 0.
        width = std::clamp(width, 0, std::max(0, innerRight - x));
        int filled = FilledPart(range, width);
        // A last segment 200 pixels wide with 199 filled becomes fully filled. Up to 100 pixels
        // the rule changes nothing, since only a full fill exceeds 99% of the width.
        if (last && filled > 0.99 * width)
            filled = width;
        // Segments and SegmentFills grow together, so index i of each belongs to connections[i].
        shapes.Segments.push_back(QRect(x, lowerTop, width, lowerHeight));
        shapes.SegmentFills.push_back(QRect(x, lowerTop, filled, lowerHeight));
        x += width;
    }
    return shapes;
}

void PaintProgressBars(QPainter& painter, const QRect& cell, const TDownloadSnapshot& snapshot,
                       const TListPalette& palette)
{
    // A negative Size is passed as 0, which takes the unknown-size path.
    const TProgressBarShapes shapes =
        ProgressBarShapes(cell, snapshot.BytesDone, std::max<int64_t>(0, snapshot.Size), snapshot.Connections);
    painter.setPen(Qt::black);
    // The frames are filled white before the fills are painted, so the coloured parts land on top
    // of the white.
    for (const QRect& frame : {shapes.UpperFrame, shapes.LowerFrame}) {
        painter.fillRect(frame, Qt::white);
        painter.drawRect(frame);
    }
    painter.fillRect(shapes.UpperFill, palette.Of(ImageDone));
    for (const QRect& fill : shapes.SegmentFills)
        painter.fillRect(fill, palette.Of(ImageDownloading));
}

}  // namespace kalvo
