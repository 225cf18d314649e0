// The download list as an item model: one row per record of the current view,
// nine text columns, kept in the order of the sort column. Rows are inserted,
// refreshed and removed one at a time as downloads change, so a view on the
// model never has to be rebuilt for a single record.
#pragma once

#include "manager/DateTimeText.h"
#include "manager/ListNode.h"

#include <QAbstractTableModel>
#include <QItemSelectionModel>
#include <QPointer>

#include <functional>
#include <vector>

namespace kalvo {

class TCategoryList;
class TTreeNode;

class TDownloadListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Extra data roles for the view's painting.
    enum Role { ImageIndexRole = Qt::UserRole + 1, SystemIconIndexRole, ExeIconIndexRole };

    // `source` and `categories` must outlive the model.
    TDownloadListModel(const TDownloadListSource& source, TCategoryList& categories, QObject* parent = nullptr);

    // Icon look-ups that the user interface supplies; without them rows get
    // no icons. GetSystemIconIndex gives the file type's icon for a file name;
    // AddExecutableIcon adds the program file's own icon to the list's icons
    // and gives its index, or -1 when the file has none.
    std::function<int32_t(const std::string& FileName)> GetSystemIconIndex;
    std::function<int32_t(const std::string& FileName)> AddExecutableIcon;
    // The current moment as a day count (the history views count back from it).
    std::function<double()> Now = NowDayCount;
    // Column titles; the user interface replaces them by translated ones.
    std::array<std::string, ListColumnCount> ColumnTitles = ListColumnTitles;

    // Records whose rows have been requested but not yet attached.
    TLDIList PendingRows;

    // Fills the row data from the record.
    void SetNodeData(rNode& Node, TLocalDownloadInfo* ldi);
    // Attaches the first pending record to row `row` and takes it off the list.
    void InitNode(int row);
    // The first row whose record is `ldi`; -1 when there is none.
    int AssociatedRow(const TLocalDownloadInfo* ldi) const;
    // Brings the record's row up to date after a change: inserts, refreshes or
    // removes it as the record's membership in the view says. True when the
    // record had a row.
    bool UpdateRow(TLocalDownloadInfo* ldi);
    // Whether the record belongs to the view of the selected tree node.
    bool BelongsInView(const TLocalDownloadInfo* ldi) const;
    // Inserts a row for the record at its place in the sort order.
    void InsertSorted(TLocalDownloadInfo* ldi);
    // Replaces all rows by rows for `list`, sorted by the sort column.
    void PopulateGrid(const TLDIList& list);

    // The views of the category tree's nodes.
    void ShowAll();
    void ShowAllCategory();
    void ShowCategory(const std::string& name);
    void ShowAllStatus();
    void ShowStatus(const std::string& status);
    void ShowHistory(const std::string& span);

    // The tree node whose view is shown (none: every record belongs). The
    // categories pane sets it with each selection and clears it before the
    // node goes away.
    void SetSelectedNode(TTreeNode* node) { selectedNode_ = node; }
    const TTreeNode* SelectedNode() const { return selectedNode_; }

    // The selection of the view that shows the model (owned by that view).
    void SetSelectionModel(QItemSelectionModel* selection) { selection_ = selection; }
    // The records of the selected rows, in list order.
    TLDIList GetSelectedFromList() const;
    // The record of the focused row; none without one.
    TLocalDownloadInfo* FocusedRecord() const;

    // The row's data; none for a row out of range.
    const rNode* Node(int row) const;
    // The sort column (-1: none) and direction.
    int SortColumn() const { return sortColumn_; }
    Qt::SortOrder SortOrder() const { return sortOrder_; }
    // Compares two rows on the sort column, in ascending order.
    int CompareNodes(const rNode& a, const rNode& b) const;

    // QAbstractItemModel
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Makes `column` the sort column (-1 for none) and sorts the rows.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

private:
    void FillNode(rNode& Node, TLocalDownloadInfo* ldi) const;
    void FillIcons(rNode& Node) const;
    bool InOrder(const rNode& before, const rNode& after) const;
    // Where a row for `node` goes among the rows other than `skip`, counted
    // in the list without that row.
    int InsertPosition(const rNode& node, int skip) const;
    // Moves a changed row to its place in the sort order.
    void Reposition(int row);
    void RemoveRow(int row);
    // The row numbers in sort order.
    std::vector<int> SortedOrder() const;
    // Puts the rows in `order`; gives each old row's new number.
    std::vector<int> Reorder(const std::vector<int>& order);
    bool InSelectedCategory(const TLocalDownloadInfo& ldi) const;

    const TDownloadListSource& source_;
    TCategoryList& categories_;
    TTreeNode* selectedNode_ = nullptr;
    QPointer<QItemSelectionModel> selection_;
    std::vector<rNode> rows_;
    int sortColumn_ = ColFileName;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
};

}  // namespace kalvo
