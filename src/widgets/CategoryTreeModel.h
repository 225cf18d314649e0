// The categories pane's tree as an item model, and which view of the
// download list each of its nodes shows.
#pragma once

#include <QStandardItemModel>

namespace kalvo {

class TCategoryTree;
class TDownloadListModel;
class TTreeNode;

// Shows `node`'s view in `list`: every record, the records with a category,
// one category, one status or one span of history.
void ShowViewOfNode(const TCategoryTree& tree, TTreeNode* node, TDownloadListModel& list);

class TCategoryTreeModel : public QStandardItemModel {
public:
    explicit TCategoryTreeModel(QObject* parent = nullptr) : QStandardItemModel(parent) {}
    // Rebuilds the items from `tree`, expanded nodes noted in ExpandedRole.
    void Fill(const TCategoryTree& tree);
    // The tree node of an item; none for an invalid index.
    TTreeNode* NodeOf(const QModelIndex& index) const;
    // The item of the node at `absoluteIndex` in display order.
    QModelIndex IndexOfAbsolute(const TCategoryTree& tree, int absoluteIndex) const;
};

}  // namespace kalvo
