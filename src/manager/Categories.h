// The list of all download categories, the category file "cat.dat" and the
// category tree that holds their hierarchy.
#pragma once

#include "manager/Category.h"
#include "manager/CategoryTree.h"

#include <memory>
#include <string>
#include <vector>

namespace kalvo {

class TCategoryList {
public:
    // Reads the category file (`fileName`, normally CategoryFile()) into the
    // list and builds the tree from it. A missing file gives no categories.
    explicit TCategoryList(std::string fileName);
    // The program's category file.
    TCategoryList();
    TCategoryList(const TCategoryList&) = delete;
    TCategoryList& operator=(const TCategoryList&) = delete;

    const std::string& FileName() const { return fileName_; }

    int Count() const { return int(items_.size()); }
    // The i-th category, or none when i is out of range.
    TCategory* Get(int i) const;
    // Appends the category (the list owns it) and returns it; saves the file
    // from the tree when `save` is true.
    TCategory* Add(std::unique_ptr<TCategory> category, bool save);
    // Takes the category out of the list and saves the file. The object stays
    // alive until the list is destroyed, since records may still refer to it.
    void Remove(TCategory* category);
    // Adds the category with its node below `parent` (a category node or
    // "Categories"), at its alphabetical place, and saves the file.
    TCategory* AddCategory(std::unique_ptr<TCategory> category, TTreeNode* parent);
    // Gives the first node below "Categories" whose text is `oldName`
    // (case matters) the text `newName` and moves it to its alphabetical
    // place among its siblings; the file is not saved.
    void ChangeCategoryInTreeView(const std::string& oldName, const std::string& newName);
    // Removes the category and every category below its node from the list
    // and the tree, and saves the file. Records keep their category objects,
    // which stay alive with the list.
    void DeleteCategory(TCategory* category);
    // First category whose name equals `Name` without regard to case.
    TCategory* GetByName(const std::string& Name) const;
    // First category, in list order, that takes the file.
    TCategory* GetByFileName(const std::string& FileName) const;

    // The tree the categories pane shows; its node "Categories" carries the
    // hierarchy written to the file.
    TCategoryTree& Tree() { return tree_; }
    // Rebuilds the tree: four root nodes, the categories from the file below
    // "Categories".
    void PopulateTree(const TCategoryTreeTexts& texts = TCategoryTreeTexts::Translated());
    // Builds the category nodes below `Node` from the category file.
    void AddCategoriesToTreeView(TTreeNode* Node);
    // Inserts a node among parent's children in alphabetical place (case ignored).
    TTreeNode* InsertCategoryNode(TTreeNode* parent, const std::string& name);
    // Moves `node` with its subtree below `target`, in alphabetical place.
    // Refused when target is the node itself or lies below it.
    void MoveCategoryNode(TTreeNode* target, TTreeNode* node);
    // The node below "Categories" whose text equals the category's name exactly.
    TTreeNode* FindCategoryNode(const TCategory* category) const;
    // The categories of all nodes below the category's node, depth first.
    std::vector<TCategory*> GetSubCategories(const TCategory* category) const;
    // Writes the category file from the tree, atomically.
    void SaveToFile();

private:
    void LoadFromFile();
    // Takes the category out of the list; it stays alive in removed_.
    void Forget(TCategory* category);
    std::vector<std::string> ReadLines() const;

    std::string fileName_;
    std::vector<std::unique_ptr<TCategory>> items_;
    std::vector<std::unique_ptr<TCategory>> removed_;
    TCategoryTree tree_;
};

}  // namespace kalvo
