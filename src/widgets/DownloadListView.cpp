/*
 * Builds the download list view around its own delegate and the list model, and hands the view's
 * selection model to the model. It forwards header events: a new sort indicator moves the sort
 * column's background, a double-click fits a column, and the context menu shows or hides columns.
 * Keys, double-clicks and focus changes go out only through the hooks. ContentWidth measures
 * titles and cell texts for both FitColumn and GrowColumnsToContents. A drag builds its data from
 * the model's selected records.
 */
#include "widgets/DownloadListView.h"

#include "core/ReportError.h"
#include "manager/DownloadListModel.h"
#include "manager/LocalDownloadInfo.h"
#include "widgets/DownloadListDelegate.h"

#include <QDrag>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QUrl>

namespace kalvo {

namespace {

constexpr int kMinimumColumnWidth = 20;
constexpr int kSortMarkRoom = 45;
constexpr int kTitleRoom = 15;
constexpr int kTextRoom = 5;
constexpr int kIconRoom = 20;

// The number of sections the user can see, used to keep at least one of them shown.
int VisibleColumns(const QHeaderView& header)
{
    return header.count() - header.hiddenSectionCount();
}

}  // namespace

void FillColumnsMenu(QMenu& menu, QHeaderView& header)
{
    menu.clear();
    const QAbstractItemModel* model = header.model();
    // A header without a model gives an empty menu.
    for (int column = 0; model && column < header.count(); ++column) {
        QAction* entry = menu.addAction(model->headerData(column, Qt::Horizontal).toString());
        entry->setObjectName(QString("MenuItem_Column%1").arg(column));
        entry->setCheckable(true);
        entry->setChecked(!header.isSectionHidden(column));
        // A shown column is disabled when it is the only one left, so it cannot be unchecked,
        // while a hidden one can always be shown; this state is worked out each time the menu is
        // filled.
        entry->setEnabled(header.isSectionHidden(column) || VisibleColumns(header) > 1);
        // Toggling an entry hides or shows the section directly, and the connection lasts as long
        // as the action.
        QObject::connect(entry, &QAction::toggled, &header,
                         [&header, column](bool shown) { header.setSectionHidden(column, !shown); });
    }
}

TDownloadListView::TDownloadListView(TDownloadListModel& model, const TDownloadListSource& source, TFileIcons& icons,
                                     QWidget* parent)
    : QTreeView(parent), model_(model), delegate_(new TDownloadListDelegate(model, source, icons, this))
{
    setObjectName("VDT_Downloads");
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setItemDelegate(delegate_);
    setModel(&model);
    // Must come after setModel, which replaces the view's selection model.
    model.SetSelectionModel(selectionModel());
    // Colours are read once here; ReloadColors reads them again later.
    delegate_->LoadColors(palette());

    QHeaderView* columns = header();
    columns->setSectionsMovable(true);
    columns->setSectionsClickable(true);
    columns->setHighlightSections(false);
    columns->setStretchLastSection(true);
    columns->setMinimumSectionSize(kMinimumColumnWidth);
    columns->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(columns, &QHeaderView::customContextMenuRequested, this,
            [this](const QPoint& position) { ShowHeaderMenu(position); });
    // The sort column is passed to the delegate and the whole viewport is repainted, since that
    // column's cells change background in every row.
    connect(columns, &QHeaderView::sortIndicatorChanged, this, [this](int column, Qt::SortOrder) {
        delegate_->SetSortColumn(column);
        viewport()->update();
    });
    connect(columns, &QHeaderView::sectionDoubleClicked, this, [this](int column) { FitColumn(column); });
    // Header clicks now sort through the model.
    setSortingEnabled(true);
}

void TDownloadListView::SetGridLines(bool on)
{
    delegate_->SetGridLines(on);
    viewport()->update();
}

void TDownloadListView::SetProgressBars(bool on)
{
    delegate_->SetProgressBars(on);
    viewport()->update();
}

void TDownloadListView::ReloadColors()
{
    delegate_->LoadColors(palette());
    viewport()->update();
}

int TDownloadListView::ContentWidth(int column, int rowLimit) const
{
    const QFontMetrics metrics = fontMetrics();
    // The sorted column's title needs room for the sort mark, 45 pixels instead of 15.
    const int titleRoom = column == header()->sortIndicatorSection() ? kSortMarkRoom : kTitleRoom;
    int width = metrics.horizontalAdvance(model_.headerData(column, Qt::Horizontal).toString()) + titleRoom;
    const int iconRoom = column == ColFileName ? kIconRoom : 0;
    // At most rowLimit rows are measured, or every row when the model has fewer.
    const int rows = std::min(rowLimit, model_.rowCount());
    for (int row = 0; row < rows; ++row)
        width = std::max(width,
                         metrics.horizontalAdvance(model_.index(row, column).data().toString()) + kTextRoom + iconRoom);
    return width;
}

void TDownloadListView::FitColumn(int column)
{
    Contain("procedure TForm_Main.VDT_DownloadsHeaderDblClick",
            [&] { header()->resizeSection(column, ContentWidth(column, model_.rowCount())); });
}

void TDownloadListView::GrowColumnsToContents(const std::vector<int>& columns)
{
    // The first rows stand for the rest: a long list is not measured whole.
    constexpr int kRowsMeasured = 200;
    // A column is grown to at most this width, and a column already wider keeps its width.
    constexpr int kWidest = 260;
    for (int column : columns)
        if (!header()->isSectionHidden(column))
            header()->resizeSection(column, std::max(header()->sectionSize(column),
                                                     std::min(kWidest, ContentWidth(column, kRowsMeasured))));
}

void TDownloadListView::ShowHeaderMenu(const QPoint& position)
{
    QMenu menu(this);
    menu.setObjectName("PopupMenu_Header");
    FillColumnsMenu(menu, *header());
    // exec blocks until the menu closes; the menu is on the stack and is destroyed, with its
    // entries, when this returns.
    menu.exec(header()->viewport()->mapToGlobal(position));
}

void TDownloadListView::keyPressEvent(QKeyEvent* event)
{
    // Only Delete, Enter, Return and F3 are taken from the base view, and they are accepted even
    // when their hook is unset, so the base view never sees them.
    const std::function<void()>* hook = nullptr;
    switch (event->key()) {
    case Qt::Key_Delete: hook = &OnDelete; break;
    case Qt::Key_Return:
    case Qt::Key_Enter: hook = &OnActivate; break;
    case Qt::Key_F3: hook = &OnViewAsText; break;
    default: QTreeView::keyPressEvent(event); return;
    }
    if (*hook)
        (*hook)();
    event->accept();
}

void TDownloadListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double-click on a row acts on it; below the last row nothing happens.
    if (event->button() == Qt::LeftButton && indexAt(event->position().toPoint()).isValid() && OnActivate) {
        OnActivate();
        event->accept();
        return;
    }
    QTreeView::mouseDoubleClickEvent(event);
}

void TDownloadListView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTreeView::currentChanged(current, previous);
    // The focused row's lines move with it.
    viewport()->update();
    // Runs each time the current index changes, including to an invalid one.
    if (OnFocusChanged)
        OnFocusChanged();
}

QMimeData* DownloadRowsMimeData(const TLDIList& records)
{
    // An empty selection gives no data, and startDrag then starts nothing.
    if (records.Count() == 0)
        return nullptr;
    auto* data = new QMimeData;
    QList<QUrl> addresses;
    // A record without a Url adds no address, but every record is counted in the row mark.
    for (const TLocalDownloadInfo* record : records)
        if (record->Url)
            addresses << QUrl(QString::fromStdString(record->Url->Url));
    data->setUrls(addresses);
    // The mark's payload is the record count as text.
    data->setData(kDownloadRowsMime, QByteArray::number(records.Count()));
    return data;
}

void TDownloadListView::startDrag(Qt::DropActions)
{
    QMimeData* data = DownloadRowsMimeData(model_.GetSelectedFromList());
    if (!data)
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    // Copy or link is offered, with link as the default, so the list never offers to move rows
    // away.
    drag->exec(Qt::CopyAction | Qt::LinkAction, Qt::LinkAction);
}

}  // namespace kalvo
