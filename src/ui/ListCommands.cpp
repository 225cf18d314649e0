#include "ui/ListCommands.h"

#include "core/Constants.h"
#include "core/ReportError.h"
#include "manager/DownloadListModel.h"
#include "manager/DownloadSystem.h"
#include "net/Zip.h"
#include "platform/Shell.h"
#include "ui/MessageBoxes.h"
#include "ui/ProgramServices.h"
#include "ui/TextViewer.h"
#include "widgets/DownloadListView.h"

#include <QDir>

namespace kalvo {

namespace {

bool HasInstaller(const std::string& zipName)
{
    const std::string installer = FindInstallerInZip(zipName);
    return !installer.empty() && installer != "NOTAZIPFILE";
}

}  // namespace

TListCommands::TListCommands(TProgramServices& services, TMessageBoxes& boxes, TDownloadListView& list,
                             TDownloadListModel& model, QObject* parent)
    : QObject(parent), services_(services), boxes_(boxes), list_(list), model_(model)
{
    list_.OnActivate = [this] { Activate(); };
    list_.OnDelete = [this] { DeleteSelected(); };
    list_.OnViewAsText = [this] { ViewAsText(); };
    list_.OnFocusChanged = [this] { UpdateCommands(); };
}

QString TListCommands::Tr(const char* text) const
{
    return QString::fromStdString(services_.Translate(text));
}

void TListCommands::UpdateCommands()
{
    Contain("procedure TForm_Main.VDT_DownloadsFocusChanged",
            [&] { commands_ = CommandsForRow(model_.FocusedRecord(), HasInstaller); });
}

void TListCommands::Activate()
{
    Contain("procedure TForm_Main.VDT_DownloadsDblClick(Sender: TObject)", [&] {
        TLocalDownloadInfo* record = model_.FocusedRecord();
        TDownloadSystem& system = services_.System();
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
    Contain("procedure TForm_Main.Delete1Click(Sender: TObject)", [&] {
        const TLDIList selected = model_.GetSelectedFromList();
        if (selected.Count() == 0)
            return;
        const bool unfinished = std::any_of(selected.begin(), selected.end(), [](const TLocalDownloadInfo* record) {
            return record->Status() != StatusDone;
        });
        if (unfinished && !boxes_.AskYesNo(Tr("One or more of the files are not downloaded. Delete anyway?")))
            return;
        services_.System().DeleteItems(std::vector<TLocalDownloadInfo*>(selected.begin(), selected.end()));
        list_.setFocus();
    });
}

void TListCommands::ViewAsText()
{
    Contain("procedure TForm_Main.ViewFile", [&] {
        const TLocalDownloadInfo* record = model_.FocusedRecord();
        if (!record || record->Status() != StatusDone)
            return;
        auto* viewer = new TForm_Viewer(list_.window());
        if (!viewer->LoadFile(record->LocalFileName)) {
            delete viewer;
            boxes_.Warn(Tr("File not found") + ": " + QString::fromStdString(record->LocalFileName));
            return;
        }
        QPalette colors = viewer->palette();
        colors.setColor(QPalette::Base, list_.palette().color(QPalette::Base));
        viewer->setPalette(colors);
        viewer->show();
    });
}

void TListCommands::Extract(const TLocalDownloadInfo& record)
{
    Contain("procedure TForm_Main.Extract1Click(Sender: TObject)", [&] {
        const QString folder = boxes_.ChooseFolder(Tr("Extract to:"), QDir::homePath());
        if (folder.isEmpty())
            return;
        const int extracted = UnzipAll(record.LocalFileName, folder.toStdString(), "*.*");
        if (extracted < 0)
            boxes_.Warn(Tr("The archive could not be extracted:") + " " + QString::fromStdString(record.LocalFileName));
        else
            boxes_.Inform(Tr("File(s) extracted to:") + " " + folder);
    });
}

}  // namespace kalvo
