/*
 * Modal properties window for one stored download. ShowProperties fills the fields, restores the
 * stored window size and runs the dialog. Meanwhile a 50 ms timer calls Refresh for status,
 * colour, size and whether the path may still change. On OK, accept checks a new path the way the
 * save dialog does. ShowProperties then writes the path and description back, saves the record and
 * updates its list row. Refresh and the store first check that the record is still in the download
 * system's list. Every close goes through done, which stores the window size.
 */
#include "ui/PropertiesWindow.h"

#include "core/Constants.h"
#include "core/IndependentGeneralFunctions.h"
#include "core/ReportError.h"
#include "manager/Category.h"
#include "manager/DownloadSystem.h"
#include "manager/ListColors.h"
#include "manager/LocalDownloadInfo.h"
#include "platform/Registry.h"
#include "platform/SettingsKeys.h"
#include "ui/MessageBoxes.h"
#include "ui/ProgramServices.h"
#include "ui/QtText.h"
#include "ui/SavePathCheck.h"
#include "widgets/ListPalette.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace kalvo {

TForm_Properties::TForm_Properties(TProgramServices& services, TMessageBoxes& boxes, QWidget* parent)
    : QDialog(parent), services_(services), boxes_(boxes), url_(new QLineEdit(this)), saveTo_(new QLineEdit(this)),
      change_(new QPushButton(this)), description_(new QLineEdit(this)), category_(new QLineEdit(this)),
      status_(new QLabel(this)), size_(new QLabel(this))
{
    setObjectName("Form_Properties");
    // Minimum size is 300 by 195.
    setMinimumSize(300, 195);
    url_->setObjectName("Edit_URL");
    url_->setReadOnly(true);
    saveTo_->setObjectName("Edit_SaveTo");
    change_->setObjectName("Button_SaveTo");
    change_->setText(Tr("Change..."));
    change_->setAutoDefault(false);
    connect(change_, &QPushButton::clicked, this, [this] { ChangeFile(); });
    description_->setObjectName("Edit_Description");
    category_->setObjectName("Edit_Category");
    category_->setReadOnly(true);
    status_->setObjectName("Label_Status");
    size_->setObjectName("Label_Size");

    auto* form = new QFormLayout;
    form->addRow(Tr("URL:"), url_);
    auto* saveRow = new QHBoxLayout;
    saveRow->addWidget(saveTo_, 1);
    saveRow->addWidget(change_);
    form->addRow(Tr("Save To:"), saveRow);
    form->addRow(Tr("Description:"), description_);
    form->addRow(Tr("Category:"), category_);
    form->addRow(Tr("Status:"), status_);
    form->addRow(Tr("Size:"), size_);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(Tr("OK"), QDialogButtonBox::AcceptRole)->setObjectName("Button_OK");
    buttons->addButton(Tr("Cancel"), QDialogButtonBox::RejectRole)->setObjectName("Button_Cancel");
    connect(buttons, &QDialogButtonBox::accepted, this, &TForm_Properties::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TForm_Properties::reject);
    auto* column = new QVBoxLayout(this);
    column->addLayout(form);
    column->addStretch(1);
    column->addWidget(buttons);

    // The timer runs only while ShowProperties waits in exec.
    refresh_.setInterval(50);
    connect(&refresh_, &QTimer::timeout, this, [this] { Refresh(); });
}

QString TForm_Properties::Tr(const char* text) const
{
    return Q(services_.Translate(text));
}

bool TForm_Properties::Listed() const
{
    const TLDIList& records = services_.System().Records();
    // Pointer comparison against the current list, so a record removed from the list is neither
    // refreshed nor stored.
    return record_ && std::find(records.begin(), records.end(), record_) != records.end();
}

void TForm_Properties::Fill(TLocalDownloadInfo& record)
{
    record_ = &record;
    // The title shows only the file-name part of the local path.
    setWindowTitle(Tr("Properties") + " - " + Q(NameOf(record.LocalFileName)));
    // A record without a Url shows an empty address.
    url_->setText(Q(record.Url ? record.Url->Url : std::string()));
    saveTo_->setText(Q(record.LocalFileName));
    description_->setText(Q(record.Description));
    category_->setText(record.Category ? Q(record.Category->Name()) : QString());
    Refresh();
}

void TForm_Properties::Refresh()
{
    Contain("procedure TForm_Properties.Timer", [&] {
        TDownloadSystem& system = services_.System();
        if (!record_ || !Listed())
            return;
        // A download counts as running while the system has a downloader associated with the
        // record.
        const bool running = system.AssociatedDownloader(record_) != nullptr;
        const bool done = record_->Status() == StatusDone;
        status_->setText(Q(record_->Status()));
        QPalette colors = status_->palette();
        // The status text takes the colour mapped from the record's ImageIndex, resolved against
        // this window's palette.
        colors.setColor(QPalette::WindowText, ToQColor(ImageIndexToColor(record_->ImageIndex), palette()));
        status_->setPalette(colors);
        // A finished record shows only its FileSize. Any other shows the live BytesDone from the
        // system's snapshot, then "of", then FileSize.
        const int64_t bytes = system.Snapshot(*record_).BytesDone;
        size_->setText(done ? Q(BytesToPresentableString(record_->FileSize))
                            : Q(BytesToPresentableString(bytes)) + " " + Tr("of") + " " +
                                  Q(BytesToPresentableString(record_->FileSize)));
        // A finished file stays where it is; any other may still be moved.
        change_->setEnabled(running || !done);
        // A finished, non-running record is read-only. Its field is reset to the stored path on
        // every refresh, discarding edits.
        saveTo_->setReadOnly(done && !running);
        if (done && !running)
            saveTo_->setText(Q(record_->LocalFileName));
    });
}

void TForm_Properties::ChangeFile()
{
    // A cancelled picker returns empty and leaves the field unchanged.
    const QString chosen = boxes_.ChooseSaveFile(Tr("Choose file"), saveTo_->text(), Tr("All files") + " (*)");
    if (!chosen.isEmpty())
        saveTo_->setText(chosen);
}

void TForm_Properties::accept()
{
    // A new place is checked as the save dialog checks one; the old place is the record's own.
    const QString path = saveTo_->text().trimmed();
    // Only a trimmed path that differs from the stored one, on a record not done, is checked. An
    // unchanged path or a done record closes straight away.
    if (record_ && path.toStdString() != record_->LocalFileName && record_->Status() != StatusDone) {
        TDownloadSystem& system = services_.System();
        const TSavePathCheck check{boxes_, [this](const char* text) { return Tr(text); },
                                   [&system](const std::string& p) { return system.FileNameInUse(p); }};
        if (!check.Accepts(path)) {
            // On a rejected path the dialog stays open with the focus on the path field.
            saveTo_->setFocus();
            return;
        }
    }
    QDialog::accept();
}

bool TForm_Properties::ShowProperties(TLocalDownloadInfo& record)
{
    bool stored = false;
    Contain("procedure TForm_Main.ShowProperties(ldi : TLocalDownloadInfo)", [&] {
        Fill(record);
        // 400 by 200 is used until a size has been stored.
        resize(ReadInteger(section::Options, key::PropertiesFormWidth, 400),
               ReadInteger(section::Options, key::PropertiesFormHeight, 200));
        // The whole read-only address is selected when the window opens.
        url_->selectAll();
        refresh_.start();
        const bool ok = exec() == QDialog::Accepted;
        // The timer stops as soon as exec returns, so no refresh runs while the record is stored.
        refresh_.stop();
        // On Cancel, or when the record is no longer listed, nothing is stored and false is
        // returned.
        if (!ok || !Listed())
            return;
        // A record whose ImageIndex is ImageDone keeps its path. Otherwise the field's trimmed
        // text becomes the local file name.
        if (record.ImageIndex != ImageDone)
            record.LocalFileName = saveTo_->text().trimmed().toStdString();
        record.Description = description_->text().toStdString();
        record.SaveToFile();
        services_.System().UpdateRow(&record);
        stored = true;
    });
    return stored;
}

void TForm_Properties::done(int result)
{
    // done runs for both OK and Cancel, so the size is stored either way.
    WriteInteger(section::Options, key::PropertiesFormWidth, width());
    WriteInteger(section::Options, key::PropertiesFormHeight, height());
    QDialog::done(result);
}

}  // namespace kalvo
