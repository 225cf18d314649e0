// The pictures of a download's tray icon: the small gauge (a framed box in
// the colour of the download's state with a green bar rising from the
// bottom) and the information window's picture (the file's name, a bar for
// the whole file and one for its connections, rate and time left).
#pragma once

#include "manager/DownloadSnapshot.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <string>

class QPainter;

namespace kalvo {

class TListPalette;

// The fill of the gauge's box.
enum class TGaugeFill {
    Downloading,  // yellow
    Error,        // red: the last attempt failed
    Idle,         // the button face: any other state
};

// The fill for a download's status text.
TGaugeFill GaugeFillOf(const std::string& status);

// The gauge of `received` of `fileSize` bytes in a picture of `size`. The box
// fills the picture but its first row and column, which stay transparent; a
// size of 0 or less (not known) draws an empty gauge.
QImage TrayGauge(const QSize& size, TGaugeFill fill, int64_t received, int64_t fileSize, const QColor& buttonFace);

// The texts of the information window, already translated.
struct TTrayInfoTexts {
    QString Name;      // the file name
    QString Rate;      // "Transfer Rate: 12.5 kB/s"
    QString TimeLeft;  // "Time Left: 00:01:10"
};

// Paints the information window's picture over `width` × `height`.
void PaintTrayInfo(QPainter& painter, int width, int height, const TTrayInfoTexts& texts,
                   const TDownloadSnapshot& snapshot, const TListPalette& palette);

}  // namespace kalvo
