// The download list's view: a flat, sortable, multi-select tree view over
// the list model whose header columns can be moved, resized, hidden (from
// the header's pop-up menu) and clicked to sort. It reports the user's
// actions on rows through its hooks and drags the selected rows out as
// their addresses and as rows that the categories pane files.
#pragma once

#include <QTreeView>

#include <functional>
#include <vector>

class QMenu;
class QMimeData;

namespace kalvo {

class TDownloadListDelegate;
class TDownloadListModel;
class TDownloadListSource;
class TFileIcons;
class TLDIList;

// The MIME type that marks a drag of the list's own rows.
inline constexpr char kDownloadRowsMime[] = "application/x-kalvo-download-rows";

// What a drag of the list's rows carries: the records' addresses (for other
// programs) and the mark of our own rows (for the categories pane). None
// without records.
QMimeData* DownloadRowsMimeData(const TLDIList& records);

// Fills `menu` with one checkable entry per column of `header` (in column
// order, titled as the model titles them) that shows or hides the column.
// The last visible column cannot be hidden.
void FillColumnsMenu(QMenu& menu, QHeaderView& header);

class TDownloadListView : public QTreeView {
public:
    TDownloadListView(TDownloadListModel& model, const TDownloadListSource& source, TFileIcons& icons,
                      QWidget* parent = nullptr);

    TDownloadListDelegate& Delegate() { return *delegate_; }
    // Switches grid lines and progress bars and repaints.
    void SetGridLines(bool on);
    void SetProgressBars(bool on);
    // Re-reads the state colours from the settings and repaints.
    void ReloadColors();
    // Sets a column's width to what its title and texts need.
    void FitColumn(int column);
    // Widens the columns (when shown) to what their title and the texts of
    // the first rows need, up to a limit; never narrows one.
    void GrowColumnsToContents(const std::vector<int>& columns);

    // Double-click or Enter on a row, the Delete key, F3, and a new focused row.
    std::function<void()> OnActivate, OnDelete, OnViewAsText, OnFocusChanged;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    void ShowHeaderMenu(const QPoint& position);
    // The width the title and the texts of the first `rowLimit` rows need.
    int ContentWidth(int column, int rowLimit) const;

    TDownloadListModel& model_;
    TDownloadListDelegate* delegate_;
};

}  // namespace kalvo
