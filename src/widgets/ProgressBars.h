// Where the two progress bars of a running download's Status cell go: the
// upper bar shows the whole file, the lower one a segment per connection in
// slot order, each as wide as its range's share of the file and filled as far
// as that range is done. Pure geometry, so it is checked without painting.
#pragma once

#include "manager/DownloadSnapshot.h"

#include <QRect>

class QPainter;

#include <cstdint>
#include <vector>

namespace kalvo {

struct TProgressBarShapes {
    QRect UpperFrame;                 // the whole-file bar's border
    QRect UpperFill;                  // its done part (empty when nothing is done)
    QRect LowerFrame;                 // the connections' bar's border
    std::vector<QRect> Segments;      // each connection's share of the lower bar
    std::vector<QRect> SegmentFills;  // the done part of each segment
};

// The shapes in `cell` for a file of `size` bytes (0: not known, both bars
// stay empty) of which `received` have arrived, over `connections`. The
// segments end exactly at the bar's inner right edge; only the last one is
// filled to its end once it is 99% done, so rounding leaves no gap there.
TProgressBarShapes ProgressBarShapes(const QRect& cell, int64_t received, int64_t size,
                                     const std::vector<TConnectionSnapshot>& connections);

class TListPalette;

// Paints the two bars of `snapshot` in `cell`: white frames with a black
// border, the whole file in the Done colour, the connections in the
// Downloading colour.
void PaintProgressBars(QPainter& painter, const QRect& cell, const TDownloadSnapshot& snapshot,
                       const TListPalette& palette);

}  // namespace kalvo
