/*
 * Keeps the download categories in two forms built from the same category file: an owning list
 * (items_) filled by parsing each line's fields, and the "Categories" branch of tree_, whose node
 * texts are the names and whose nesting follows each line's leading tabs. List entries and nodes
 * are matched only by name, with case ignored in GetByName and exact in FindCategoryNode. Saving
 * walks the tree, not the list, so a category is written only if it has a node, and file order is
 * tree order. Removed categories move to removed_, so pointers held elsewhere stay valid.
 */
#include "manager/Categories.h"

#include "core/AtomicFile.h"
#include "core/ReportError.h"
#include "manager/TextCase.h"
#include "platform/Locations.h"

#include <QFileInfo>
#include <algorithm>
#include <stdexcept>

namespace kalvo {

namespace {

// Deeper nesting in the file is attached to the deepest allowed level, so a
// damaged file cannot build a tree too deep to walk.
constexpr size_t MaxNesting = 64;

// Removes and returns the text up to the next TAB (or all that is left).
std::string TakeField(std::string& rest, bool& hadTab)
{
    // Example: rest "Video\tmp4\tYes" gives "Video", leaves "mp4\tYes" and sets hadTab; with no
    // TAB, substr and erase both reach npos, so the whole rest is returned and rest becomes empty.
    const auto tab = rest.find('\t');
    hadTab = tab != std::string::npos;
    std::string field = rest.substr(0, tab);
    rest.erase(0, hadTab ? tab + 1 : std::string::npos);
    return field;
}

size_t LeadingTabs(const std::string& line)
{
    const auto pos = line.find_first_not_of('\t');
    // A line of only tabs returns its full length, which callers use to recognise lines that carry
    // nothing.
    return pos == std::string::npos ? line.size() : pos;
}

// Fields in order are name, extensions, auto-save "Yes"/"No", folder and completion dialog
// "Yes"/"No"; any text but "Yes" reads as false, and missing trailing fields arrive as empty
// strings because TakeField on an empty rest returns "".
std::unique_ptr<TCategory> ParseLine(std::string rest)
{
    rest.erase(0, LeadingTabs(rest));
    auto category = std::make_unique<TCategory>();
    bool hadTab = false;
    category->SetName(TakeField(rest, hadTab));
    category->SetExtensions(TakeField(rest, hadTab));
    category->SetAutoSave(TakeField(rest, hadTab) == "Yes");
    const std::string folder = TakeField(rest, hadTab);
    category->SetSaveFolder(folder);
    if (hadTab)  // an older file has no fifth field: the flag keeps its initial value
        category->SetShowCompleteDialog(rest == "Yes");
    return category;
}

}  // namespace

TCategoryList::TCategoryList(std::string fileName) : fileName_(std::move(fileName))
{
    // The file is read twice: here for the list, and again by PopulateTree for the tree nodes.
    Contain("constructor TCategoryList.Create", [&] { LoadFromFile(); });
    PopulateTree();
}

TCategoryList::TCategoryList() : TCategoryList(CategoryFile()) {}

std::vector<std::string> TCategoryList::ReadLines() const
{
    std::vector<std::string> lines;
    if (!QFileInfo::exists(QString::fromStdString(fileName_)))
        return lines;
    const std::string content = ReadWholeFile(fileName_);
    size_t start = 0;
    while (start < content.size()) {
        auto end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        std::string line = content.substr(start, end - start);
        // SaveToFile ends lines with CRLF, so the '\r' is dropped before parsing.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (LeadingTabs(line) < line.size())  // blank lines carry nothing
            lines.push_back(std::move(line));
        // After the last line, end equals content.size(), so start passes the size and the loop
        // stops.
        start = end + 1;
    }
    return lines;
}

void TCategoryList::LoadFromFile()
{
    for (const std::string& line : ReadLines()) {
        // One bad line does not stop the others from loading.
        Contain("constructor TCategoryList.Create", [&] { items_.push_back(ParseLine(line)); });
    }
}

TCategory* TCategoryList::Get(int i) const
{
    TCategory* found = nullptr;
    Contain("function TCategoryList.Get(i : integer): TCategory", [&] {
        // An out-of-range index throws inside Contain, which leaves found null for the caller.
        if (i < 0 || i >= Count())
            throw std::out_of_range("category index out of range");
        found = items_[size_t(i)].get();
    });
    return found;
}

TCategory* TCategoryList::Add(std::unique_ptr<TCategory> category, bool save)
{
    TCategory* added = nullptr;
    Contain("procedure TCategoryList.Add(Category : TCategory; Save : boolean)", [&] {
        items_.push_back(std::move(category));
        added = items_.back().get();
        // SaveToFile writes from the tree, so a category added here without a node under
        // "Categories" is not written.
        if (save)
            SaveToFile();
    });
    return added;
}

void TCategoryList::Remove(TCategory* category)
{
    Contain("procedure TCategoryList.Remove(Category : TCategory)", [&] {
        Forget(category);
        SaveToFile();
    });
}

void TCategoryList::Forget(TCategory* category)
{
    auto it = std::find_if(items_.begin(), items_.end(), [&](const auto& c) { return c.get() == category; });
    if (it != items_.end()) {
        // Kept in removed_ rather than destroyed; a pointer that is not in the list changes
        // nothing.
        removed_.push_back(std::move(*it));
        items_.erase(it);
    }
}

TCategory* TCategoryList::AddCategory(std::unique_ptr<TCategory> category, TTreeNode* parent)
{
    TCategory* added = nullptr;
    Contain("procedure TCategoryList.AddCategory", [&] {
        // A parent outside the "Categories" branch, such as "Status", is replaced by "Categories"
        // itself.
        if (!parent || !(parent == tree_.Categories() || parent->IsBelow(tree_.Categories())))
            parent = tree_.Categories();
        // The node is inserted before Add saves; otherwise the new category would be missing from
        // the written file.
        InsertCategoryNode(parent, category->Name());
        parent->Expanded = true;
        added = Add(std::move(category), true);
    });
    return added;
}

void TCategoryList::ChangeCategoryInTreeView(const std::string& oldName, const std::string& newName)
{
    Contain("procedure TForm_Main.ChangeCategoryInTreeView(oldName, newName : string)", [&] {
        TTreeNode* renamed = nullptr;
        tree_.Categories()->ForEachBelow([&](TTreeNode& node, int) {
            if (node.Text == oldName)
                renamed = &node;
            // Returning false stops the walk at the first match.
            return !renamed;
        });
        if (!renamed)
            return;
        renamed->Text = newName;
        // The siblings stay in alphabetical order.
        MoveCategoryNode(renamed->Parent(), renamed);
    });
}

void TCategoryList::DeleteCategory(TCategory* category)
{
    Contain("procedure TCategoryList.DeleteCategory", [&] {
        // Subcategories are collected while the node is still attached, because FindCategoryNode
        // searches only below "Categories".
        std::vector<TCategory*> doomed = GetSubCategories(category);
        doomed.insert(doomed.begin(), category);
        if (TTreeNode* node = FindCategoryNode(category))
            node->Detach();
        for (TCategory* c : doomed)
            Forget(c);
        SaveToFile();
    });
}

TCategory* TCategoryList::GetByName(const std::string& Name) const
{
    TCategory* found = nullptr;
    Contain("function TCategoryList.GetByName(Name : string): TCategory", [&] {
        for (const auto& c : items_)
            if (SameText(c->Name(), Name))
                return void(found = c.get());
    });
    return found;
}

TCategory* TCategoryList::GetByFileName(const std::string& FileName) const
{
    TCategory* found = nullptr;
    Contain("function TCategoryList.GetByFileName(FileName : string): TCategory", [&] {
        for (const auto& c : items_)
            if (c->BelongsToCategory(FileName))
                return void(found = c.get());
    });
    return found;
}

void TCategoryList::PopulateTree(const TCategoryTreeTexts& texts)
{
    tree_.Populate(texts);
    AddCategoriesToTreeView(tree_.Categories());
}

void TCategoryList::AddCategoriesToTreeView(TTreeNode* Node)
{
    Contain("procedure TCategoryList.AddCategoriesToTreeView(Node : TTreeNode)", [&] {
        // path[d] is the node that lines nested d tabs deep are placed below.
        std::vector<TTreeNode*> path{Node};
        for (const std::string& line : ReadLines()) {
            // Clamping to path.size()-1 lets a line sit at most one level below the previous line.
            // Example: for "A", "\tB", "\t\t\tC", A hangs under Node and B under A, while C,
            // though three tabs deep, gets depth 2 and hangs under B.
            const size_t depth = std::min({LeadingTabs(line), path.size() - 1, MaxNesting});
            const std::string rest = line.substr(LeadingTabs(line));
            TTreeNode* parent = path[depth];
            // Only the name field becomes node text; LoadFromFile reads the other fields.
            TTreeNode* node = InsertCategoryNode(parent, rest.substr(0, rest.find('\t')));
            parent->Expanded = true;
            // Dropping the deeper entries makes later lines at this depth or shallower attach to
            // this node's ancestors.
            path.resize(depth + 1);
            path.push_back(node);
        }
    });
}

namespace {
// Returns the index of the first child whose lower-cased text sorts after name, or Count() to
// append; children with an equal name stay before the new one.
int AlphabeticalPlace(const TTreeNode* parent, const std::string& name)
{
    const std::string lower = LowerText(name);
    for (int i = 0; i < parent->Count(); ++i)
        if (LowerText(parent->Child(i)->Text) > lower)
            return i;
    return parent->Count();
}
}  // namespace

TTreeNode* TCategoryList::InsertCategoryNode(TTreeNode* parent, const std::string& name)
{
    TTreeNode* node = nullptr;
    Contain("function TCategoryList.InsertCategoryNode(Parent : TTreeNode; Name : string): TTreeNode",
            [&] { node = parent->InsertChild(AlphabeticalPlace(parent, name), name); });
    return node;
}

void TCategoryList::MoveCategoryNode(TTreeNode* target, TTreeNode* node)
{
    Contain("procedure TCategoryList.MoveCategoryNode(Target, Node : TTreeNode)", [&] {
        // A target below the node would make the node its own ancestor.
        if (!target || !node || target == node || target->IsBelow(node))
            return;
        std::unique_ptr<TTreeNode> moved = node->Detach();
        // A root has no parent, so Detach returns nothing and the root stays in place.
        if (!moved)
            return;
        const int place = AlphabeticalPlace(target, moved->Text);
        target->Adopt(place, std::move(moved));
    });
}

TTreeNode* TCategoryList::FindCategoryNode(const TCategory* category) const
{
    TTreeNode* found = nullptr;
    Contain("function TCategoryList.FindCategoryNode(Category : TCategory): TTreeNode", [&] {
        if (!category)
            return;
        tree_.Categories()->ForEachBelow([&](TTreeNode& n, int) {
            // The comparison is exact, unlike GetByName, which ignores case.
            if (n.Text == category->Name())
                found = &n;
            return !found;
        });
    });
    return found;
}

std::vector<TCategory*> TCategoryList::GetSubCategories(const TCategory* category) const
{
    std::vector<TCategory*> result;
    Contain("function TCategoryList.GetSubCategories(Category : TCategory): TCategoryList", [&] {
        if (TTreeNode* node = FindCategoryNode(category))
            node->ForEachBelow([&](TTreeNode& n, int) {
                if (TCategory* sub = GetByName(n.Text))
                    result.push_back(sub);
                return true;
            });
    });
    return result;
}

void TCategoryList::SaveToFile()
{
    Contain("procedure TCategoryList.SaveToFile", [&] {
        std::string content;
        tree_.Categories()->ForEachBelow([&](TTreeNode& n, int depth) {
            if (const TCategory* c = GetByName(n.Text))
                content += std::string(size_t(depth), '\t') + c->toString() + "\r\n";
            return true;
        });
        WriteFileAtomic(fileName_, content);
    });
}

}  // namespace kalvo
