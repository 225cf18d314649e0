/*
 * The window shown for a new download before it starts. It proposes a unique path in the folder of
 * the category that the remote name matches. The user can change the path, category, description
 * and checksum. It ends in at most one of Start, Schedule, Abort and Ignore. Each of these calls
 * Finish, which sets handled_, so later clicks, keys or closing the window do nothing more. Start
 * and Schedule first validate through SubmitedInfoCorrect and copy the fields through TakeFields.
 * Start hands the job to the download system; Schedule pauses it and lists the record as
 * scheduled. Abort and Ignore abort the job.
 */
#include "ui/SaveDialog.h"

#include "core/IndependentGeneralFunctions.h"
#include "core/ReportError.h"
#include "engine/Downloader.h"
#include "engine/FileChecksum.h"
#include "manager/Categories.h"
#include "manager/DownloadSystem.h"
#include "manager/LocalDownloadInfo.h"
#include "manager/LocalFileNames.h"
#include "platform/Registry.h"
#include "platform/SettingsKeys.h"
#include "ui/CategoryEditor.h"
#include "ui/MessageBoxes.h"
#include "ui/ProgramIcon.h"
#include "ui/ProgramServices.h"
#include "ui/QtText.h"
#include "ui/SavePathCheck.h"
#include "ui/WindowParts.h"
#include "widgets/ListPalette.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace kalvo {

TForm_DownloadFileInfo::TForm_DownloadFileInfo(TProgramServices& services, TMessageBoxes& boxes, TDownloader& job)
    : QWidget(nullptr, Qt::Window), services_(services), boxes_(boxes), job_(job),
      record_(*static_cast<TLocalDownloadInfo*>(job.DownloadInfo))
{
    setObjectName("Form_DownloadFileInfo");
    setWindowTitle(Tr("Save As..."));
    setWindowIcon(ProgramIcon());
    // Build creates the fields the constructor fills next, so it has to run first.
    Build();
    Contain("constructor TForm_DownloadFileInfo.Create(AOwner: TComponent; aDownloader : TDownloader)", [&] {
        url_->setText(Q(record_.Url ? record_.Url->Url : std::string()));
        const std::string name = RemoteFileName(record_);
        // The category chosen by the remote file name replaces whatever the record held.
        record_.Category = services_.Categories().GetByFileName(name);
        const std::string folder = record_.Category && !record_.Category->SaveFolder().empty()
                                       ? record_.Category->SaveFolder()
                                       : WithSlash(DefaultDownloadDirectory());
        TDownloadSystem& system = services_.System();
        // The download system's FileNameInUse is the test of whether a proposed path is taken, so
        // another download's file gets a different name.
        saveAs_->setText(
            Q(MakeUniqueFileName(folder + name, [&](const std::string& p) { return system.FileNameInUse(p); })));
        PopulateCategoryComboBox();
        // Combo entries carry the plain category name as data, which is what findData matches.
        if (record_.Category)
            category_->setCurrentIndex(category_->findData(Q(record_.Category->Name())));
        checksum_->setText(Q(record_.Checksum));
        // The size label starts with the getting-file-info status until the job reports more.
        ShowSizeText(StatusGettingFileInfo);
    });
    // The window is at least 560 wide and fixed in size.
    setFixedSize(sizeHint().expandedTo(QSize(560, 0)));
}

QString TForm_DownloadFileInfo::Tr(const char* text) const
{
    return Q(services_.Translate(text));
}

QPushButton* TForm_DownloadFileInfo::AddButton(const char* name, const char* caption,
                                               void (TForm_DownloadFileInfo::*run)())
{
    return NewButton(this, name, Tr(caption), run);
}

void TForm_DownloadFileInfo::Build()
{
    auto* form = new QFormLayout;
    url_ = new QLineEdit(this);
    url_->setObjectName("Edit_URL");
    url_->setReadOnly(true);
    form->addRow(Tr("URL:"), url_);

    saveAs_ = new QLineEdit(this);
    saveAs_->setObjectName("Edit_SaveAs");
    saveAs_->setMinimumWidth(300);
    auto* saveRow = new QHBoxLayout;
    saveRow->addWidget(saveAs_, 1);
    saveRow->addWidget(AddButton("btnChange", "Change...", &TForm_DownloadFileInfo::ChangeFile));
    form->addRow(Tr("Save As:"), saveRow);

    category_ = new QComboBox(this);
    category_->setObjectName("ComboBoxEx_Category");
    // activated fires only on a user's choice. Selections made in code, as in the constructor,
    // therefore do not move the path.
    connect(category_, &QComboBox::activated, this, [this] { CategoryChosen(); });
    auto* categoryRow = new QHBoxLayout;
    categoryRow->addWidget(category_, 1);
    categoryRow->addWidget(AddButton("Button_NewCategory", "New...", &TForm_DownloadFileInfo::NewCategory));
    form->addRow(Tr("Category:"), categoryRow);

    description_ = new QLineEdit(this);
    description_->setObjectName("Edit_Description");
    form->addRow(Tr("Description:"), description_);
    checksum_ = new QLineEdit(this);
    checksum_->setObjectName("Edit_Checksum");
    checksum_->setPlaceholderText(Tr("SHA-256 or SHA-1, to check the finished file (optional)"));
    form->addRow(Tr("Checksum:"), checksum_);
    size_ = new QLabel(this);
    size_->setObjectName("Label_Size");
    form->addRow(Tr("Size:"), size_);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(
        AddButton("SpeedButton_Ignore", "Ignore this link in the future", &TForm_DownloadFileInfo::IgnoreLink));
    buttons->addStretch(1);
    buttons->addWidget(AddButton("SpeedButton_Abort", "Abort", &TForm_DownloadFileInfo::Abort));
    buttons->addWidget(AddButton("SpeedButton_Schedule", "Schedule", &TForm_DownloadFileInfo::Schedule));
    start_ = AddButton("SpeedButton_Start", "Start", &TForm_DownloadFileInfo::Start);
    // Start is the default button.
    start_->setDefault(true);
    buttons->addWidget(start_);

    auto* column = new QVBoxLayout(this);
    column->addLayout(form);
    column->addLayout(buttons);
}

void TForm_DownloadFileInfo::PopulateCategoryComboBox()
{
    category_->clear();
    // The first entry, with empty text and data, stands for no category; ChosenCategory returns
    // nullptr for it.
    category_->addItem(QString(), QString());
    services_.Categories().Tree().Categories()->ForEachBelow([&](TTreeNode& node, int depth) {
        // Entries are indented two spaces per depth, so depth 2 gets four spaces. The data keeps
        // the unindented name for lookup.
        category_->addItem(QIcon::fromTheme("folder"), QString(2 * depth, ' ') + Q(node.Text), Q(node.Text));
        return true;
    });
}

TCategory* TForm_DownloadFileInfo::ChosenCategory() const
{
    const QString name = category_->currentData().toString();
    return name.isEmpty() ? nullptr : services_.Categories().GetByName(name.toStdString());
}

void TForm_DownloadFileInfo::MoveToFolder(const std::string& folder)
{
    // An empty category folder falls back to the default download directory.
    const std::string target = folder.empty() ? DefaultDownloadDirectory() : folder;
    // Only the folder is replaced and the name kept: "/tmp/a.zip" moved to "/home/u/Music" becomes
    // "/home/u/Music/a.zip".
    saveAs_->setText(Q(WithSlash(target) + NameOf(saveAs_->text().toStdString())));
}

void TForm_DownloadFileInfo::CategoryChosen()
{
    // Choosing the empty entry leaves the path as it is.
    if (const TCategory* category = ChosenCategory())
        MoveToFolder(category->SaveFolder());
}

void TForm_DownloadFileInfo::ChangeFile()
{
    Contain("procedure TForm_DownloadFileInfo.btnChangeClick(Sender: TObject)", [&] {
        const std::string current = saveAs_->text().toStdString();
        std::string name = NameOf(current);
        // A field with no name, or one ending in a slash, gets the remote file name.
        if (name.empty() || current.back() == '/')
            name = RemoteFileName(record_);
        // Text without any slash starts the picker in the default download directory.
        const std::string folder =
            current.find('/') != std::string::npos ? FolderOf(current) : DefaultDownloadDirectory();
        const std::string extension = FileExtension(name);
        // For "setup.exe" the filter is "(*.exe);;All files (*)", so the extension is offered
        // first.
        const QString filter =
            extension.empty() ? Tr("All files") + " (*)" : Q("(*." + extension + ");;") + Tr("All files") + " (*)";
        const QString chosen = boxes_.ChooseSaveFile(Tr("Choose file"), Q(WithSlash(folder) + name), filter);
        if (!chosen.isEmpty())
            saveAs_->setText(chosen);
    });
}

void TForm_DownloadFileInfo::NewCategory()
{
    Contain("procedure TForm_DownloadFileInfo.Button_NewCategoryClick(Sender: TObject)", [&] {
        TCategoryList& categories = services_.Categories();
        TForm_AddCategory editor(services_, boxes_, this);
        editor.Clear();
        // A cancelled editor adds nothing.
        if (editor.exec() != QDialog::Accepted)
            return;
        auto category = std::make_unique<TCategory>();
        editor.UpdateCategory(*category);
        // The new category goes below the one currently chosen, or at the top when none is chosen.
        TTreeNode* parent = ChosenCategory() ? categories.FindCategoryNode(ChosenCategory()) : nullptr;
        TCategory* added = categories.AddCategory(std::move(category), parent);
        // Other windows are told that the categories changed.
        if (services_.OnCategoriesChanged)
            services_.OnCategoriesChanged();
        // The combo is rebuilt to include the new category, which is then selected. The path moves
        // into its folder, since a selection made in code does not fire activated.
        PopulateCategoryComboBox();
        category_->setCurrentIndex(category_->findData(Q(added->Name())));
        MoveToFolder(added->SaveFolder());
    });
}

void TForm_DownloadFileInfo::ShowSizeText(const std::string& text)
{
    // Clears any colour a previous ShowError left.
    size_->setStyleSheet({});
    size_->setText(Q(text));
}

void TForm_DownloadFileInfo::ShowError(const std::string& lastError, Color color)
{
    size_->setStyleSheet("color: " + ToQColor(color, palette()).name() + ";");
    size_->setText(Tr("Error:") + " " + Q(lastError));
    // Only Start is disabled after an error; Schedule, Abort and Ignore stay usable.
    start_->setEnabled(false);
}

bool TForm_DownloadFileInfo::SubmitedInfoCorrect()
{
    bool correct = false;
    Contain("function TForm_DownloadFileInfo.SubmitedInfoCorrect: boolean;", [&] {
        // The trimmed path is written back, so the text that is checked is the text TakeFields
        // stores.
        const QString path = saveAs_->text().trimmed();
        saveAs_->setText(path);
        TDownloadSystem& system = services_.System();
        const TSavePathCheck check{boxes_, [this](const char* text) { return Tr(text); },
                                   [&system](const std::string& p) { return system.FileNameInUse(p); }};
        correct = check.Accepts(path);
        if (!correct) {
            saveAs_->setFocus();
            return;
        }
        const QString checksum = checksum_->text().trimmed();
        // An empty checksum is allowed; any other text must parse.
        correct = checksum.isEmpty() || ParseChecksum(checksum.toStdString());
        if (!correct) {
            boxes_.Warn(Tr("The checksum is not one that can be checked: give the 64 hex digits of a SHA-256 or "
                           "the 40 of a SHA-1, each with or without sha256= or sha1= before them."));
            checksum_->setFocus();
        }
    });
    return correct;
}

void TForm_DownloadFileInfo::Start()
{
    Contain("procedure TForm_DownloadFileInfo.btnStartDownloadClick(Sender: TObject)", [&] {
        // handled_ makes a second Start, from Enter or a click, do nothing.
        if (handled_ || !SubmitedInfoCorrect())
            return;
        TakeFields();
        // The combo always holds the empty first entry. Leaving it selected clears the category
        // the name chose.
        if (category_->currentIndex() >= 0)
            record_.Category = ChosenCategory();
        // Finish marks the window handled before the job is handed over, so nothing here can act
        // on it again.
        Finish();
        services_.System().TryToStartDownload(&job_);
    });
}

void TForm_DownloadFileInfo::Schedule()
{
    Contain("procedure TForm_DownloadFileInfo.btnDownloadLaterClick(Sender: TObject)", [&] {
        if (handled_ || !SubmitedInfoCorrect())
            return;
        TDownloadSystem& system = services_.System();
        TakeFields();
        Finish();
        // Pause may set its own status, which the next lines overwrite.
        job_.Pause();
        // The pause may have set its own state: the record is scheduled.
        record_.SetStatus(StatusScheduled);
        record_.ImageIndex = ImageScheduled;
        record_.SaveToFile();
        system.ListRecord(&record_);
        system.UpdateRow(&record_);
    });
}

// What the checks accepted goes into the record (the category only with Start:
// a scheduled download keeps the one its name chose).
void TForm_DownloadFileInfo::TakeFields()
{
    record_.LocalFileName = saveAs_->text().toStdString();
    record_.Description = description_->text().toStdString();
    // Only a parsable checksum reaches here, since SubmitedInfoCorrect rejected others. It is
    // stored in ChecksumText form, or empty.
    const auto checksum = ParseChecksum(checksum_->text().trimmed().toStdString());
    record_.Checksum = checksum ? ChecksumText(*checksum) : std::string();
}

void TForm_DownloadFileInfo::Abort()
{
    Contain("procedure TForm_DownloadFileInfo.btnCancelClick(Sender: TObject)", [&] {
        if (handled_)
            return;
        Finish();
        job_.Abort();
    });
}

void TForm_DownloadFileInfo::IgnoreLink()
{
    Contain("procedure TForm_DownloadFileInfo.SpeedButton_IgnoreClick(Sender: TObject)", [&] {
        if (handled_)
            return;
        // "count" holds the number of ignored links, and each link is stored under its 1-based
        // index. With count 2, the link is written as "3" and count becomes 3.
        const int32_t count = ReadInteger(section::IgnoreLinks, "count", 0) + 1;
        WriteInteger(section::IgnoreLinks, "count", count);
        WriteString(section::IgnoreLinks, std::to_string(count), url_->text().toStdString());
        // startedForIt is computed before Finish and Abort. The exit is then posted with a zero
        // timer onto the download system's event context, so it runs after this handler returns
        // rather than inside it.
        const bool startedForIt =
            !services_.StartAddress.empty() && services_.StartAddress == url_->text().toStdString();
        Finish();
        job_.Abort();
        // The program was started for this link alone: it ends, asking first
        // as its Exit does when other downloads run.
        if (startedForIt && services_.OnExitProgram)
            QTimer::singleShot(0, services_.System().EventContext(), [exit = services_.OnExitProgram] { exit(); });
    });
}

void TForm_DownloadFileInfo::Finish()
{
    // handled_ is the guard that all four actions and closeEvent check.
    handled_ = true;
    hide();
}

void TForm_DownloadFileInfo::closeEvent(QCloseEvent* event)
{
    // Closed by its title bar: the download is given up.
    if (!handled_)
        Abort();
    // After the abort, the close goes on as usual.
    QWidget::closeEvent(event);
}

void TForm_DownloadFileInfo::keyPressEvent(QKeyEvent* event)
{
    // Escape aborts (a no-op once handled). Return and Enter call Start directly; other keys go to
    // QWidget.
    if (event->key() == Qt::Key_Escape)
        Abort();
    else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        Start();
    else
        QWidget::keyPressEvent(event);
}

}  // namespace kalvo
