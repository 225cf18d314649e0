/*
 * Implements the basket window: a fixed square whose picture is drawn once in code, whose window
 * mask is cut from that picture, and which accepts dropped links. A left press stores the grab
 * point, and moving with the left button held places the box under the cursor, snapped to the
 * available area of the screen under the cursor. A dropped link reaches OnLink from the event
 * loop, not from inside the drop. The place is read from settings in the constructor, checked
 * against the primary screen on every show and written back on close.
 */
#include "ui/DragAndDropBox.h"

#include "core/ReportError.h"
#include "ui/FormPosition.h"
#include "widgets/LinkDrops.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>

namespace kalvo {

namespace {

// The picture is RGB32, whose pixel() values always carry a full alpha byte, so this value
// compares equal to the cut-out pixels.
constexpr QRgb kCutOut = 0xFFFF00FF;

// Moves `low`..`low + size` onto `edgeLow` or `edgeHigh` when within the snap distance.
int SnapAxis(int low, int size, int edgeLow, int edgeHigh)
{
    // Example: a 45-wide box at 1873 on a 0..1920 screen has its far end at 1918, within 5 of
    // 1920, so it lands at 1875; at 3 it lands on 0.
    if (std::abs(low - edgeLow) <= TForm_DragAndDropBox::kSnapDistance)
        return edgeLow;
    if (std::abs(low + size - edgeHigh) <= TForm_DragAndDropBox::kSnapDistance)
        return edgeHigh - size;
    // With neither edge near, the clamp keeps the box inside; the max keeps the range valid when
    // the screen is narrower than the box, which then sits on edgeLow.
    return std::clamp(low, edgeLow, std::max(edgeLow, edgeHigh - size));
}

// The default place: near the top right corner of the primary screen.
QRect DefaultGeometry()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    const int size = TForm_DragAndDropBox::kSize;
    // Example with the 800x600 fallback: right() is 799 and size is 45, so the box sits at (709,
    // 90).
    return {area.right() - 2 * size, area.top() + 2 * size, size, size};
}

}  // namespace

TForm_DragAndDropBox::TForm_DragAndDropBox(QMenu* menu) : picture_(Picture()), menu_(menu)
{
    setObjectName("Form_DragAndDropBox");
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAcceptDrops(true);
    // Read before setFixedSize, so a stored width or height other than kSize is overridden right
    // after.
    LoadPosition(*this, DefaultGeometry());
    setFixedSize(kSize, kSize);
    // kOpacity is 170 of 255, about two thirds opaque.
    setWindowOpacity(kOpacity / 255.0);
    setMask(Outline(picture_));
}

QImage TForm_DragAndDropBox::Picture()
{
    QImage picture(kSize, kSize, QImage::Format_RGB32);
    picture.fill(kCutOut);
    QPainter painter(&picture);
    // No smoothing: an edge pixel blended with magenta would be neither cut nor clean.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(QColor(0x1f, 0x4e, 0x8c), 2));
    painter.setBrush(QColor(0x3d, 0x7e, 0xd6));
    // A 2-pixel pen on a rect that starts at 1 and is 42 wide keeps the ring inside the 45-pixel
    // square.
    painter.drawEllipse(QRect(1, 1, kSize - 3, kSize - 3));
    // A basket: a white down arrow over a tray.
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRect(19, 9, 7, 13);
    QPainterPath arrow;
    arrow.moveTo(12, 21);
    arrow.lineTo(33, 21);
    arrow.lineTo(22.5, 31);
    arrow.closeSubpath();
    painter.drawPath(arrow);
    painter.drawRect(11, 33, 23, 3);
    return picture;
}

QRegion TForm_DragAndDropBox::Outline(const QImage& picture)
{
    // Row by row, each run of pixels that are not magenta.
    QRegion outline;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width();) {
            if (picture.pixel(x, y) == kCutOut) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < picture.width() && picture.pixel(x, y) != kCutOut)
                ++x;
            // Example: a row whose pixels 10 to 34 are not cut out adds QRect(10, y, 25, 1).
            outline += QRect(start, y, x - start, 1);
        }
    }
    return outline;
}

QPoint TForm_DragAndDropBox::Snapped(const QRect& frame, const QRect& screen)
{
    // The far edge is left + width (QRect::right() is one less), matching the low + size that
    // SnapAxis compares with it.
    return {SnapAxis(frame.left(), frame.width(), screen.left(), screen.left() + screen.width()),
            SnapAxis(frame.top(), frame.height(), screen.top(), screen.top() + screen.height())};
}

void TForm_DragAndDropBox::paintEvent(QPaintEvent*)
{
    QPainter(this).drawImage(0, 0, picture_);
}

void TForm_DragAndDropBox::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        grab_ = event->position().toPoint();
}

void TForm_DragAndDropBox::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    // Subtracting the grab point keeps the pressed spot under the cursor.
    const QPoint wanted = event->globalPosition().toPoint() - grab_;
    const QScreen* screen = QGuiApplication::screenAt(event->globalPosition().toPoint());
    if (!screen)
        screen = this->screen();
    // With no screen at all the box follows the cursor unsnapped.
    move(screen ? Snapped(QRect(wanted, size()), screen->availableGeometry()) : wanted);
}

void TForm_DragAndDropBox::contextMenuEvent(QContextMenuEvent* event)
{
    // menu_ is a QPointer, so a deleted menu reads as null here.
    if (menu_)
        menu_->popup(event->globalPos());
}

void TForm_DragAndDropBox::dragEnterEvent(QDragEnterEvent* event)
{
    // Only real links are accepted, so other dragged content is refused.
    if (event->mimeData() && DraggedLink(*event->mimeData()))
        event->acceptProposedAction();
}

void TForm_DragAndDropBox::dropEvent(QDropEvent* event)
{
    Contain("procedure TForm_DragAndDropBox.DropURL", [&] {
        const std::optional<std::string> link = event->mimeData() ? DraggedLink(*event->mimeData()) : std::nullopt;
        if (!link)
            return;
        event->acceptProposedAction();
        // Handled from the event loop, after the drag has ended: a warning
        // shown inside the drop would hold the dragging program up.
        QTimer::singleShot(0, this, [this, text = *link] {
            // The link text was copied into the lambda because the drop event does not outlive
            // this handler; `this` as the timer's context drops the call if the box is destroyed
            // first.
            if (OnLink)
                OnLink(text);
        });
    });
}

void TForm_DragAndDropBox::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Checked after the base handler, on every show; only the primary screen is considered.
    MakeSureFormIsOnScreen(*this);
}

void TForm_DragAndDropBox::closeEvent(QCloseEvent* event)
{
    // The section is named by the objectName set in the constructor.
    SavePosition(*this);
    QWidget::closeEvent(event);
}

}  // namespace kalvo
