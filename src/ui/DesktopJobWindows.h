// The desktop program's windows of a download: the save dialog for a new
// download; the windows not built yet come from the window-less owner (no
// progress or complete window, credentials from the address).
#pragma once

#include "manager/DownloadWindows.h"

namespace kalvo {

class THeadlessDownloadOwner;
class TMessageBoxes;
class TProgramServices;

class TDesktopJobWindows : public TJobWindows {
public:
    TDesktopJobWindows(TProgramServices& services, TMessageBoxes& boxes, THeadlessDownloadOwner& others)
        : services_(services), boxes_(boxes), others_(others)
    {}

    std::unique_ptr<TFileInfoWindow> CreateSaveDialog(TDownloader& job) override;
    std::unique_ptr<TProgressWindow> CreateProgressWindow(TDownloader& job) override;
    std::unique_ptr<TCompleteWindow> CreateCompleteDialog(TDownloader& job) override;
    void ShowAuthentication(TDownloadSystem& system, TDownloader& job, TPartDownloadSlot& slot) override;
    void ShowMessage(const std::string& text) override;

private:
    TProgramServices& services_;
    TMessageBoxes& boxes_;
    THeadlessDownloadOwner& others_;
};

}  // namespace kalvo
