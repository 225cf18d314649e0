/*
 * Nodes own their children through unique_ptr and keep a raw parent pointer that only Adopt and
 * Detach set, so a subtree moves by detaching it and adopting it elsewhere. TCategoryTree owns the
 * four roots, which Populate rebuilds, destroying every earlier node. Its ForEach walk gives the
 * display order that NodeCount, AbsoluteIndex and NodeAt share. The two Accepts functions decide
 * drag-and-drop targets from node positions alone.
 */
#include "manager/CategoryTree.h"

#include "core/Constants.h"

#include <algorithm>
#include <utility>

namespace kalvo {

TTreeNode::TTreeNode(std::string text, int imageIndex)
    : Text(std::move(text)), ImageIndex(imageIndex), SelectedIndex(imageIndex)
{}

TTreeNode* TTreeNode::Child(int i) const
{
    return i >= 0 && i < Count() ? children_[size_t(i)].get() : nullptr;
}

int TTreeNode::Index() const
{
    // Roots have no parent, so they report -1.
    if (!parent_)
        return -1;
    const auto& siblings = parent_->children_;
    // Finds the node by address with a linear search among its siblings.
    for (size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i].get() == this)
            return int(i);
    return -1;
}

bool TTreeNode::IsBelow(const TTreeNode* ancestor) const
{
    // The walk starts at the parent, so a node is never below itself.
    for (const TTreeNode* p = parent_; p; p = p->parent_)
        if (p == ancestor)
            return true;
    return false;
}

TTreeNode* TTreeNode::InsertChild(int index, std::string text, int imageIndex)
{
    return Adopt(index, std::make_unique<TTreeNode>(std::move(text), imageIndex));
}

TTreeNode* TTreeNode::AddChild(std::string text, int imageIndex)
{
    return InsertChild(Count(), std::move(text), imageIndex);
}

TTreeNode* TTreeNode::Adopt(int index, std::unique_ptr<TTreeNode> node)
{
    // Example: with three children, index 9 becomes 3 (append) and -1 becomes 0.
    index = std::clamp(index, 0, Count());
    node->parent_ = this;
    return children_.insert(children_.begin() + index, std::move(node))->get();
}

std::unique_ptr<TTreeNode> TTreeNode::Detach()
{
    const int i = Index();
    // A root or an already detached node stays where it is, and nothing is returned.
    if (i < 0)
        return nullptr;
    auto& siblings = parent_->children_;
    std::unique_ptr<TTreeNode> self = std::move(siblings[size_t(i)]);
    siblings.erase(siblings.begin() + i);
    parent_ = nullptr;
    return self;
}

bool TTreeNode::ForEachBelow(const std::function<bool(TTreeNode&, int)>& visit, int depth)
{
    for (auto& child : children_) {
        // A false from visit or from a deeper call is passed up, so every level stops.
        if (!visit(*child, depth) || !child->ForEachBelow(visit, depth + 1))
            return false;
    }
    return true;
}

TCategoryTreeTexts TCategoryTreeTexts::Translated()
{
    TCategoryTreeTexts texts;
    const std::pair<std::string*, const std::string*> pairs[] = {
        {&texts.All, &TextAll},
        {&texts.Categories, &TextCategories},
        {&texts.Status, &TextStatus},
        {&texts.History, &TextHistory},
        {&texts.Downloading, &StatusDownloading},
        {&texts.Paused, &StatusPaused},
        {&texts.Scheduled, &StatusScheduled},
        {&texts.Queued, &StatusQueued},
        {&texts.Hours24, &Text24Hours},
        {&texts.Days7, &Text7Days},
        {&texts.Days30, &Text30Days},
    };
    for (const auto& [text, translated] : pairs)
        if (!translated->empty())
            *text = *translated;
    return texts;
}

TCategoryTree::TCategoryTree(const TCategoryTreeTexts& texts)
{
    Populate(texts);
}

void TCategoryTree::Populate(const TCategoryTreeTexts& texts)
{
    // Clearing the roots destroys every node, category nodes included, which is why
    // TCategoryList::PopulateTree adds them again afterwards.
    roots_.clear();
    for (const std::string* text : {&texts.All, &texts.Categories, &texts.Status, &texts.History})
        roots_.push_back(std::make_unique<TTreeNode>(*text, 0));
    Categories()->Expanded = true;
    // Roots use image 0, the status children 1 to 4, and the history children 5 to 7.
    int image = 1;
    for (const std::string* text : {&texts.Downloading, &texts.Paused, &texts.Scheduled, &texts.Queued})
        Status()->AddChild(*text, image++);
    Status()->Expanded = true;
    for (const std::string* text : {&texts.Hours24, &texts.Days7, &texts.Days30})
        History()->AddChild(*text, image++);
    History()->Expanded = true;
}

TTreeNode* TCategoryTree::Root(int i) const
{
    return i >= 0 && i < RootCount() ? roots_[size_t(i)].get() : nullptr;
}

bool TCategoryTree::ForEach(const std::function<bool(TTreeNode&)>& visit) const
{
    for (const auto& root : roots_) {
        // Each root is visited before its subtree, which gives display order.
        if (!visit(*root) || !root->ForEachBelow([&](TTreeNode& n, int) { return visit(n); }))
            return false;
    }
    return true;
}

int TCategoryTree::NodeCount() const
{
    int count = 0;
    ForEach([&](TTreeNode&) { return ++count, true; });
    return count;
}

int TCategoryTree::AbsoluteIndex(const TTreeNode* node) const
{
    // Example: with two categories under "Categories", "All" is 0, "Categories" is 1, the
    // categories are 2 and 3, and "Status" is 4; a node not in the tree gives -1.
    int index = 0, found = -1;
    ForEach([&](TTreeNode& n) {
        if (&n == node)
            found = index;
        ++index;
        return found < 0;
    });
    return found;
}

TTreeNode* TCategoryTree::NodeAt(int absoluteIndex) const
{
    int index = 0;
    TTreeNode* found = nullptr;
    ForEach([&](TTreeNode& n) {
        // A negative or too large index never matches, so the result stays null.
        if (index++ == absoluteIndex)
            found = &n;
        return !found;
    });
    return found;
}

bool AcceptsDownloads(const TCategoryTree& tree, const TTreeNode* target, const TTreeNode* selected)
{
    if (!target || target == selected)
        return false;
    // "Categories" itself is refused, because IsBelow excludes the node itself; only "All" or a
    // category node qualifies.
    return target == tree.All() || target->IsBelow(tree.Categories());
}

bool AcceptsCategory(const TCategoryTree& tree, const TTreeNode* dragged, const TTreeNode* target)
{
    // Only a category node can be dragged; the "Categories" root is not below itself and is
    // refused.
    if (!dragged || !target || !dragged->IsBelow(tree.Categories()))
        return false;
    const bool inCategories = target == tree.Categories() || target->IsBelow(tree.Categories());
    // A target inside the dragged subtree would create a loop.
    return inCategories && target != dragged && !target->IsBelow(dragged);
}

}  // namespace kalvo
