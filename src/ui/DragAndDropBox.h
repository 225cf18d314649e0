// TForm_DragAndDropBox, the "Download Basket": a small always-on-top window
// shaped by its picture, that takes links dropped on it. It snaps to the
// screen's edges, stays on the screen, is dragged by its body, remembers its
// place and opens the given menu on a right click.
#pragma once

#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QRegion>
#include <QWidget>

#include <functional>
#include <string>

class QMenu;

namespace kalvo {

class TForm_DragAndDropBox : public QWidget {
public:
    static constexpr int kSize = 45;
    // Within this many pixels of a screen edge the box sits on it.
    static constexpr int kSnapDistance = 5;
    static constexpr int kOpacity = 170;  // of 255

    // `menu` (may be null) opens on a right click.
    explicit TForm_DragAndDropBox(QMenu* menu);

    // The picture: what is magenta (0xFF00FF) is cut out of the window.
    static QImage Picture();
    // The window's outline: every pixel of `picture` that is not magenta.
    static QRegion Outline(const QImage& picture);
    // Where a box at `frame` lands on `screen`: on an edge when within
    // kSnapDistance of it, and never beyond the screen.
    static QPoint Snapped(const QRect& frame, const QRect& screen);

    // A link was dropped on the box.
    std::function<void(const std::string& link)> OnLink;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QImage picture_;
    QPointer<QMenu> menu_;
    QPoint grab_;  // where the body was grabbed, relative to the box
};

}  // namespace kalvo
