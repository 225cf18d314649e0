// Paints the download list's cells: the row's text in its image index's
// colour, the file-type icon before the file name, the sort column's light
// background, grid lines when switched on, the focused row's lines, and in
// the Status cell of a running download the two progress bars.
#pragma once

#include "widgets/FileIcons.h"
#include "widgets/ListPalette.h"

#include <QStyledItemDelegate>

namespace kalvo {

class TDownloadListModel;
class TDownloadListSource;

class TDownloadListDelegate : public QStyledItemDelegate {
public:
    TDownloadListDelegate(const TDownloadListModel& model, const TDownloadListSource& source, TFileIcons& icons,
                          QObject* parent = nullptr);

    // Re-reads the colours from the settings.
    void LoadColors(const QPalette& palette) { palette_.Load(palette); }
    void SetGridLines(bool on) { gridLines_ = on; }
    bool GridLines() const { return gridLines_; }
    void SetProgressBars(bool on) { progressBars_ = on; }
    bool ProgressBars() const { return progressBars_; }
    // The sort column, drawn on a light background (-1: none).
    void SetSortColumn(int column) { sortColumn_ = column; }
    // The colour of a row's text.
    QColor TextColor(int imageIndex) const { return palette_.Of(imageIndex); }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Whether the cell shows progress bars instead of text.
    bool ShowsBars(const QModelIndex& index) const;

private:
    void PaintBars(QPainter& painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void PaintText(QPainter& painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void PaintLines(QPainter& painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;

    const TDownloadListModel& model_;
    const TDownloadListSource& source_;
    TFileIcons& icons_;
    TListPalette palette_;
    bool gridLines_ = false;
    bool progressBars_ = true;
    int sortColumn_ = -1;
};

}  // namespace kalvo
