// The categories pane: the tree of categories, states and history beside
// the download list. Selecting a node refills the list with that node's
// view (keeping the selected downloads selected); its commands add, edit and
// delete categories; downloads dropped on a node are filed under it and a
// category dragged onto another moves below it. Everything it changes is
// saved at once (records, the category file).
#pragma once

#include <QObject>

#include <array>
#include <memory>

class QAction;
class QMenu;

namespace kalvo {

class TCategory;
class TCategoryTreeModel;
class TCategoryTreeView;
class TDownloadListModel;
class TDownloadListView;
class TMessageBoxes;
class TProgramServices;
class TTreeNode;

class TCategoriesPane : public QObject {
public:
    TCategoriesPane(TProgramServices& services, TMessageBoxes& boxes, TDownloadListView& list,
                    TDownloadListModel& listModel, QWidget* parent);
    ~TCategoriesPane() override;

    TCategoryTreeView& View() { return *view_; }
    // The main menu's Add, Edit and Delete Category entries.
    const std::array<QAction*, 3>& MenuActions() const { return menuActions_; }
    QMenu& PopupMenu() { return *popup_; }

    // From now on a new selection refills the list (not while the window is built).
    void SetReady() { ready_ = true; }
    // Selects the node at the absolute position (the first node when there is none).
    void SelectAbsolute(int absoluteIndex);
    // The absolute position of the selected node.
    int SelectedAbsolute() const;
    // Shows or hides the pane; hidden, "All" is selected so the list shows everything.
    void ShowPane(bool shown);

    // Refills the list for the selected node; with `keepSelection` the
    // selected downloads stay selected and the scroll position stays when
    // the number of rows did not change.
    void PopulateVDT(bool keepSelection);

    // Rebuilds the tree after the categories changed elsewhere; the selection stays.
    void Reload();

    void AddCategory();
    void EditCategory();
    void DeleteCategory();
    // The selected downloads are filed under the category of `target` ("All": none).
    void DropDownloads(TTreeNode* target);
    // The category node moves below `target`; the category file is saved.
    void MoveCategory(TTreeNode* dragged, TTreeNode* target);

private:
    void BuildActions();
    void SelectionChanged();
    void UpdateCommands();
    // The category the selected node names; none for the fixed nodes.
    TCategory* SelectedCategory() const;
    // Rebuilds the view from the tree and selects `select` (or the remembered node).
    void Refill(const TTreeNode* select);
    QString Tr(const char* text) const;

    TProgramServices& services_;
    TMessageBoxes& boxes_;
    TDownloadListView& list_;
    TDownloadListModel& listModel_;
    std::unique_ptr<TCategoryTreeModel> model_;
    TCategoryTreeView* view_;
    QMenu* popup_;
    std::array<QAction*, 3> menuActions_{};
    std::array<QAction*, 3> popupActions_{};
    int remembered_ = 0;  // absolute position of the last selected node
    bool ready_ = false;
};

}  // namespace kalvo
