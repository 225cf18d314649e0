/*
 * Paints every download list cell itself. paint chooses between progress bars and text for each
 * cell through ShowsBars, then draws the grid and focus lines over either. Text colour comes from
 * the palette by the row's ImageIndexRole, icons come from TFileIcons by SystemIconIndexRole, and
 * bar figures come from the source's Snapshot. The grid-line, bar and sort-column switches are
 * plain fields set from outside, so a change shows only after the view repaints.
 */
#include "widgets/DownloadListDelegate.h"

#include "core/Constants.h"
#include "core/ReportError.h"
#include "manager/DownloadListModel.h"
#include "widgets/ProgressBars.h"

#include <QAbstractItemView>
#include <QPainter>

namespace kalvo {

namespace {

const QColor kSortColumnBackground(0xF7, 0xF7, 0xF7);
constexpr int kIconSize = 16;
constexpr int kTextIndent = 4;
constexpr int kFileNameIndent = 20;  // room for the icon
constexpr int kMinimumRowHeight = 22;

// With no widget in the option, the view counts as unfocused.
bool ViewHasFocus(const QStyleOptionViewItem& option)
{
    return option.widget && option.widget->hasFocus();
}

bool IsFocusedRow(const QStyleOptionViewItem& option, const QModelIndex& index)
{
    // Only rows are compared, so every cell of the focused row gets the lines, whatever the
    // current column.
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    return view && view->currentIndex().isValid() && view->currentIndex().row() == index.row();
}

bool Selected(const QStyleOptionViewItem& option)
{
    return option.state & QStyle::State_Selected;
}

}  // namespace

TDownloadListDelegate::TDownloadListDelegate(const TDownloadListModel& model, const TDownloadListSource& source,
                                             TFileIcons& icons, QObject* parent)
    : QStyledItemDelegate(parent), model_(model), source_(source), icons_(icons)
{}

bool TDownloadListDelegate::ShowsBars(const QModelIndex& index) const
{
    const rNode* node = model_.Node(index.row());
    // Bars need the switch on, the Status column, a node for the row with its LDI set, a
    // downloading status and figures from the source; if any of these is missing, the cell falls
    // back to text.
    if (!progressBars_ || index.column() != ColStatus || !node || !node->LDI)
        return false;
    return node->LDI->Status() == StatusDownloading && source_.JobFigures(*node->LDI).has_value();
}

void TDownloadListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // save and restore bracket all the drawing, so pen and clipping changes made here do not carry
    // over to the next cell.
    painter->save();
    // Only the cell body runs inside Contain; the lines are drawn after it in any case.
    Contain("procedure TForm_Main.VDT_DownloadsDrawText", [&] {
        if (ShowsBars(index))
            PaintBars(*painter, option, index);
        else
            PaintText(*painter, option, index);
    });
    PaintLines(*painter, option, index);
    painter->restore();
}

void TDownloadListDelegate::PaintBars(QPainter& painter, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const
{
    const QPalette& colors = option.palette;
    // A selected bar cell gets the button colour whether or not the view has focus, and any other
    // bar cell is white.
    painter.fillRect(option.rect, Selected(option) ? colors.color(QPalette::Button) : QColor(Qt::white));
    // ShowsBars has already checked the node and its LDI for this row.
    PaintProgressBars(painter, option.rect, source_.Snapshot(*model_.Node(index.row())->LDI), palette_);
}

void TDownloadListDelegate::PaintText(QPainter& painter, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const
{
    const QPalette& colors = option.palette;
    // Selection wins over the sort column's background, and a selected cell uses the highlight
    // only while the view has focus.
    if (Selected(option))
        painter.fillRect(option.rect, colors.color(ViewHasFocus(option) ? QPalette::Highlight : QPalette::Button));
    else if (index.column() == sortColumn_)
        painter.fillRect(option.rect, kSortColumnBackground);
    QRect text = option.rect.adjusted(kTextIndent, 0, 0, 0);
    if (index.column() == ColFileName) {
        // The 16-pixel icon sits 3 pixels in and is centred vertically: in a 22-pixel row its top
        // is 3 pixels below the cell's.
        const QRect icon(option.rect.left() + 3, option.rect.top() + (option.rect.height() - kIconSize) / 2, kIconSize,
                         kIconSize);
        icons_.Icon(index.data(TDownloadListModel::SystemIconIndexRole).toInt()).paint(&painter, icon);
        // File-name text then starts 22 pixels into the cell (the 20-pixel icon room plus 2)
        // instead of 4.
        text.setLeft(option.rect.left() + kFileNameIndent + 2);
    }
    // The state's colour wins over the selection's text colour.
    painter.setPen(palette_.Of(index.data(TDownloadListModel::ImageIndexRole).toInt()));
    // Clipping keeps long text inside its own cell; it is switched off again before the lines are
    // drawn.
    painter.setClipRect(option.rect);
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, index.data().toString());
    painter.setClipping(false);
}

void TDownloadListDelegate::PaintLines(QPainter& painter, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const
{
    const QRect& cell = option.rect;
    if (gridLines_) {
        painter.setPen(option.palette.color(QPalette::Midlight));
        // Only the right and bottom edges are drawn, so neighbouring cells share each line.
        painter.drawLine(cell.topRight(), cell.bottomRight());
        painter.drawLine(cell.bottomLeft(), cell.bottomRight());
    }
    if (IsFocusedRow(option, index)) {
        painter.setPen(option.palette.color(QPalette::Mid));
        // Drawn after the grid, so the focused row's top and bottom lines lie over it in the Mid
        // colour.
        painter.drawLine(cell.topLeft(), cell.topRight());
        painter.drawLine(cell.bottomLeft(), cell.bottomRight());
    }
}

QSize TDownloadListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // Adds 4 pixels to the style's height but never goes below 22: a hint of 16 gives 22, and one
    // of 20 gives 24.
    size.setHeight(std::max(size.height() + 4, kMinimumRowHeight));
    if (index.column() == ColFileName)
        size.setWidth(size.width() + kFileNameIndent);
    return size;
}

}  // namespace kalvo
