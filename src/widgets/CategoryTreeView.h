// The categories pane's view: the category tree with its images, which takes
// rows dragged from the download list onto a category (or "All") and lets a
// category node be dragged below another. What a drop may do is decided by
// the category tree's rules; what it changes is done through the hooks.
#pragma once

#include <QTreeView>

#include <functional>

namespace kalvo {

class TCategoryTree;
class TCategoryTreeModel;
class TTreeNode;

// The MIME type that marks a drag of a category node of this pane.
inline constexpr char kCategoryNodeMime[] = "application/x-kalvo-category-node";

class TCategoryTreeView : public QTreeView {
public:
    TCategoryTreeView(const TCategoryTree& tree, TCategoryTreeModel& model, QWidget* parent = nullptr);

    // The node of the current item; none without one.
    TTreeNode* CurrentNode() const;
    // Makes the node's item current (and selected).
    void SelectNode(const TTreeNode* node);

    // Download rows dropped on `target`; a category node moved below `target`;
    // the Delete key.
    std::function<void(TTreeNode* target)> OnDownloadsDropped;
    std::function<void(TTreeNode* dragged, TTreeNode* target)> OnCategoryMoved;
    std::function<void()> OnDelete;

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Whether the drag's content may be dropped at `position`, and where.
    TTreeNode* DropTarget(const QMimeData* data, const QPoint& position) const;
    // The category node a drag carries (by its absolute position).
    TTreeNode* DraggedNode(const QMimeData* data) const;

    const TCategoryTree& tree_;
    TCategoryTreeModel& model_;
};

}  // namespace kalvo
