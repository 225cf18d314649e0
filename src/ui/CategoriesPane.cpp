/*
 * Runs the categories tree beside the download list and the category commands. A change of the
 * current node refills the list model with that node's view, but only after SetReady, and the
 * previous selection and scroll position are restored where they still apply. Add, Edit and Delete
 * Category each exist as two actions, one in the pane's pop-up menu and one for the main menu, and
 * their enabled state follows the selected node. Every command changes the category list through
 * services_, then rebuilds the tree model with Refill and picks which node to reselect. Drops from
 * the view are handled by DropDownloads and MoveCategory.
 */
#include "ui/CategoriesPane.h"

#include "core/ReportError.h"
#include "manager/Categories.h"
#include "manager/DownloadListModel.h"
#include "manager/DownloadSystem.h"
#include "ui/CategoryEditor.h"
#include "ui/MessageBoxes.h"
#include "ui/ProgramServices.h"
#include "widgets/CategoryTreeModel.h"
#include "widgets/CategoryTreeView.h"
#include "widgets/DownloadListView.h"

#include <QMenu>
#include <QScrollBar>

namespace kalvo {

namespace {

// Add, Edit and Delete Category: caption and the component names of the
// pop-up menu's and the main menu's entries.
struct TCategoryCommand {
    const char* Caption;
    const char* PopupName;
    const char* MenuName;
    void (TCategoriesPane::*Run)();
};

// Each row gives two actions that run the same member function, one named for the pop-up menu and
// one for the main menu.
const std::array<TCategoryCommand, 3> kCommands{{
    {"&Add Category...", "AddCategory1", "AddCategory2", &TCategoriesPane::AddCategory},
    {"&Edit Category...", "EditCategory1", "EditCategory2", &TCategoriesPane::EditCategory},
    {"&Delete Category", "DeleteCategory1", "DeleteCategory2", &TCategoriesPane::DeleteCategory},
}};

// These indices into kCommands match the order of its rows.
enum { kAdd, kEdit, kDelete };

}  // namespace

TCategoriesPane::TCategoriesPane(TProgramServices& services, TMessageBoxes& boxes, TDownloadListView& list,
                                 TDownloadListModel& listModel, QWidget* parent)
    : QObject(parent), services_(services), boxes_(boxes), list_(list), listModel_(listModel),
      model_(std::make_unique<TCategoryTreeModel>()), view_(nullptr), popup_(new QMenu(parent))
{
    TCategoryList& categories = services_.Categories();
    model_->Fill(categories.Tree());
    // The view is made only after the model has been filled from the tree.
    view_ = new TCategoryTreeView(categories.Tree(), *model_, parent);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& position) { popup_->exec(view_->viewport()->mapToGlobal(position)); });
    connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { SelectionChanged(); });
    // The view reports drops and the Delete key through these callbacks rather than through
    // signals.
    view_->OnDownloadsDropped = [this](TTreeNode* target) { DropDownloads(target); };
    view_->OnCategoryMoved = [this](TTreeNode* dragged, TTreeNode* target) { MoveCategory(dragged, target); };
    view_->OnDelete = [this] { DeleteCategory(); };
    BuildActions();
}

TCategoriesPane::~TCategoriesPane() = default;

QString TCategoriesPane::Tr(const char* text) const
{
    return QString::fromStdString(services_.Translate(text));
}

void TCategoriesPane::BuildActions()
{
    popup_->setObjectName("PopupMenu_Categories");
    for (size_t i = 0; i < kCommands.size(); ++i) {
        const TCategoryCommand& command = kCommands[i];
        // For each command, the loop builds first the pop-up action and then the main menu action,
        // parented to the pane's parent widget, not to the pane.
        for (auto [name, action] :
             {std::pair{command.PopupName, &popupActions_[i]}, std::pair{command.MenuName, &menuActions_[i]}}) {
            // The main window translates its menus' captions.
            *action = new QAction(command.Caption, parent());
            (*action)->setObjectName(name);
            // The member function pointer is captured by value, so each action calls its own
            // command on this pane.
            connect(*action, &QAction::triggered, this, [this, run = command.Run] { (this->*run)(); });
        }
        // Only the pop-up copies go into this menu; the main menu copies are handed out by
        // MenuActions.
        popup_->addAction(popupActions_[i]);
    }
    UpdateCommands();
}

// --- Selection --------------------------------------------------------------------

void TCategoriesPane::SelectAbsolute(int absoluteIndex)
{
    const TCategoryTree& tree = services_.Categories().Tree();
    // A position with no node selects "All".
    view_->SelectNode(tree.NodeAt(absoluteIndex) ? tree.NodeAt(absoluteIndex) : tree.All());
}

int TCategoriesPane::SelectedAbsolute() const
{
    const TTreeNode* node = view_->CurrentNode();
    // With nothing selected the position is 0.
    return node ? services_.Categories().Tree().AbsoluteIndex(node) : 0;
}

void TCategoriesPane::ShowPane(bool shown)
{
    view_->setVisible(shown);
    // Hiding the pane moves the selection to position 0, so the list does not stay limited to a
    // node the user can no longer see.
    if (!shown)
        SelectAbsolute(0);
}

void TCategoriesPane::SelectionChanged()
{
    // Before SetReady, and during Refill, a change of the current node does not touch the list.
    if (!ready_)
        return;
    PopulateVDT(true);
    UpdateCommands();
}

void TCategoriesPane::UpdateCommands()
{
    const TCategoryTree& tree = services_.Categories().Tree();
    const TTreeNode* node = view_->CurrentNode();
    // Edit and Delete need a node below the Categories node; Add needs the tree to hold at least
    // two nodes.
    const bool category = node && node->IsBelow(tree.Categories());
    for (const auto* actions : {&menuActions_, &popupActions_}) {
        (*actions)[kAdd]->setEnabled(tree.NodeCount() >= 2);
        (*actions)[kEdit]->setEnabled(category);
        (*actions)[kDelete]->setEnabled(category);
    }
}

void TCategoriesPane::PopulateVDT(bool keepSelection)
{
    Contain("procedure TForm_Main.PopulateVDT", [&] {
        // Scroll position, row count, focus and selected records are all taken before
        // ShowViewOfNode replaces the rows.
        const int scroll = list_.verticalScrollBar()->value();
        const int rows = listModel_.rowCount();
        const bool hadFocus = list_.currentIndex().isValid();
        const TLDIList selected = listModel_.GetSelectedFromList();

        const TCategoryTree& tree = services_.Categories().Tree();
        TTreeNode* node = view_->CurrentNode();
        // With no current node, the last remembered position decides which view is shown.
        if (node)
            remembered_ = tree.AbsoluteIndex(node);
        else
            node = tree.NodeAt(remembered_);
        ShowViewOfNode(tree, node, listModel_);
        if (!keepSelection)
            return;

        QItemSelectionModel& selection = *list_.selectionModel();
        // When nothing was selected before, the current index goes to row 0 if the new view has
        // rows.
        if (selected.Count() == 0 && listModel_.rowCount() > 0)
            list_.setCurrentIndex(listModel_.index(0, 0));
        int lastRow = -1;
        for (const TLocalDownloadInfo* record : selected) {
            const int row = listModel_.AssociatedRow(record);
            // Selected records that the new view does not contain are skipped.
            if (row < 0)
                continue;
            selection.select(listModel_.index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
            lastRow = row;
        }
        // The last matched row becomes current without changing the selection, and it is centred
        // only when the list had a current index before.
        if (hadFocus && lastRow >= 0) {
            selection.setCurrentIndex(listModel_.index(lastRow, 0), QItemSelectionModel::NoUpdate);
            list_.scrollTo(listModel_.index(lastRow, 0), QAbstractItemView::PositionAtCenter);
        }
        // The saved scroll value is set after scrollTo, so an unchanged row count keeps the old
        // position over the centred one; for example 40 rows before and 40 after restores it,
        // while 40 before and 35 after does not.
        if (listModel_.rowCount() == rows)
            list_.verticalScrollBar()->setValue(scroll);
    });
}

void TCategoriesPane::Refill(const TTreeNode* select)
{
    const bool wasReady = ready_;
    // ready_ is held false during the rebuild so the model's reset does not refill the list. It is
    // then restored rather than set to true, so a rebuild before SetReady stays quiet.
    ready_ = false;
    model_->Fill(services_.Categories().Tree());
    view_->expandAll();
    ready_ = wasReady;
    if (select)
        view_->SelectNode(select);
    else
        SelectAbsolute(remembered_);
}

void TCategoriesPane::Reload()
{
    Refill(view_->CurrentNode());
}

// --- Commands ---------------------------------------------------------------------

void TCategoriesPane::AddCategory()
{
    Contain("procedure TForm_Main.AddCategory1Click(Sender: TObject)", [&] {
        TCategoryList& categories = services_.Categories();
        TTreeNode* selected = view_->CurrentNode();
        // Without a selected node the command does nothing, and no dialog opens.
        if (!selected)
            return;
        // A selected category gets a sub-category; anything else a top-level one.
        TTreeNode* parent =
            selected->IsBelow(categories.Tree().Categories()) ? selected : categories.Tree().Categories();
        TForm_AddCategory editor(services_, boxes_, view_->window());
        // The editor starts empty for a new category.
        editor.Clear();
        if (editor.exec() != QDialog::Accepted)
            return;
        auto category = std::make_unique<TCategory>();
        editor.UpdateCategory(*category);
        categories.AddCategory(std::move(category), parent);
        // Reselecting the node that was selected before makes the list show that node's view
        // again.
        Refill(selected);
    });
}

TCategory* TCategoriesPane::SelectedCategory() const
{
    const TTreeNode* node = view_->CurrentNode();
    return node ? services_.Categories().GetByName(node->Text) : nullptr;
}

void TCategoriesPane::EditCategory()
{
    Contain("procedure TForm_Main.EditCategory1Click(Sender: TObject)", [&] {
        TCategoryList& categories = services_.Categories();
        TTreeNode* node = view_->CurrentNode();
        TCategory* category = SelectedCategory();
        if (!category)
            return;
        TForm_AddCategory editor(services_, boxes_, view_->window());
        editor.UpdateForm(*category);
        if (editor.exec() != QDialog::Accepted)
            return;
        // The old name is copied before UpdateCategory can rename the category, since the tree is
        // looked up by it.
        const std::string oldName = category->Name();
        editor.UpdateCategory(*category);
        categories.ChangeCategoryInTreeView(oldName, category->Name());
        categories.SaveToFile();
        // Records name their category; renamed, they must name the new one
        // or they would lose it at the next start.
        if (oldName != category->Name())
            services_.System().FileUnderCategory(services_.System().Records().FilterByCategory(category), category);
        Refill(node);
    });
}

void TCategoriesPane::DeleteCategory()
{
    Contain("procedure TForm_Main.DeleteCategory1Click(Sender: TObject)", [&] {
        TCategoryList& categories = services_.Categories();
        TTreeNode* node = view_->CurrentNode();
        TCategory* category = SelectedCategory();
        if (!category)
            return;
        const QString name = QString::fromStdString(category->Name());
        if (!boxes_.AskYesNo(Tr("Are you sure that you want to delete the category:") + " " + name + " " +
                             Tr("and it's sub-categories?")))
            return;
        // Only the parent is used after deletion; the node and the category are gone once
        // DeleteCategory returns.
        TTreeNode* parent = node->Parent();
        // The list must not keep a node that goes away.
        listModel_.SetSelectedNode(nullptr);
        categories.DeleteCategory(category);
        Refill(parent);
    });
}

void TCategoriesPane::DropDownloads(TTreeNode* target)
{
    Contain("procedure TForm_Main.TreeView_CategoriesDragDrop", [&] {
        TCategoryList& categories = services_.Categories();
        // Dropping on "All" files the downloads under no category; any other target is looked up
        // by its text.
        TCategory* category = target == categories.Tree().All() ? nullptr : categories.GetByName(target->Text);
        services_.System().FileUnderCategory(listModel_.GetSelectedFromList(), category);
        view_->SelectNode(target);
        view_->setFocus();
    });
}

void TCategoriesPane::MoveCategory(TTreeNode* dragged, TTreeNode* target)
{
    Contain("procedure TForm_Main.TreeView_CategoriesDragDrop", [&] {
        TCategoryList& categories = services_.Categories();
        // A move that AcceptsCategory rejects changes nothing and saves nothing.
        if (!AcceptsCategory(categories.Tree(), dragged, target))
            return;
        // The current node is taken before the move so it can be reselected once the tree is
        // rebuilt.
        const TTreeNode* selected = view_->CurrentNode();
        categories.MoveCategoryNode(target, dragged);
        // The target is marked expanded before the save, so that state is written together with
        // the move.
        target->Expanded = true;
        categories.SaveToFile();
        Refill(selected);
    });
}

}  // namespace kalvo
