/*
 * Mirrors the category tree in a standard item model and maps a chosen node to the download list's
 * view. Fill rebuilds every item from the tree's roots and stores a raw pointer to its TTreeNode
 * under NodeRole; NodeOf reads that pointer back, so the model must be refilled before any of
 * those nodes is destroyed. ShowViewOfNode picks the list's filter by the node's place in the
 * tree. IndexOfAbsolute finds the item of the tree's node at an absolute index by a depth-first
 * search of the model.
 */
#include "widgets/CategoryTreeModel.h"

#include "core/Constants.h"
#include "manager/CategoryTree.h"
#include "manager/DownloadListModel.h"

#include <array>
#include <functional>

namespace kalvo {

namespace {

// A role past Qt::UserRole, so the node pointer never collides with display or decoration data.
constexpr int NodeRole = Qt::UserRole + 1;

// The pane's images by image index: folders, the four states, the history spans.
QIcon CategoryImage(int imageIndex)
{
    static const std::array<const char*, 8> names = {"folder",
                                                     "emblem-downloads",
                                                     "media-playback-pause",
                                                     "appointment-soon",
                                                     "view-list-symbolic",
                                                     "document-open-recent",
                                                     "document-open-recent",
                                                     "document-open-recent"};
    // An index out of range falls back to the folder image: 9 gives "folder".
    const char* name = imageIndex >= 0 && size_t(imageIndex) < names.size() ? names[size_t(imageIndex)] : names[0];
    return QIcon::fromTheme(name);
}

QStandardItem* ItemOf(TTreeNode& node)
{
    auto* item = new QStandardItem(CategoryImage(node.ImageIndex), QString::fromStdString(node.Text));
    item->setEditable(false);
    item->setData(QVariant::fromValue(static_cast<void*>(&node)), NodeRole);
    for (int i = 0; i < node.Count(); ++i)
        item->appendRow(ItemOf(*node.Child(i)));
    return item;
}

}  // namespace

void ShowViewOfNode(const TCategoryTree& tree, TTreeNode* node, TDownloadListModel& list)
{
    list.SetSelectedNode(node);
    // The node is recorded as selected first, whatever filter follows; no node and the All node
    // both show everything.
    if (!node || node == tree.All()) {
        list.ShowAll();
        return;
    }
    const TTreeNode* parent = node->Parent();
    if (node == tree.Categories())
        list.ShowAllCategory();
    else if (node->IsBelow(tree.Categories()))
        list.ShowCategory(node->Text);
    else if (node == tree.Status())
        list.ShowAllStatus();
    else if (parent == tree.Status()) {
        const std::array<const std::string*, 4> statuses{&StatusDownloading, &StatusPaused, &StatusScheduled,
                                                         &StatusQueued};
        // Children of Status map by position, 0 Downloading to 3 Queued; a child at index 4 leaves
        // the filter unchanged.
        if (node->Index() < int(statuses.size()))
            list.ShowStatus(*statuses[size_t(node->Index())]);
    } else if (node == tree.History()) {
        // The History node itself shows the widest span, 30 days.
        list.ShowHistory(Text30Days);
    } else if (parent == tree.History()) {
        const std::array<const std::string*, 3> spans{&Text24Hours, &Text7Days, &Text30Days};
        // Children of History map by position to 24 hours, 7 days and 30 days.
        if (node->Index() < int(spans.size()))
            list.ShowHistory(*spans[size_t(node->Index())]);
    }
}

void TCategoryTreeModel::Fill(const TCategoryTree& tree)
{
    // Old items and their node pointers are dropped before the rebuild.
    clear();
    for (int i = 0; i < tree.RootCount(); ++i)
        appendRow(ItemOf(*tree.Root(i)));
}

TTreeNode* TCategoryTreeModel::NodeOf(const QModelIndex& index) const
{
    // An invalid index, such as the root, gives null.
    return index.isValid() ? static_cast<TTreeNode*>(index.data(NodeRole).value<void*>()) : nullptr;
}

QModelIndex TCategoryTreeModel::IndexOfAbsolute(const TCategoryTree& tree, int absoluteIndex) const
{
    const TTreeNode* wanted = tree.NodeAt(absoluteIndex);
    // std::function lets the lambda call itself for each item's children.
    std::function<QModelIndex(const QModelIndex&)> find = [&](const QModelIndex& parent) -> QModelIndex {
        for (int row = 0; row < rowCount(parent); ++row) {
            const QModelIndex item = index(row, 0, parent);
            if (NodeOf(item) == wanted)
                return item;
            if (const QModelIndex below = find(item); below.isValid())
                return below;
        }
        return {};
    };
    // When the tree has no node at that index, no search is made.
    return wanted ? find(QModelIndex()) : QModelIndex();
}

}  // namespace kalvo
