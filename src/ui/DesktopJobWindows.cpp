#include "ui/DesktopJobWindows.h"

#include "manager/HeadlessDownloadOwner.h"
#include "ui/SaveDialog.h"

namespace kalvo {

std::unique_ptr<TFileInfoWindow> TDesktopJobWindows::CreateSaveDialog(TDownloader& job)
{
    auto dialog = std::make_unique<TForm_DownloadFileInfo>(services_, boxes_, job);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

std::unique_ptr<TProgressWindow> TDesktopJobWindows::CreateProgressWindow(TDownloader& job)
{
    return others_.CreateProgressWindow(job);
}

std::unique_ptr<TCompleteWindow> TDesktopJobWindows::CreateCompleteDialog(TDownloader& job)
{
    return others_.CreateCompleteDialog(job);
}

void TDesktopJobWindows::ShowAuthentication(TDownloadSystem& system, TDownloader& job, TPartDownloadSlot& slot)
{
    others_.ShowAuthentication(system, job, slot);
}

void TDesktopJobWindows::ShowMessage(const std::string& text)
{
    others_.ShowMessage(text);
}

}  // namespace kalvo
