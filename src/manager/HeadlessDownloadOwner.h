// The owner of downloads for a program without windows (the command-line
// front end, tests): there is no save dialog, so a new download is saved by
// the naming rules alone; progress and completion are only in the records;
// a server asking for credentials gets those written in the download's
// address, or is refused.
#pragma once

#include "manager/DownloadWindows.h"

#include <functional>
#include <string>

namespace kalvo {

class THeadlessDownloadOwner : public TJobWindows, public TAfterDownloads {
public:
    // Each called only when set.
    std::function<void(const std::string& text)> OnMessage;  // default: standard error
    std::function<void()> OnDisconnect;
    std::function<void()> OnPowerOff;
    std::function<void()> OnExitProgram;
    // Whether to shut down once the last download has ended.
    bool ShutdownWhenDone = false;

    std::unique_ptr<TFileInfoWindow> CreateSaveDialog(TDownloader& job) override;
    std::unique_ptr<TProgressWindow> CreateProgressWindow(TDownloader& job) override;
    std::unique_ptr<TCompleteWindow> CreateCompleteDialog(TDownloader& job) override;
    // Answers every connection waiting for the slot's site and realm: with
    // the user and password of the download's address when it has them and
    // the site is the address's own host, else by refusing the login. A
    // connection that was already given credentials is refused.
    // The owner must outlive the system.
    void ShowAuthentication(TDownloadSystem& system, TDownloader& job, TPartDownloadSlot& slot) override;
    void ShowMessage(const std::string& text) override;

    void Disconnect() override;
    bool ShutdownAfterDownloading() const override { return ShutdownWhenDone; }
    void PowerOff() override;
    void ExitProgram() override;

private:
    void Answer(TDownloadSystem& system, TDownloader& job, TPartDownloadSlot& slot);
};

}  // namespace kalvo
