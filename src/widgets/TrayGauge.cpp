/*
 * Draws a download's tray pictures. GaugeFillOf maps a status text to one of three box colours.
 * TrayGauge paints a small framed box with a green bar whose height is the share received.
 * PaintTrayInfo draws the information window: the elided file name, the two bars laid out and
 * painted by PaintProgressBars, then the rate and the time left.
 */
#include "widgets/TrayGauge.h"

#include "core/Constants.h"
#include "widgets/ListPalette.h"
#include "widgets/ProgressBars.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kalvo {

namespace {

const QColor kGaugeGreen(0x00, 0x80, 0x00);
const QColor kNavy(0x00, 0x00, 0x80);
// Pixels between the information window's edges and its text and bars.
constexpr int kMargin = 12;

}  // namespace

TGaugeFill GaugeFillOf(const std::string& status)
{
    // The comparisons are exact: a status that matches none of these seven texts is Idle.
    if (status == StatusDownloading)
        return TGaugeFill::Downloading;
    for (const std::string* error : {&StatusCouldntLogin, &StatusLostConnection, &StatusCouldntConnect,
                                     &StatusFilesizeMismatch, &StatusFileNotFound, &StatusTimeout})
        if (status == *error)
            return TGaugeFill::Error;
    return TGaugeFill::Idle;
}

QImage TrayGauge(const QSize& size, TGaugeFill fill, int64_t received, int64_t fileSize, const QColor& buttonFace)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    const int width = size.width(), height = size.height();
    // Below 3 pixels there is no room for a border and a bar, so the picture stays fully
    // transparent.
    if (width < 3 || height < 3)
        return image;
    QPainter painter(&image);
    const QColor boxColor = fill == TGaugeFill::Downloading ? QColor(Qt::yellow)
                            : fill == TGaugeFill::Error     ? QColor(Qt::red)
                                                            : buttonFace;
    // The box from (1, 1) to the far corner, its border black.
    const QRect box(QPoint(1, 1), QPoint(width - 1, height - 1));
    painter.fillRect(box, boxColor);
    painter.setPen(Qt::black);
    // A stroked QRect covers one pixel more than its size, so the shrunk rect puts the border on
    // the box's own edge: for 16×16, rows and columns 1 and 15.
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    // The bar inside the border, as high as the share received.
    if (fileSize > 0) {
        // The rows between the borders: 13 for a height of 16, rows 2 to 14.
        const int inner = height - 3;
        const double share = std::clamp(double(received) / double(fileSize), 0.0, 1.0);
        // Example: 5 of 10 MiB at height 16 gives 0.5 × 13 = 6.5, which rounds away from zero to
        // 7, a bar on rows 8 to 14. The clamp keeps a negative or oversized received inside the
        // border.
        const int bar = int(std::lround(share * inner));
        if (bar > 0)
            painter.fillRect(QRect(2, height - 1 - bar, width - 3, bar), kGaugeGreen);
    }
    return image;
}

void PaintTrayInfo(QPainter& painter, int width, int height, const TTrayInfoTexts& texts,
                   const TDownloadSnapshot& snapshot, const TListPalette& palette)
{
    painter.fillRect(QRect(0, 0, width, height), Qt::white);
    painter.setPen(Qt::black);
    // Two nested borders, the outer one on the edge pixels and the inner one a pixel inside it.
    painter.drawRect(0, 0, width - 1, height - 1);
    painter.drawRect(1, 1, width - 3, height - 3);
    const int textWidth = width - 2 * kMargin;

    QFont bold = painter.font();
    bold.setBold(true);
    painter.setFont(bold);
    painter.setPen(kNavy);
    const QFontMetrics boldMetrics(bold);
    const QRect nameLine(kMargin, kMargin - 4, textWidth, boldMetrics.height());
    // Eliding in the middle keeps both the start and the end of the name visible.
    painter.drawText(nameLine, Qt::AlignLeft | Qt::AlignVCenter,
                     boldMetrics.elidedText(texts.Name, Qt::ElideMiddle, textWidth));

    // The bars are one pixel wider than the text on each side and 46 high, which ProgressBarShapes
    // splits into two 23-pixel halves.
    const QRect bars(kMargin - 1, nameLine.bottom() + 6, textWidth + 2, 46);
    PaintProgressBars(painter, bars, snapshot, palette);

    // The painter's font is still bold here, so bold is switched off on a copy of it.
    QFont regular = painter.font();
    regular.setBold(false);
    painter.setFont(regular);
    painter.setPen(Qt::black);
    const QFontMetrics metrics(regular);
    int y = bars.bottom() + 10;
    for (const QString& line : {texts.Rate, texts.TimeLeft}) {
        painter.drawText(QRect(kMargin, y, textWidth, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(line, Qt::ElideRight, textWidth));
        // Each line sits 4 pixels below the one before it. The painter is left with the regular
        // font and a black pen.
        y += metrics.height() + 4;
    }
}

}  // namespace kalvo
