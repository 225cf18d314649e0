/*
 * Wires the categories pane's tree view to its item model and the category tree. The current item
 * maps to a tree node through the model, and a node is found again by its absolute position in the
 * tree. A category drag carries that absolute position as text. Drops are checked in both
 * dragMoveEvent and dropEvent through DropTarget, which asks the tree's AcceptsDownloads or
 * AcceptsCategory rules. The tree is held as a const reference, so accepted drops and the Delete
 * key act only through the hooks.
 */
#include "widgets/CategoryTreeView.h"

#include "core/ReportError.h"
#include "manager/CategoryTree.h"
#include "widgets/CategoryTreeModel.h"
#include "widgets/DownloadListView.h"

#include <QDrag>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>

namespace kalvo {

TCategoryTreeView::TCategoryTreeView(const TCategoryTree& tree, TCategoryTreeModel& model, QWidget* parent)
    : QTreeView(parent), tree_(tree), model_(model)
{
    setObjectName("TreeView_Categories");
    setHeaderHidden(true);
    setIndentation(19);
    setModel(&model);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    // Expands the items the model holds at construction time.
    expandAll();
}

TTreeNode* TCategoryTreeView::CurrentNode() const
{
    return model_.NodeOf(currentIndex());
}

void TCategoryTreeView::SelectNode(const TTreeNode* node)
{
    // Goes through the node's absolute position because the model finds items by display order; if
    // no item matches, the index is invalid and the current item stays as it was.
    const QModelIndex index = model_.IndexOfAbsolute(tree_, tree_.AbsoluteIndex(node));
    if (index.isValid())
        setCurrentIndex(index);
}

TTreeNode* TCategoryTreeView::DropTarget(const QMimeData* data, const QPoint& position) const
{
    // indexAt gives an invalid index over empty space, so target is whatever NodeOf returns for
    // it; the rules below receive it as is.
    TTreeNode* target = model_.NodeOf(indexAt(position));
    // Download rows are judged with the current node as the third argument, and a category drag
    // with the node decoded from the data; a refusal returns none, which the callers read as no
    // drop.
    if (data->hasFormat(kDownloadRowsMime))
        return AcceptsDownloads(tree_, target, CurrentNode()) ? target : nullptr;
    if (data->hasFormat(kCategoryNodeMime))
        return AcceptsCategory(tree_, DraggedNode(data), target) ? target : nullptr;
    // Content in any other format has no target.
    return nullptr;
}

void TCategoryTreeView::startDrag(Qt::DropActions)
{
    TTreeNode* node = CurrentNode();
    // Only categories move; the fixed nodes stay where they are.
    if (!node || !node->IsBelow(tree_.Categories()))
        return;
    // The payload is the node's absolute position as decimal text, which DraggedNode turns back
    // into a node, so the tree's order must not change between the start of the drag and the drop.
    auto* data = new QMimeData;
    data->setData(kCategoryNodeMime, QByteArray::number(tree_.AbsoluteIndex(node)));
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    // exec blocks until the drop ends, and only a move is offered.
    drag->exec(Qt::MoveAction);
}

TTreeNode* TCategoryTreeView::DraggedNode(const QMimeData* data) const
{
    bool ok = false;
    // A payload that is not a number, such as an empty one, leaves ok false and gives none rather
    // than the node at position 0.
    const int absolute = data->data(kCategoryNodeMime).toInt(&ok);
    return ok ? tree_.NodeAt(absolute) : nullptr;
}

void TCategoryTreeView::dragEnterEvent(QDragEnterEvent* event)
{
    const QMimeData* data = event->mimeData();
    // Entry is decided by format alone; whether the node under the cursor takes the drop is left
    // to dragMoveEvent.
    if (data->hasFormat(kDownloadRowsMime) || data->hasFormat(kCategoryNodeMime))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TCategoryTreeView::dragMoveEvent(QDragMoveEvent* event)
{
    // Checked again on every move, so acceptance follows the rules for the node under the cursor.
    if (DropTarget(event->mimeData(), event->position().toPoint()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TCategoryTreeView::dropEvent(QDropEvent* event)
{
    Contain("procedure TForm_Main.TreeView_CategoriesDragDrop", [&] {
        // The target is worked out again at drop time instead of relying on the last move event,
        // so a drop is acted on only if the rules accept it here.
        TTreeNode* target = DropTarget(event->mimeData(), event->position().toPoint());
        if (!target) {
            event->ignore();
            return;
        }
        event->acceptProposedAction();
        // Download rows come first; any other accepted drop must be a category drag, so its node
        // is decoded again.
        if (event->mimeData()->hasFormat(kDownloadRowsMime)) {
            if (OnDownloadsDropped)
                OnDownloadsDropped(target);
        } else if (OnCategoryMoved) {
            OnCategoryMoved(DraggedNode(event->mimeData()), target);
        }
    });
}

void TCategoryTreeView::keyPressEvent(QKeyEvent* event)
{
    // Delete is taken only when OnDelete is set; otherwise the base view handles the key.
    if (event->key() == Qt::Key_Delete && OnDelete) {
        OnDelete();
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

}  // namespace kalvo
