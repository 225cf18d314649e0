/*
 * Builds the complete dialog and acts on its buttons. The constructor first creates the widgets,
 * then fills them from the job's TLocalDownloadInfo. It copies the path and the category name so
 * the handlers need not read the record again. Open, folder and archive actions go through
 * TArchiveActions and then close the dialog, the archive ones only when they succeed. Close and
 * Escape first apply the "do not show" box. Every close saves the position, and the first close
 * lets the download system free the job's windows.
 */
#include "ui/DownloadComplete.h"

#include "core/IndependentGeneralFunctions.h"
#include "core/ReportError.h"
#include "engine/Downloader.h"
#include "manager/Categories.h"
#include "manager/Category.h"
#include "manager/DownloadSystem.h"
#include "manager/LocalDownloadInfo.h"
#include "manager/RowCommands.h"
#include "platform/Registry.h"
#include "platform/SettingsKeys.h"
#include "ui/FormPosition.h"
#include "ui/MessageBoxes.h"
#include "ui/ProgramIcon.h"
#include "ui/ProgramServices.h"
#include "ui/QtText.h"
#include "ui/WindowParts.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace kalvo {

namespace {
constexpr int kDefaultWidth = 320;
constexpr int kDefaultHeight = 170;
}  // namespace

TForm_DownloadComplete::TForm_DownloadComplete(TProgramServices& services, TMessageBoxes& boxes, TDownloader& job)
    : QWidget(nullptr, Qt::Window), services_(services), boxes_(boxes), job_(job),
      archive_(boxes, [this](const char* text) { return Tr(text); })
{
    setObjectName("Form_DownloadComplete");
    setWindowTitle(Tr("Download Complete"));
    setWindowIcon(ProgramIcon());
    // The dialog is owned by the unique_ptr that CreateCompleteDialog returns, so closing must not
    // delete it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // Build comes first because the block below writes into the widgets it creates.
    Build();
    Contain("constructor TForm_DownloadComplete.Create(AOwner: TComponent; aDownloader : TDownloader)", [&] {
        const auto& record = *static_cast<TLocalDownloadInfo*>(job_.DownloadInfo);
        url_->setText(Q(record.Url ? record.Url->Url : std::string()));
        path_ = record.LocalFileName;
        pathEdit_->setText(Q(path_));
        // Only the name is kept. CloseClicked looks the category up again, so a category gone by
        // then falls back to the program-wide option.
        categoryName_ = record.Category ? record.Category->Name() : std::string();
        const QFileInfo file(Q(path_));
        // The size comes from the file on disk and shows "Unknown" unless that is a readable
        // regular file.
        size_->setText(file.isFile() && file.isReadable() ? Q(BytesToPresentableString(file.size())) : Tr("Unknown"));
        OfferArchiveButtons();
    });
    const QSize stored(ReadInteger(section::Options, key::DownloadCompleteFormWidth, kDefaultWidth),
                       ReadInteger(section::Options, key::DownloadCompleteFormHeight, kDefaultHeight));
    // Each side grows to the size hint but never shrinks: the default width of 320 grows to fit
    // the fields, which need at least 360 pixels.
    const QSize size = stored.expandedTo(sizeHint());
    if (PositionStored(*this))
        LoadPosition(*this, QRect(QPoint(0, 0), size));
    resize(size);
}

QString TForm_DownloadComplete::Tr(const char* text) const
{
    return Q(services_.Translate(text));
}

QPushButton* TForm_DownloadComplete::AddButton(const char* name, const char* caption,
                                               void (TForm_DownloadComplete::*run)())
{
    return NewButton(this, name, Tr(caption), run);
}

void TForm_DownloadComplete::Build()
{
    auto* form = new QFormLayout;
    auto readOnly = [this](const char* name) {
        QLineEdit* edit = NewReadOnlyField(this, name);
        edit->setMinimumWidth(360);
        return edit;
    };
    url_ = readOnly("Edit_URL");
    form->addRow(Tr("URL:"), url_);
    pathEdit_ = readOnly("Edit_Path");
    form->addRow(Tr("Path:"), pathEdit_);
    size_ = new QLabel(this);
    size_->setObjectName("Label_Size");
    form->addRow(Tr("Size:"), size_);
    dontShow_ = new QCheckBox(Tr("Do not show this dialog again"), this);
    dontShow_->setObjectName("chkboxShowDialog");

    auto* buttons = new QGridLayout;
    buttons->setColumnStretch(0, 1);
    QPushButton* open = AddButton("SpeedButton_OpenRun", "Open / Run", &TForm_DownloadComplete::OpenRun);
    open->setDefault(true);
    buttons->addWidget(open, 0, 1);
    buttons->addWidget(AddButton("SpeedButton_OpenFolder", "Open Folder", &TForm_DownloadComplete::OpenFolder), 0, 2);
    buttons->addWidget(AddButton("SpeedButton_Close", "Close", &TForm_DownloadComplete::CloseClicked), 0, 3);
    unzip_ = AddButton("SpeedButton_UnZip", "UnZip", &TForm_DownloadComplete::UnZip);
    buttons->addWidget(unzip_, 1, 1);
    unzipAndInstall_ =
        AddButton("SpeedButton_UnZipAndInstall", "UnZip and Install", &TForm_DownloadComplete::UnZipAndInstall);
    buttons->addWidget(unzipAndInstall_, 1, 2, 1, 2);

    auto* column = new QVBoxLayout(this);
    column->addLayout(form);
    column->addWidget(dontShow_);
    column->addStretch(1);
    column->addLayout(buttons);
}

void TForm_DownloadComplete::OfferArchiveButtons()
{
    // Both buttons are hidden first, so each early return leaves them hidden.
    unzip_->hide();
    unzipAndInstall_->hide();
    if (!IsZipName(path_))
        return;
    const std::string setup = FindSetupProgram(path_);
    // On "NOTAZIPFILE" both buttons stay hidden; an empty result shows only UnZip, and any other
    // result shows both.
    if (setup == "NOTAZIPFILE")
        return;
    unzip_->show();
    unzipAndInstall_->setVisible(!setup.empty());
}

void TForm_DownloadComplete::ShowOnScreen()
{
    // A stored position may lie off the screen, so it is brought back before showing.
    MakeSureFormIsOnScreen(*this);
    show();
    raise();
    activateWindow();
}

void TForm_DownloadComplete::OpenRun()
{
    Contain("procedure TForm_DownloadComplete.SpeedButton_OpenRunClick(Sender: TObject)", [&] {
        TArchiveActions::RunFile(path_);
        // close() runs closeEvent, which saves the position and releases the job's windows.
        close();
    });
}

void TForm_DownloadComplete::OpenFolder()
{
    Contain("procedure TForm_DownloadComplete.SpeedButton_OpenFolderClick(Sender: TObject)", [&] {
        TArchiveActions::RunFile(WithSlash(FolderOf(path_)));
        close();
    });
}

void TForm_DownloadComplete::UnZip()
{
    Contain("procedure TForm_DownloadComplete.SpeedButtonUnZipClick(Sender: TObject)", [&] {
        // Offered: a folder named after the archive beside it.
        const QFileInfo archive(Q(path_));
        const QString folder =
            boxes_.ChooseFolder(Tr("Extract to:"), archive.absolutePath() + "/" + archive.completeBaseName());
        // An empty choice keeps the dialog open.
        if (folder.isEmpty())
            return;
        if (!archive_.ExtractAllFromZipFile(path_, folder.toStdString()))
            return;  // the failure was shown; the dialog stays
        TArchiveActions::RunFile(folder.toStdString());
        close();
    });
}

void TForm_DownloadComplete::UnZipAndInstall()
{
    Contain("procedure TForm_DownloadComplete.SpeedButton_UnZipAndInstallClick(Sender: TObject)", [&] {
        // Install's result decides: an empty result keeps the dialog open, and anything else
        // closes it.
        if (!archive_.Install(path_).empty())
            close();
    });
}

void TForm_DownloadComplete::CloseClicked()
{
    Contain("procedure TForm_DownloadComplete.SpeedButton_CloseClick(Sender: TObject)", [&] {
        // The box applies to the download's category when it still exists, saved with the
        // categories file, and otherwise to the program-wide option.
        if (dontShow_->isChecked()) {
            TCategory* category = categoryName_.empty() ? nullptr : services_.Categories().GetByName(categoryName_);
            if (category) {
                category->SetShowCompleteDialog(false);
                services_.Categories().SaveToFile();
            } else {
                WriteBool(section::Options, key::ShowCompletedDialog, false);
            }
        }
    });
    close();
}

void TForm_DownloadComplete::keyPressEvent(QKeyEvent* event)
{
    // Escape goes through CloseClicked so the box takes effect; the window's own close button
    // reaches only closeEvent.
    if (event->key() == Qt::Key_Escape)
        CloseClicked();
    else
        QWidget::keyPressEvent(event);
}

void TForm_DownloadComplete::closeEvent(QCloseEvent* event)
{
    SavePosition(*this);
    event->accept();
    // The system destroys the dialog with the job's other windows, in a later turn.
    if (!released_) {
        released_ = true;
        services_.System().AllowFree(&job_);
    }
}

}  // namespace kalvo
