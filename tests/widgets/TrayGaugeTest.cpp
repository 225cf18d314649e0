// The tray icon's gauge for a table of states and amounts (a size of 0 or
// none draws an empty gauge), and which status gives which fill.
#include "widgets/TrayGauge.h"

#include "core/Constants.h"

#include <gtest/gtest.h>

namespace kalvo {
namespace {

const QSize kSize(22, 22);
const QColor kFace(0xd4, 0xd0, 0xc8);
const QColor kGreen(0x00, 0x80, 0x00);

// Green pixels in the gauge's middle column.
int GreenHeight(const QImage& image)
{
    int green = 0;
    for (int y = 0; y < image.height(); ++y)
        green += image.pixelColor(image.width() / 2, y) == kGreen;
    return green;
}

TEST(TrayGaugeTest, BoxColourAndBarFollowStateAndAmount)
{
    const int inner = kSize.height() - 3;  // 19 rows inside the border
    const struct {
        TGaugeFill fill;
        int64_t received, size;
        QColor box;
        int bar;
    } cases[] = {
        {TGaugeFill::Downloading, 0, 1000, Qt::yellow, 0},
        {TGaugeFill::Downloading, 500, 1000, Qt::yellow, 10},  // 9.5 rows, rounded
        {TGaugeFill::Error, 250, 1000, Qt::red, 5},            // 4.75 rows
        {TGaugeFill::Idle, 999, 1000, kFace, inner},
        {TGaugeFill::Idle, 1000, 1000, kFace, inner},
        {TGaugeFill::Downloading, 5000, 1000, Qt::yellow, inner},  // more than the size: full, not beyond
        {TGaugeFill::Downloading, 3000000000, 6000000000, Qt::yellow, 10},
        {TGaugeFill::Downloading, 700, 0, Qt::yellow, 0},  // size not known yet: empty
        {TGaugeFill::Error, 700, -1, Qt::red, 0},          // the server gives none: empty
    };
    for (const auto& c : cases) {
        const QImage gauge = TrayGauge(kSize, c.fill, c.received, c.size, kFace);
        const std::string name = std::to_string(c.received) + " of " + std::to_string(c.size);
        ASSERT_EQ(kSize, gauge.size());
        EXPECT_EQ(0, gauge.pixelColor(0, 0).alpha()) << name << ": outside the frame is transparent";
        EXPECT_EQ(0, gauge.pixelColor(kSize.width() / 2, 0).alpha()) << name;
        EXPECT_EQ(QColor(Qt::black), gauge.pixelColor(1, 1)) << name;
        EXPECT_EQ(QColor(Qt::black), gauge.pixelColor(kSize.width() - 1, kSize.height() - 1)) << name;
        // The first row inside the border shows the box until the bar reaches it.
        EXPECT_EQ(c.bar < inner ? c.box : kGreen, gauge.pixelColor(kSize.width() / 2, 2)) << name;
        EXPECT_EQ(c.bar, GreenHeight(gauge)) << name;
        const QColor bottom = gauge.pixelColor(kSize.width() / 2, kSize.height() - 2);
        EXPECT_EQ(c.bar > 0 ? kGreen : c.box, bottom) << name;
    }
    // A picture too small for a frame stays empty.
    EXPECT_EQ(0, TrayGauge(QSize(2, 2), TGaugeFill::Idle, 1, 2, kFace).pixelColor(1, 1).alpha());
}

TEST(TrayGaugeTest, FillOfEachStatus)
{
    InitTranslatedConstants();
    const struct {
        const std::string& status;
        TGaugeFill fill;
    } cases[] = {
        {StatusDownloading, TGaugeFill::Downloading},
        {StatusCouldntLogin, TGaugeFill::Error},
        {StatusLostConnection, TGaugeFill::Error},
        {StatusCouldntConnect, TGaugeFill::Error},
        {StatusFilesizeMismatch, TGaugeFill::Error},
        {StatusFileNotFound, TGaugeFill::Error},
        {StatusTimeout, TGaugeFill::Error},
        {StatusPaused, TGaugeFill::Idle},
        {StatusQueued, TGaugeFill::Idle},
        {StatusContactingHost, TGaugeFill::Idle},
        {StatusResumeNotSupported, TGaugeFill::Idle},
        {StatusCombiningFiles, TGaugeFill::Idle},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.fill, GaugeFillOf(c.status)) << c.status;
}

}  // namespace
}  // namespace kalvo
