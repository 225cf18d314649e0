/*
 * Keeps rows_, one rNode per record of the view chosen in the category tree, in the order set by
 * sortColumn_ and sortOrder_, and serves them to Qt views. A record reaches a row through
 * PendingRows: the caller adds the record and makes room for a row, then InitNode takes the first
 * pending record into that row with FillNode and FillIcons. Whole views are rebuilt by
 * PopulateGrid. A single change goes through UpdateRow, which asks BelongsInView and then inserts,
 * refreshes, moves or removes one row. Each pass that may compare many rows first holds the
 * source's ListPartFilesOnce, so part-file bytes are listed only once.
 */
#include "manager/DownloadListModel.h"

#include "core/Constants.h"
#include "core/IndependentGeneralFunctions.h"
#include "core/ReportError.h"
#include "manager/Categories.h"
#include "manager/TextCase.h"

#include <QScopeGuard>

#include <algorithm>
#include <numeric>
#include <set>

namespace kalvo {

namespace {

// The part of a path after its last "/", and the part up to and with it.
std::string NamePart(const std::string& path)
{
    // rfind gives npos when there is no slash, and npos + 1 wraps to 0, so "a.txt" comes back
    // whole; "d/a.txt" gives "a.txt".
    return path.substr(path.rfind('/') + 1);
}

std::string FolderPart(const std::string& path)
{
    // The trailing slash is kept, so "d/a.txt" gives "d/"; a path without a slash gives an empty
    // folder.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool Contains(const TLDIList& list, const TLocalDownloadInfo* ldi)
{
    return std::find(list.begin(), list.end(), ldi) != list.end();
}

// Image indexes of the states the "Downloading" status node shows: contacting,
// transferring and failed jobs.
bool ShownAsDownloading(int imageIndex)
{
    // Built on the first call; only the record's icon index is tested, never its status text.
    static const std::set<int> indexes = {0, 1, 2, 4, 5, 6, ImageError};
    return indexes.count(imageIndex) > 0;
}

bool IsAtOrBelow(const TTreeNode* node, const TTreeNode* ancestor)
{
    // A null ancestor matches nothing; otherwise the node itself counts, as does any node below
    // it.
    return ancestor && (node == ancestor || node->IsBelow(ancestor));
}

QString ToQt(const std::string& text)
{
    return QString::fromStdString(text);
}

}  // namespace

TDownloadListModel::TDownloadListModel(const TDownloadListSource& source, TCategoryList& categories, QObject* parent)
    : QAbstractTableModel(parent), source_(source), categories_(categories)
{}

// --- Row data ------------------------------------------------------------------

void TDownloadListModel::FillNode(rNode& Node, TLocalDownloadInfo* ldi) const
{
    // Fills every text column from the record; icons are left to FillIcons, so a probe row can be
    // filled without adding icons.
    Node.LDI = ldi;
    Node.FileName = NamePart(ldi->LocalFileName);
    Node.TimeAdded = DateTimeToRegionalText(ldi->Created);
    Node.Status = ldi->Status();
    // A pending automatic retry shows its countdown, e.g. status "X" with 12 seconds left becomes
    // "X (12)".
    if (ldi->RetryTimer)
        Node.Status += " (" + std::to_string(ldi->RetryCountdown) + ")";
    // A size of 0 shows the unknown text; any other value, -1 included, goes to
    // BytesToPresentableString.
    Node.Total = ldi->FileSize != 0 ? BytesToPresentableString(ldi->FileSize) : TextUnknown;
    // Cleared first, so a row whose job has ended or waits for a retry does not keep the last time
    // and rate.
    Node.TimeLeft.clear();
    Node.kbps.clear();
    // Completed column: a done record shows its total, a record with a running job shows the job's
    // received bytes, and any other record shows the bytes in its part files, read through the
    // source.
    if (ldi->Status() == StatusDone) {
        Node.Completed = Node.Total;
    } else if (const auto job = source_.JobFigures(*ldi)) {
        Node.Completed = BytesToPresentableString(job->TransferCount);
        // While a retry is pending, the job's time and rate would be stale, so those columns stay
        // empty.
        if (!ldi->RetryTimer) {
            Node.TimeLeft = job->TimeLeft;
            Node.kbps = job->TransferRate;
        }
    } else {
        Node.Completed = BytesToPresentableString(source_.BytesDownloaded(ldi->TempFileName));
    }
    Node.SavePath = FolderPart(ldi->LocalFileName);
    Node.Description = ldi->Description;
}

void TDownloadListModel::FillIcons(rNode& Node) const
{
    // A system icon index of zero or less counts as not looked up yet, so it is asked for again on
    // each fill.
    if (Node.SystemIconIndex <= 0 && GetSystemIconIndex)
        Node.SystemIconIndex = GetSystemIconIndex(Node.FileName);
    // An icon already added to the list's own icons is kept: looking it up
    // again would add it a second time.
    if (Node.ExeIconIndex >= 0 || !AddExecutableIcon || LowerText(FileExtension(Node.FileName)) != "exe")
        return;
    const bool done = Node.LDI->Status() == StatusDone;
    // A finished download's icon comes from the final file; an unfinished one's from the temporary
    // stem with ".0" appended.
    Node.ExeIconIndex = AddExecutableIcon(done ? Node.LDI->LocalFileName : Node.LDI->TempFileName + ".0");
    // Any negative answer is stored as -1, which keeps the >= 0 test above false, so the look-up
    // is tried again on the next fill.
    if (Node.ExeIconIndex < 0)
        Node.ExeIconIndex = -1;
}

void TDownloadListModel::SetNodeData(rNode& Node, TLocalDownloadInfo* ldi)
{
    Contain("procedure TDownloadSystem.SetNodeData(Node : PrNode; ldi : TLocalDownloadInfo);", [&] {
        // Text first, then icons: FillIcons reads the file name and record that FillNode has just
        // set.
        FillNode(Node, ldi);
        FillIcons(Node);
    });
}

void TDownloadListModel::InitNode(int row)
{
    Contain("procedure TDownloadSystem.InitNode(Sender: TBaseVirtualTree; ParentNode, Node: PVirtualNode; "
            "var InitialStates: TVirtualNodeInitStates);",
            [&] {
                // Takes the oldest pending record; when none is pending or the row is out of
                // range, nothing changes and any pending record stays.
                TLocalDownloadInfo* ldi = PendingRows.Get(0);
                if (!ldi || row < 0 || row >= int(rows_.size()))
                    return;
                // The record leaves the pending list before the fill, so a fill that fails cannot
                // leave it to be attached to the next row.
                PendingRows.Remove(ldi);
                SetNodeData(rows_[size_t(row)], ldi);
            });
}

const rNode* TDownloadListModel::Node(int row) const
{
    // Null for a negative or too-large row, e.g. row -1 of an invalid current index.
    return row >= 0 && row < int(rows_.size()) ? &rows_[size_t(row)] : nullptr;
}

int TDownloadListModel::AssociatedRow(const TLocalDownloadInfo* ldi) const
{
    // A linear scan by record pointer; if a record has two rows, the lower one is reported.
    const auto found = std::find_if(rows_.begin(), rows_.end(), [&](const rNode& n) { return n.LDI == ldi; });
    return found == rows_.end() ? -1 : int(found - rows_.begin());
}

// --- Membership --------------------------------------------------------------

bool TDownloadListModel::InSelectedCategory(const TLocalDownloadInfo& ldi) const
{
    // A record without a category is in no category view.
    if (!ldi.Category)
        return false;
    const std::string& name = ldi.Category->Name();
    // The match is by name: the category's name is compared with node texts, first with the
    // selected node's own.
    if (name == selectedNode_->Text)
        return true;
    bool below = false;
    // below is overwritten at each node visited, and the callback returns false on a match, so the
    // value left is that of the last node the walk reached.
    selectedNode_->ForEachBelow([&](TTreeNode& node, int) {
        below = node.Text == name;
        return !below;
    });
    return below;
}

bool TDownloadListModel::BelongsInView(const TLocalDownloadInfo* ldi) const
{
    bool belongs = false;
    Contain("function TDownloadSystem.BelongsInView(ldi : TLocalDownloadInfo) : boolean;", [&] {
        // A record missing from the source's Records belongs to no view, so UpdateRow removes its
        // row; DeleteItems and DeleteRecord rely on this after unlisting a record.
        if (!ldi || !Contains(source_.Records(), ldi))
            return;
        const TCategoryTree& tree = categories_.Tree();
        const TTreeNode* node = selectedNode_;
        // When the tree has at most one node, or no node is selected, every listed record belongs.
        if (tree.NodeCount() <= 1 || !node) {
            belongs = true;
        } else if (node == tree.Categories()) {
            // The categories root shows every record filed under any category.
            belongs = ldi->Category != nullptr;
        } else if (IsAtOrBelow(node, tree.Categories())) {
            belongs = InSelectedCategory(*ldi);
        } else if (node == tree.Status()) {
            // The status root shows every record whose icon is not ImageDone; the test is on the
            // icon, not on the status text.
            belongs = ldi->ImageIndex != ImageDone;
        } else if (IsAtOrBelow(node, tree.Status())) {
            // The "Downloading" node matches on icon indexes; any other status node matches
            // records whose status text equals its own text.
            belongs =
                node->Text == StatusDownloading ? ShownAsDownloading(ldi->ImageIndex) : ldi->Status() == node->Text;
        } else if (IsAtOrBelow(node, tree.History())) {
            // Every node of the history branch admits every done record here, whatever its span;
            // the span filters only in ShowHistory.
            belongs = ldi->Status() == StatusDone;
        } else {
            // A node outside these three branches shows every record.
            belongs = true;
        }
    });
    return belongs;
}

// --- Single rows ---------------------------------------------------------------

int TDownloadListModel::CompareNodes(const rNode& a, const rNode& b) const
{
    // The source goes along to the comparison, which is why passes that sort or place rows hold
    // ListPartFilesOnce.
    return CompareRows(source_, a, b, sortColumn_);
}

bool TDownloadListModel::InOrder(const rNode& before, const rNode& after) const
{
    const int c = CompareNodes(before, after);
    // Rows that compare equal count as in order in both directions, so Reposition never swaps two
    // rows that compare 0.
    return sortOrder_ == Qt::AscendingOrder ? c <= 0 : c >= 0;
}

int TDownloadListModel::InsertPosition(const rNode& node, int skip) const
{
    // Counts the rows that sort before node, leaving out the row skip, so the result is an index
    // in the list without that row.
    int position = 0;
    for (int i = 0; i < int(rows_.size()); ++i) {
        if (i == skip)
            continue;
        const int c = CompareNodes(node, rows_[size_t(i)]);
        // Stops at the first row that strictly follows node and passes rows that compare equal, so
        // a new row goes after its equals; e.g. ascending keys 1,3,3,5 and a new 3 give position
        // 3.
        if (sortOrder_ == Qt::AscendingOrder ? c < 0 : c > 0)
            return position;
        ++position;
    }
    return position;
}

void TDownloadListModel::InsertSorted(TLocalDownloadInfo* ldi)
{
    Contain("procedure TDownloadSystem.InsertSorted(ldi : TLocalDownloadInfo);", [&] {
        // The icons are looked up once, for the row itself.
        rNode probe;
        // A throwaway row used only to find the place: FillIcons is not run on it, so no
        // executable icon is added for it.
        FillNode(probe, ldi);
        const int row = InsertPosition(probe, -1);
        // InitNode attaches the first pending record, so this relies on the pending list being
        // empty before this add.
        PendingRows.Add(ldi);
        // Qt hears of the insert before rows_ grows, and InitNode fills the empty row before
        // endInsertRows, so views first see the row already filled.
        beginInsertRows(QModelIndex(), row, row);
        rows_.insert(rows_.begin() + row, rNode());
        InitNode(row);
        endInsertRows();
    });
}

void TDownloadListModel::RemoveRow(int row)
{
    // The row must be in range; Qt is told before the element is erased and after.
    beginRemoveRows(QModelIndex(), row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
}

void TDownloadListModel::Reposition(int row)
{
    const rNode& node = rows_[size_t(row)];
    // A row that still sits between its neighbours in sort order stays put, so an update that
    // leaves its key unchanged moves nothing.
    const bool fits = (row == 0 || InOrder(rows_[size_t(row - 1)], node)) &&
                      (row + 1 == int(rows_.size()) || InOrder(node, rows_[size_t(row + 1)]));
    if (fits)
        return;
    // target is counted without the row: with ascending keys 1,2,8,4,5 and row 2 changed to 8,
    // target among the other four rows is 4.
    const int target = InsertPosition(node, row);
    // beginMoveRows counts the destination in the list before the move.
    beginMoveRows(QModelIndex(), row, row, QModelIndex(), target > row ? target + 1 : target);
    // The row is moved out and erased, then reinserted at target, into the list shape that
    // InsertPosition counted in.
    rNode moved = std::move(rows_[size_t(row)]);
    rows_.erase(rows_.begin() + row);
    rows_.insert(rows_.begin() + target, std::move(moved));
    endMoveRows();
}

bool TDownloadListModel::UpdateRow(TLocalDownloadInfo* ldi)
{
    bool hadRow = false;
    Contain("function TDownloadSystem.UpdateRow(ldi : TLocalDownloadInfo) : boolean;", [&] {
        // Placing the row may compare it with many others on their bytes.
        const auto listing = source_.ListPartFilesOnce();
        const int row = AssociatedRow(ldi);
        if (row < 0) {
            // A record without a row is inserted only if it now belongs; otherwise nothing happens
            // and false is returned.
            if (BelongsInView(ldi))
                InsertSorted(ldi);
            return;
        }
        hadRow = true;
        // A row whose record has left the view, or the records, is removed.
        if (!BelongsInView(ldi)) {
            RemoveRow(row);
            return;
        }
        // Filled in a copy, so that a failure leaves the row as it was.
        rNode fresh = rows_[size_t(row)];
        FillNode(fresh, ldi);
        FillIcons(fresh);
        rows_[size_t(row)] = std::move(fresh);
        // Every column is announced as changed at the row's current place, before any move.
        emit dataChanged(index(row, 0), index(row, ListColumnCount - 1));
        // Reposition works on the refreshed row, so a changed sort key moves it after the
        // dataChanged signal.
        Reposition(row);
    });
    return hadRow;
}

std::vector<int> TDownloadListModel::SortedOrder() const
{
    // Sorting row numbers, not the rows, so that a comparison that fails
    // half-way leaves no row moved from.
    std::vector<int> order(rows_.size());
    std::iota(order.begin(), order.end(), 0);
    // A strict comparator built from InOrder: a goes before b only when b is not in order before
    // a, so with stable_sort equal rows keep their current relative order.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return !InOrder(rows_[size_t(b)], rows_[size_t(a)]); });
    return order;
}

std::vector<int> TDownloadListModel::Reorder(const std::vector<int>& order)
{
    std::vector<rNode> sorted;
    std::vector<int> newRow(rows_.size());
    // E.g. order {2,0,1} gives rows old 2, old 0, old 1, and newRow becomes {1,2,0}: old row 0 is
    // now row 1.
    for (int i = 0; i < int(order.size()); ++i) {
        sorted.push_back(std::move(rows_[size_t(order[size_t(i)])]));
        newRow[size_t(order[size_t(i)])] = i;
    }
    rows_ = std::move(sorted);
    return newRow;
}

// --- Whole views -------------------------------------------------------------

void TDownloadListModel::PopulateGrid(const TLDIList& list)
{
    Contain("procedure TDownloadSystem.PopulateGrid(list : TLDIList);", [&] {
        // One part-file listing serves every row's fill and the sort.
        const auto listing = source_.ListPartFilesOnce();
        // A model reset, not row inserts: views drop every index, persistent ones included.
        beginResetModel();
        // The reset ends even when a row or the sort fails.
        const auto endReset = qScopeGuard([this] { endResetModel(); });
        rows_.clear();
        // Records are queued in list order and InitNode takes them from the front, so before
        // sorting, row i gets list item i.
        for (TLocalDownloadInfo* ldi : list)
            PendingRows.Add(ldi);
        rows_.resize(size_t(list.Count()));
        for (int row = 0; row < list.Count(); ++row)
            InitNode(row);
        // The map of new rows is not needed here, because the reset already invalidated every
        // index.
        Reorder(SortedOrder());
    });
}

void TDownloadListModel::ShowAll()
{
    PopulateGrid(source_.Records());
}

void TDownloadListModel::ShowAllCategory()
{
    // Records with any category, as the categories root shows them.
    PopulateGrid(source_.Records().FilterWithCategory());
}

void TDownloadListModel::ShowCategory(const std::string& name)
{
    Contain("procedure TDownloadSystem.ShowCategory(CategoryName : string);", [&] {
        TLDIList view;
        // An unknown category name gives an empty view.
        if (TCategory* category = categories_.GetByName(name)) {
            view = source_.Records().FilterByCategory(category);
            // Records of the subcategories are added after the category's own, each record only
            // once.
            for (TCategory* sub : categories_.GetSubCategories(category))
                for (TLocalDownloadInfo* ldi : source_.Records().FilterByCategory(sub))
                    if (!Contains(view, ldi))
                        view.Add(ldi);
        }
        PopulateGrid(view);
    });
}

void TDownloadListModel::ShowAllStatus()
{
    // The status root's view comes from the source's filter, while BelongsInView tests the same
    // root by icon.
    PopulateGrid(source_.Records().FilterNotDone());
}

void TDownloadListModel::ShowStatus(const std::string& status)
{
    Contain("procedure TDownloadSystem.ShowStatus(Status : string);", [&] {
        // The Downloading view lists the running jobs' records in job order; any other status
        // filters on the status text.
        PopulateGrid(status == StatusDownloading ? source_.DownloadingRecords()
                                                 : source_.Records().FilterByStatus(status));
    });
}

void TDownloadListModel::ShowHistory(const std::string& span)
{
    Contain("procedure TDownloadSystem.ShowHistory(Span : string);", [&] {
        // Now gives a day count, so counting one day back subtracts 1; e.g. Text7Days gives Now()
        // - 7.
        double moment = Now();
        if (span == Text24Hours)
            moment -= 1;
        else if (span == Text7Days)
            moment -= 7;
        else if (span == Text30Days)
            moment -= 30;
        // For any other span, the start stays at the present moment.
        PopulateGrid(source_.Records().FilterDoneSince(moment));
    });
}

// --- Selection -----------------------------------------------------------------

TLDIList TDownloadListModel::GetSelectedFromList() const
{
    TLDIList selected;
    Contain("function TDownloadSystem.GetSelectedFromList : TLDIList;", [&] {
        // Without a selection model, or with one that belongs to another model, nothing is
        // selected.
        if (!selection_ || selection_->model() != this)
            return;
        // A set, because a selected row has one index per selected column; it also yields the rows
        // in ascending, that is list, order.
        std::set<int> rows;
        for (const QModelIndex& index : selection_->selectedIndexes())
            rows.insert(index.row());
        for (int row : rows)
            if (const rNode* node = Node(row))
                selected.Add(node->LDI);
    });
    return selected;
}

TLocalDownloadInfo* TDownloadListModel::FocusedRecord() const
{
    // As in GetSelectedFromList, a missing selection model or one of another model gives no
    // record.
    if (!selection_ || selection_->model() != this)
        return nullptr;
    // An invalid current index has row -1, which Node turns into null.
    const rNode* node = Node(selection_->currentIndex().row());
    return node ? node->LDI : nullptr;
}

// --- Item model ----------------------------------------------------------------

int TDownloadListModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: only the invisible root has rows or columns.
    return parent.isValid() ? 0 : int(rows_.size());
}

int TDownloadListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ListColumnCount;
}

QVariant TDownloadListModel::data(const QModelIndex& index, int role) const
{
    const rNode* node = index.isValid() ? Node(index.row()) : nullptr;
    if (!node)
        return {};
    switch (role) {
    case Qt::DisplayRole: return ToQt(node->Text(index.column()));
    // Gives 0 for a row without a record.
    case ImageIndexRole: return node->LDI ? int(node->LDI->ImageIndex) : 0;
    case SystemIconIndexRole: return node->SystemIconIndex;
    case ExeIconIndexRole: return node->ExeIconIndex;
    default: return {};
    }
}

QVariant TDownloadListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= ListColumnCount)
        return {};
    // A newly clicked sort column starts ascending, whatever the last direction was.
    if (role == Qt::InitialSortOrderRole)
        return int(Qt::AscendingOrder);
    // Titles come from ColumnTitles, so a replaced title shows on the next header request.
    return role == Qt::DisplayRole ? ToQt(ColumnTitles[size_t(section)]) : QVariant();
}

void TDownloadListModel::sort(int column, Qt::SortOrder order)
{
    Contain("procedure TDownloadSystem.SortGrid(Column : integer; Direction : TSortDirection);", [&] {
        const auto listing = source_.ListPartFilesOnce();
        // Any column outside 0 to ListColumnCount - 1 means unsorted: the direction is stored, but
        // the rows keep their order.
        sortColumn_ = column >= 0 && column < ListColumnCount ? column : -1;
        sortOrder_ = order;
        if (sortColumn_ < 0)
            return;
        // The order is worked out before the layout change is announced, so
        // a failing comparison leaves the rows and the views as they were.
        const std::vector<int> sorted = SortedOrder();
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        // Rows move only after the announcement; newRow maps each old row to its new one.
        const std::vector<int> newRow = Reorder(sorted);
        // Every persistent index, selections and current index included, moves to the row that now
        // holds its record, in the same column.
        QModelIndexList from = persistentIndexList(), to;
        for (const QModelIndex& index : from)
            to.append(this->index(newRow[size_t(index.row())], index.column()));
        changePersistentIndexList(from, to);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    });
}

}  // namespace kalvo
