// The tree behind the categories pane: text nodes with children and an
// expanded flag. It holds no widgets; the pane displays it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kalvo {

class TTreeNode {
public:
    explicit TTreeNode(std::string text, int imageIndex = 0);

    std::string Text;
    int ImageIndex = 0;
    int SelectedIndex = 0;
    bool Expanded = false;

    TTreeNode* Parent() const { return parent_; }
    int Count() const { return int(children_.size()); }
    // The i-th child, or none when i is out of range.
    TTreeNode* Child(int i) const;
    // Position among the parent's children (-1 for a node without parent).
    int Index() const;
    // True when this node lies somewhere below `ancestor` (not the node itself).
    bool IsBelow(const TTreeNode* ancestor) const;

    // Adds a new child at `index` (clamped to the child count) and returns it.
    TTreeNode* InsertChild(int index, std::string text, int imageIndex = 0);
    TTreeNode* AddChild(std::string text, int imageIndex = 0);
    // Takes a subtree into this node at `index`; returns the node.
    TTreeNode* Adopt(int index, std::unique_ptr<TTreeNode> node);
    // Removes the node from its parent; the caller receives the subtree.
    std::unique_ptr<TTreeNode> Detach();
    // Deletes all children.
    void Clear() { children_.clear(); }

    // Visits the nodes below this one depth first (pre-order), with the depth
    // below this node (0 for direct children). Stops when visit returns false.
    bool ForEachBelow(const std::function<bool(TTreeNode&, int depth)>& visit, int depth = 0);

private:
    TTreeNode* parent_ = nullptr;
    std::vector<std::unique_ptr<TTreeNode>> children_;
};

// Texts of the four root nodes and their children, in the user's language.
struct TCategoryTreeTexts {
    std::string All = "All", Categories = "Categories", Status = "Status", History = "History";
    std::string Downloading = "Downloading", Paused = "Paused", Scheduled = "Scheduled", Queued = "Queued";
    std::string Hours24 = "24 Hours", Days7 = "7 Days", Days30 = "30 Days";

    // The translated constants of the running program (English until they
    // are initialised).
    static TCategoryTreeTexts Translated();
};

// The pane's tree: four root nodes "All", "Categories", "Status", "History".
class TCategoryTree {
public:
    explicit TCategoryTree(const TCategoryTreeTexts& texts = {});

    // Clears the tree and builds the four root nodes with their fixed children;
    // "Categories" starts without children.
    void Populate(const TCategoryTreeTexts& texts);

    int RootCount() const { return int(roots_.size()); }
    TTreeNode* Root(int i) const;
    TTreeNode* All() const { return Root(0); }
    TTreeNode* Categories() const { return Root(1); }
    TTreeNode* Status() const { return Root(2); }
    TTreeNode* History() const { return Root(3); }

    // Every node in display order (roots and their subtrees, pre-order).
    int NodeCount() const;
    int AbsoluteIndex(const TTreeNode* node) const;
    TTreeNode* NodeAt(int absoluteIndex) const;

private:
    bool ForEach(const std::function<bool(TTreeNode&)>& visit) const;
    std::vector<std::unique_ptr<TTreeNode>> roots_;
};

// Whether rows dragged from the download list may be dropped on `target`:
// "All" (which clears their category) or a category node, but not the node
// whose view is shown (`selected`).
bool AcceptsDownloads(const TCategoryTree& tree, const TTreeNode* target, const TTreeNode* selected);
// Whether the category node `dragged` may be moved below `target`: the
// target is "Categories" or a category outside the dragged node's subtree.
bool AcceptsCategory(const TCategoryTree& tree, const TTreeNode* dragged, const TTreeNode* target);

}  // namespace kalvo
