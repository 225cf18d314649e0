/*
 * Carries out the download list's commands on TLocalDownloadInfo records through TDownloadSystem,
 * asking through TMessageBoxes where needed. The constructor hooks the view's activate, delete,
 * view-as-text and focus callbacks and the model's change signals, so commands_ is recomputed
 * whenever the focused row or its data may change, and OnCommandsChanged then tells the window.
 * Commands on the selection read model_.GetSelectedFromList(); the "All" commands read the
 * system's records. State changes go through SetState so each record is saved and its row redrawn.
 */
#include "ui/ListCommands.h"

#include "core/Constants.h"
#include "core/ReportError.h"
#include "engine/Downloader.h"
#include "manager/DownloadListModel.h"
#include "manager/DownloadSystem.h"
#include "platform/Shell.h"
#include "ui/AddressHandOver.h"
#include "ui/ArchiveActions.h"
#include "ui/MessageBoxes.h"
#include "ui/ProgramServices.h"
#include "ui/TextViewer.h"
#include "widgets/DownloadListView.h"

#include <QDir>

#include <filesystem>
#include <system_error>

namespace kalvo {

TListCommands::TListCommands(TProgramServices& services, TMessageBoxes& boxes, TDownloadListView& list,
                             TDownloadListModel& model, QObject* parent)
    : QObject(parent), services_(services), boxes_(boxes), list_(list), model_(model)
{
    list_.OnActivate = [this] { Activate(); };
    list_.OnDelete = [this] { DeleteSelected(); };
    list_.OnViewAsText = [this] { ViewAsText(); };
    list_.OnFocusChanged = [this] { UpdateCommands(); };
    // The focused row's download changes state (it finishes, it is paused)
    // or another row comes under the focus as rows come and go.
    connect(&model_, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& top, const QModelIndex& bottom) {
        // currentIndex() gives row -1 without focus, which never falls inside a changed range.
        const int focused = list_.currentIndex().row();
        if (focused >= top.row() && focused <= bottom.row())
            UpdateCommands();
    });
    const auto update = [this] { UpdateCommands(); };
    connect(&model_, &QAbstractItemModel::modelReset, this, update);
    connect(&model_, &QAbstractItemModel::layoutChanged, this, update);
    connect(&model_, &QAbstractItemModel::rowsInserted, this, update);
    connect(&model_, &QAbstractItemModel::rowsRemoved, this, update);
}

QString TListCommands::Tr(const char* text) const
{
    return QString::fromStdString(services_.Translate(text));
}

void TListCommands::UpdateCommands()
{
    Contain("procedure TForm_Main.VDT_DownloadsFocusChanged", [&] {
        // The focused record may be null, and CommandsForRow then gets null.
        commands_ = CommandsForRow(model_.FocusedRecord(), HasSetupProgram);
        if (OnCommandsChanged)
            OnCommandsChanged();
    });
}

void TListCommands::Activate()
{
    Contain("procedure TForm_Main.VDT_DownloadsDblClick(Sender: TObject)", [&] {
        TLocalDownloadInfo* record = model_.FocusedRecord();
        TDownloadSystem& system = services_.System();
        // A job is looked up only for a record, so a missing focus reaches RowActivation as null
        // and false.
        TDownloader* job = record ? system.AssociatedDownloader(record) : nullptr;
        switch (RowActivation(record, job != nullptr)) {
        case TRowAction::ShowProgress: system.ShowDownloadForm(job); break;
        case TRowAction::Extract: Extract(*record); break;
        case TRowAction::OpenFile: Callbrowser(record->LocalFileName); break;
        case TRowAction::Start: system.AddDownload(record); break;
        case TRowAction::RetryNow: system.RetryNow(record); break;
        case TRowAction::Nothing: break;
        }
    });
}

void TListCommands::DeleteSelected()
{
    DeleteItems(model_.GetSelectedFromList(), true);
}

void TListCommands::DeleteItems(const TLDIList& records, bool warn)
{
    Contain("procedure TForm_Main.DeleteItems(lstLDI : TLDIList; DeleteWarning : boolean)", [&] {
        // With an empty list nothing is asked and nothing is deleted.
        if (records.Count() == 0)
            return;
        const bool unfinished = std::any_of(records.begin(), records.end(), [](const TLocalDownloadInfo* record) {
            return record->Status() != StatusDone;
        });
        // The question comes only when warning is wanted and some record is not done; a No keeps
        // every record.
        if (warn && unfinished && !boxes_.AskYesNo(Tr("One or more of the files are not downloaded. Delete anyway?")))
            return;
        services_.System().DeleteItems(std::vector<TLocalDownloadInfo*>(records.begin(), records.end()));
        // Focus returns to the list after the question box has taken it.
        list_.setFocus();
    });
}

void TListCommands::DeleteAll()
{
    // One record for each row the model holds.
    TLDIList rows;
    for (int row = 0; row < model_.rowCount(); ++row)
        rows.Add(model_.Node(row)->LDI);
    DeleteItems(rows, true);
}

void TListCommands::ClearDoneAndErroneous()
{
    TLDIList finished;
    // Taken from all the system's records and picked by icon rather than status; deleted without a
    // question.
    for (TLocalDownloadInfo* record : services_.System().Records())
        if (record->ImageIndex == ImageError || record->ImageIndex == ImageDone)
            finished.Add(record);
    DeleteItems(finished, false);
}

void TListCommands::SetState(TLocalDownloadInfo& record, const std::string& status, int imageIndex)
{
    // Saved before UpdateRow, so the redrawn row shows the stored state.
    record.SetStatus(status);
    record.ImageIndex = imageIndex;
    record.SaveToFile();
    services_.System().UpdateRow(&record);
}

void TListCommands::PauseSelected(bool schedule)
{
    Contain(schedule ? "procedure TForm_Main.Schedule1Click(Sender: TObject)"
                     : "procedure TForm_Main.Pause1Click(Sender: TObject)",
            [&] {
                TDownloadSystem& system = services_.System();
                const TLDIList selected = model_.GetSelectedFromList();
                // Only selected records with a running job whose server does not resume count;
                // records without a job never bring up the question.
                const bool noResume = std::any_of(selected.begin(), selected.end(), [&](TLocalDownloadInfo* record) {
                    const TDownloader* job = system.AssociatedDownloader(record);
                    return job && job->Resume == ResumeNo;
                });
                const char* question =
                    schedule ? "Resume is not supported for the file(s) you have selected. Schedule anyway?"
                             : "Resume is not supported for the file(s) you have selected. Pause anyway?";
                if (noResume && !boxes_.AskYesNo(Tr(question)))
                    return;
                for (TLocalDownloadInfo* record : selected) {
                    system.PauseDownload(record);
                    // A download that is already done keeps that state instead of becoming paused
                    // or scheduled.
                    if (record->Status() != StatusDone)
                        SetState(*record, schedule ? StatusScheduled : StatusPaused,
                                 schedule ? ImageScheduled : ImagePaused);
                }
            });
}

void TListCommands::ResumeSelected()
{
    Contain("procedure TForm_Main.Resume1Click(Sender: TObject)", [&] {
        TDownloadSystem& system = services_.System();
        for (TLocalDownloadInfo* record : model_.GetSelectedFromList()) {
            // Done and queued records are skipped; every other one is retried or started.
            if (record->Status() == StatusDone || record->Status() == StatusQueued)
                continue;
            if (system.AssociatedDownloader(record))
                system.RetryNow(record);  // a running job is left alone
            else
                system.AddDownload(record);
        }
    });
}

void TListCommands::PauseAll()
{
    Contain("procedure TForm_Main.PauseAll1Click(Sender: TObject)", [&] {
        TDownloadSystem& system = services_.System();
        for (TLocalDownloadInfo* record : system.Records())
            if (record->Status() == StatusScheduled || record->Status() == StatusQueued)
                SetState(*record, StatusPaused, ImagePaused);
        // Scheduled and queued records were made paused above; this loop pauses the ones that are
        // downloading.
        for (const TLocalDownloadInfo* record : system.DownloadingRecords())
            system.PauseDownload(record);
    });
}

void TListCommands::ResumeAll()
{
    Contain("procedure TForm_Main.ResumeAll1Click(Sender: TObject)", [&] {
        TDownloadSystem& system = services_.System();
        // The loop runs over a local list, so records changed by AddDownload do not disturb it.
        // Only paused records restart.
        const TLDIList records = system.Records();
        for (TLocalDownloadInfo* record : records)
            if (record->Status() == StatusPaused)
                system.AddDownload(record);
    });
}

void TListCommands::ReDownloadSelected()
{
    Contain("procedure TForm_Main.ReDownload1Click(Sender: TObject)", [&] {
        TDownloadSystem& system = services_.System();
        for (TLocalDownloadInfo* record : model_.GetSelectedFromList()) {
            // Downloads that are running are skipped.
            if (system.AssociatedDownloader(record))
                continue;
            std::error_code error;
            const std::filesystem::path file(record->LocalFileName);
            // A missing file is fine, and an error while checking reads as absent, so the record
            // still starts over; only a failed removal skips the record with a warning.
            if (std::filesystem::exists(file, error) && !std::filesystem::remove(file, error)) {
                boxes_.Warn(Tr("Couldn't delete") + " " + QString::fromStdString(record->LocalFileName));
                continue;
            }
            system.StartOver(record);
        }
        list_.setFocus();
    });
}

bool TListCommands::AddAddress(const std::string& text)
{
    bool added = false;
    Contain("procedure TForm_Main.AddURL1Click(Sender: TObject)", [&] {
        const std::string address = text.find("://") == std::string::npos ? "http://" + text : text;
        // When RecordForAddress gives nothing, nothing is added and false is returned.
        if (auto record = RecordForAddress(address)) {
            services_.System().AddDownload(std::move(record));
            added = true;
        }
    });
    return added;
}

void TListCommands::ViewAsText()
{
    Contain("procedure TForm_Main.ViewFile", [&] {
        const TLocalDownloadInfo* record = model_.FocusedRecord();
        // Only finished downloads are shown.
        if (!record || record->Status() != StatusDone)
            return;
        // Parented to the list's window; when loading fails it is deleted at once.
        auto* viewer = new TForm_Viewer(list_.window());
        viewer->CutNote = Tr("The file is longer; only its first 8 MiB are shown.");
        if (!viewer->LoadFile(record->LocalFileName)) {
            delete viewer;
            boxes_.Warn(Tr("File not found") + ": " + QString::fromStdString(record->LocalFileName));
            return;
        }
        QPalette colors = viewer->palette();
        // The viewer takes the list's background colour.
        colors.setColor(QPalette::Base, list_.palette().color(QPalette::Base));
        viewer->setPalette(colors);
        viewer->show();
    });
}

void TListCommands::Extract(const TLocalDownloadInfo& record)
{
    Contain("procedure TForm_Main.Extract1Click(Sender: TObject)", [&] {
        const QString folder = boxes_.ChooseFolder(Tr("Extract to:"), QDir::homePath());
        // An empty folder means the choice was cancelled.
        if (folder.isEmpty())
            return;
        TArchiveActions archive(boxes_, [this](const char* text) { return Tr(text); });
        // The folder is reported only when ExtractAllFromZipFile returns true.
        if (archive.ExtractAllFromZipFile(record.LocalFileName, folder.toStdString()))
            boxes_.Inform(Tr("File(s) extracted to:") + " " + folder);
    });
}

void TListCommands::ExtractAndInstall(const TLocalDownloadInfo& record)
{
    Contain("procedure TForm_Main.ExtractandInstall1Click(Sender: TObject)", [&] {
        // A temporary helper that ends after Install returns, with the same translation as the
        // other messages.
        TArchiveActions(boxes_, [this](const char* text) { return Tr(text); }).Install(record.LocalFileName);
    });
}

}  // namespace kalvo
