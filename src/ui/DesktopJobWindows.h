// The desktop program's windows of a download: the save dialog for a new
// download, the progress window, the complete dialog and the authentication
// window; messages go to the window-less owner (message boxes).
#pragma once

#include "manager/DownloadWindows.h"

#include <QPointer>

#include <functional>
#include <vector>

namespace kalvo {

class THeadlessDownloadOwner;
class TForm_Auth;
class TLocalDownloadInfo;
class TMessageBoxes;
class TProgramServices;

class TDesktopJobWindows : public TJobWindows {
public:
    TDesktopJobWindows(TProgramServices& services, TMessageBoxes& boxes, THeadlessDownloadOwner& others)
        : services_(services), boxes_(boxes), others_(others)
    {}
    // Authentication windows still open go with the program.
    ~TDesktopJobWindows() override;

    // The properties window of a record, opened from a progress window. Set
    // by the main window.
    std::function<void(TLocalDownloadInfo& record)> ShowProperties;

    std::unique_ptr<TFileInfoWindow> CreateSaveDialog(TDownloader& job) override;
    std::unique_ptr<TProgressWindow> CreateProgressWindow(TDownloader& job) override;
    std::unique_ptr<TCompleteWindow> CreateCompleteDialog(TDownloader& job) override;
    void ShowAuthentication(TDownloadSystem& system, TDownloader& job, TPartDownloadSlot& slot) override;
    void ShowMessage(const std::string& text) override;

private:
    TProgramServices& services_;
    TMessageBoxes& boxes_;
    THeadlessDownloadOwner& others_;
    std::vector<QPointer<TForm_Auth>> authWindows_;
};

}  // namespace kalvo
