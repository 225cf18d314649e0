/*
 * Creates the desktop windows the download system asks for. Save, progress and complete windows
 * are returned as owned unique_ptrs. Authentication windows stay unowned and are tracked by
 * QPointer, so the destructor can delete those still open. Messages pass to the headless owner.
 */
#include "ui/DesktopJobWindows.h"

#include "manager/HeadlessDownloadOwner.h"
#include "ui/AuthWindow.h"
#include "ui/DownloadComplete.h"
#include "ui/DownloadWindow.h"
#include "ui/SaveDialog.h"

namespace kalvo {

TDesktopJobWindows::~TDesktopJobWindows()
{
    // A QPointer whose window is already destroyed yields null, and deleting null does nothing.
    for (const QPointer<TForm_Auth>& window : authWindows_)
        delete window.data();
}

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
    auto window = std::make_unique<TForm_Download>(services_, boxes_, job);
    // ShowProperties is read at click time, so the main window may set it after this window
    // exists.
    window->OnProperties = [this](TLocalDownloadInfo& record) {
        if (ShowProperties)
            ShowProperties(record);
    };
    return window;
}

std::unique_ptr<TCompleteWindow> TDesktopJobWindows::CreateCompleteDialog(TDownloader& job)
{
    return std::make_unique<TForm_DownloadComplete>(services_, boxes_, job);
}

void TDesktopJobWindows::ShowAuthentication(TDownloadSystem&, TDownloader& job, TPartDownloadSlot& slot)
{
    // Pointers nulled by destroyed windows are dropped, so the list does not grow with each
    // request.
    std::erase_if(authWindows_, [](const QPointer<TForm_Auth>& window) { return window.isNull(); });
    auto* window = new TForm_Auth(services_, job, slot, nullptr);
    authWindows_.emplace_back(window);
    // Shown without waiting: several may be open at once.
    window->show();
    window->raise();
    window->activateWindow();
}

void TDesktopJobWindows::ShowMessage(const std::string& text)
{
    others_.ShowMessage(text);
}

}  // namespace kalvo
