/*
 * Builds the modal dialog that adds or edits one download category and checks its input before it
 * closes. The constructor lays out three captioned line edits, each with a hidden red error label
 * beneath it, then two switches and OK/Cancel. Callers fill the dialog with Clear or UpdateForm,
 * run it, and read the result back with UpdateCategory. OK goes through accept, which closes only
 * when Validate passes: the name must be non-empty and not taken by another category, and the
 * folder must exist or be created. Every close goes through done, which stores the window
 * position.
 */
#include "ui/CategoryEditor.h"

#include "manager/Categories.h"
#include "manager/Category.h"
#include "platform/Registry.h"
#include "platform/Settings.h"
#include "ui/FormPosition.h"
#include "ui/MessageBoxes.h"
#include "ui/ProgramServices.h"
#include "ui/QtText.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>

namespace kalvo {

namespace {

const char* const kFormName = "Form_AddCategory";
const QSize kDesignSize(320, 260);

// A folder as the editor stores it: relative names lie below the default
// download folder, and no trailing "/" (but the root stays "/").
QString AbsoluteFolder(const QString& text)
{
    // Worked example: " ~/Music/ " becomes the home folder plus "/Music/", and cleanPath then
    // drops the trailing slash. "Music", with a default download folder of "/data/dl", becomes
    // "/data/dl/Music".
    QString folder = text.trimmed();
    if (folder.startsWith("~/"))
        folder = QDir::homePath() + folder.mid(1);
    else if (!folder.startsWith('/'))
        folder = Q(ReadSetting(setting::DefaultDownloadDirectory)) + "/" + folder;
    return QDir::cleanPath(folder);
}

}  // namespace

TForm_AddCategory::TForm_AddCategory(TProgramServices& services, TMessageBoxes& boxes, QWidget* parent)
    : QDialog(parent), services_(services), boxes_(boxes)
{
    setObjectName(kFormName);
    setWindowTitle(Tr("Add Category"));
    auto* column = new QVBoxLayout(this);
    name_ = AddField("Category Name:", "Edit_CategoryName", nameError_);
    extensions_ =
        AddField("Extensions: (Separate with space. Ex: \"mp3 wav raw\")", "Edit_CategoryExtensions", extensionsError_);
    folder_ = AddField("Default Folder:", "Edit_DefaultDirectory", folderError_);
    auto* browse = new QPushButton("...", this);
    browse->setObjectName("Button_Browse");
    browse->setAutoDefault(false);
    browse->setFixedWidth(browse->fontMetrics().horizontalAdvance("...") + 24);
    connect(browse, &QPushButton::clicked, this, [this] { ChooseFolder(); });
    // The folder row holds the field and its "..." button.
    auto* folderRow = new QHBoxLayout;
    // AddField put the folder edit and its error label straight into the column. The new row is
    // therefore inserted just before the error label, and the edit is then moved from the column
    // into the row, so the error text still sits under the field.
    column->insertLayout(column->indexOf(folderError_), folderRow);
    column->removeWidget(folder_);
    folderRow->addWidget(folder_, 1);
    folderRow->addWidget(browse);

    autoSave_ = new QCheckBox(Tr("Auto-save these extensions without Save As dialog"), this);
    autoSave_->setObjectName("CheckBox_AutoSave");
    showComplete_ = new QCheckBox(Tr("Show Download Complete dialog"), this);
    showComplete_->setObjectName("CheckBox_ShowCompleteDialog");
    column->addWidget(autoSave_);
    column->addWidget(showComplete_);
    column->addStretch(1);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(Tr("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName("Button_OK");
    QPushButton* cancel = buttons->addButton(Tr("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName("Button_Cancel");
    // Neither button is an auto-default, so a focused button does not take Enter itself;
    // keyPressEvent decides what Enter does.
    for (QPushButton* button : {ok, cancel})
        button->setAutoDefault(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &TForm_AddCategory::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TForm_AddCategory::reject);
    column->addWidget(buttons);

    // Never so narrow that a caption (longer in some languages) is cut.
    setMinimumSize(QSize(200, 225).expandedTo(column->minimumSize()));
    // The starting size is the design size grown to whatever the laid-out controls ask for. It is
    // centred on the parent; without a parent it is centred on a box placed at (100, 100), so it
    // lands there. The resulting rectangle goes to LoadPosition.
    const QSize size = kDesignSize.expandedTo(sizeHint());
    const QRect owner = parent ? parent->geometry() : QRect(QPoint(100, 100), size);
    LoadPosition(*this, QRect(owner.center() - QPoint(size.width(), size.height()) / 2, size));
    Clear();
}

TForm_AddCategory::~TForm_AddCategory() = default;

QString TForm_AddCategory::Tr(const char* text) const
{
    return Q(services_.Translate(text));
}

// Appends a caption, an edit and a hidden error label to the dialog's column, hands back the edit,
// and returns the label through `error`. It casts layout() to QVBoxLayout, so it may only run
// after the constructor has installed that column.
QLineEdit* TForm_AddCategory::AddField(const char* label, const char* name, QLabel*& error)
{
    auto* column = static_cast<QVBoxLayout*>(layout());
    auto* caption = new QLabel(Tr(label), this);
    caption->setWordWrap(true);
    auto* field = new QLineEdit(this);
    field->setObjectName(name);
    caption->setBuddy(field);
    error = new QLabel(this);
    error->setObjectName(QString(name) + "_Error");
    error->setStyleSheet("color: #b00020;");
    error->setWordWrap(true);
    error->hide();
    column->addWidget(caption);
    column->addWidget(field);
    column->addWidget(error);
    return field;
}

void TForm_AddCategory::ShowError(QLabel* error, const char* text)
{
    error->setText(Tr(text));
    error->show();
}

void TForm_AddCategory::ClearErrors()
{
    for (QLabel* error : {nameError_, extensionsError_, folderError_}) {
        error->clear();
        error->hide();
    }
}

// With editing_ reset to null, NewCategory reports true and CheckName treats every existing name
// as a clash. The auto-save box is the inverse of ShowSaveDialog, because auto-save means no Save
// As dialog.
void TForm_AddCategory::Clear()
{
    editing_ = nullptr;
    name_->clear();
    extensions_->clear();
    folder_->clear();
    ClearErrors();
    autoSave_->setChecked(!ReadSetting(setting::ShowSaveDialog));
    showComplete_->setChecked(ReadSetting(setting::ShowCompletedDialog));
    name_->setFocus();
}

void TForm_AddCategory::UpdateForm(const TCategory& category)
{
    Clear();
    // A category with an empty name is handled as a new one. The pointer is kept only for the
    // identity test in CheckName, so the category must stay alive while the dialog is validated.
    editing_ = category.Name().empty() ? nullptr : &category;
    name_->setText(Q(category.Name()));
    QString extensions;
    // Each extension is followed by a space, so {"mp3", "wav"} shows as "mp3 wav ";
    // UpdateCategory's simplified() removes that trailing space again.
    for (const std::string& extension : category.Extensions())
        extensions += Q(extension) + " ";
    extensions_->setText(extensions);
    autoSave_->setChecked(category.AutoSave());
    showComplete_->setChecked(category.ShowCompleteDialog());
    QString folder = Q(category.SaveFolder());
    // Drops one trailing slash except on the root: "/data/dl/" shows as "/data/dl", while "/"
    // stays "/".
    if (folder.size() > 1 && folder.endsWith('/'))
        folder.chop(1);
    folder_->setText(folder);
}

void TForm_AddCategory::UpdateCategory(TCategory& category) const
{
    // Extensions are simplified, so "  mp3   wav " is stored as "mp3 wav". The folder is stored
    // exactly as the field holds it; after a successful CheckFolder that is already the absolute
    // form written back by CheckFolder.
    category.SetName(name_->text().trimmed().toStdString());
    category.SetExtensions(extensions_->text().simplified().toStdString());
    category.SetSaveFolder(folder_->text().toStdString());
    category.SetAutoSave(autoSave_->isChecked());
    category.SetShowCompleteDialog(showComplete_->isChecked());
}

bool TForm_AddCategory::CheckName()
{
    const QString name = name_->text().trimmed();
    if (name.isEmpty()) {
        ShowError(nameError_, "Please type a category name.");
        name_->setFocus();
        return false;
    }
    // A second category of the same name could not be told apart in the
    // tree or in the category file, also when an edit renames one.
    const TCategory* existing = services_.Categories().GetByName(name.toStdString());
    // Comparing pointers lets an edited category keep its own name while any other category of
    // that name is refused. This clash is reported in a message box, not beside the field.
    if (existing && existing != editing_) {
        boxes_.Warn(Tr("A category named") + " " + name + " " + Tr("already exists."));
        name_->setFocus();
        return false;
    }
    return true;
}

bool TForm_AddCategory::CheckFolder()
{
    if (folder_->text().trimmed().isEmpty()) {
        ShowError(folderError_, "Please choose a directory.");
        folder_->setFocus();
        return false;
    }
    const QString folder = AbsoluteFolder(folder_->text());
    if (!QFileInfo(folder).isDir()) {
        // Declining creation keeps the dialog open without an error text. Success is judged by
        // checking the folder again afterwards, not by the error code.
        if (!boxes_.AskYesNo(Tr("The directory") + " " + folder + " " + Tr("doesn't exist. Do you want to create it?")))
            return false;
        std::error_code error;
        std::filesystem::create_directories(folder.toStdString(), error);
        if (!QFileInfo(folder).isDir()) {
            ShowError(folderError_, "The directory couldn't be created.");
            folder_->setFocus();
            return false;
        }
    }
    folder_->setText(folder);
    return true;
}

bool TForm_AddCategory::Validate()
{
    // Earlier error labels are cleared first, so only this OK's problem stays visible. The folder
    // is checked only once the name passes. The raw, unsimplified field text is what goes to
    // MergeExtensions.
    ClearErrors();
    if (!CheckName() || !CheckFolder())
        return false;
    const std::string known = ReadSetting(setting::Extensions);
    WriteString(section::Options, key::Extensions, MergeExtensions(known, extensions_->text().toStdString()));
    return true;
}

void TForm_AddCategory::accept()
{
    if (Validate())
        QDialog::accept();
}

void TForm_AddCategory::ChooseFolder()
{
    const QString chosen = boxes_.ChooseFolder(Tr("Default Folder:"), folder_->text());
    if (!chosen.isEmpty())
        folder_->setText(chosen);
}

void TForm_AddCategory::keyPressEvent(QKeyEvent* event)
{
    // Keys other than Return and keypad Enter keep QDialog's handling, such as Escape closing the
    // dialog through reject.
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        QDialog::keyPressEvent(event);
        return;
    }
    // Enter walks from the name to the extensions to the folder, then is OK.
    if (focusWidget() == name_)
        extensions_->setFocus();
    else if (focusWidget() == extensions_)
        folder_->setFocus();
    else
        accept();
}

void TForm_AddCategory::done(int result)
{
    // accept and reject both end in done, so the position is saved whichever way the dialog
    // closes, before QDialog::done hides it.
    SavePosition(*this);
    QDialog::done(result);
}

}  // namespace kalvo
