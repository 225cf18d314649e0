// What the download system asks of the windows that belong to a download,
// and of the program when the last download has ended. The desktop program
// implements these with its windows; a program without windows implements
// them without (see THeadlessDownloadOwner).
#pragma once

#include "core/Constants.h"

#include <memory>
#include <string>

namespace kalvo {

class TDownloadSystem;
class TDownloader;
class TPartDownloadSlot;

// The save dialog of a download whose local file name is not chosen yet. It
// calls TDownloadSystem::TryToStartDownload when the user starts the
// download, and aborts the job when the user cancels.
class TFileInfoWindow {
public:
    virtual ~TFileInfoWindow() = default;
    virtual bool Visible() const = 0;
    // The size label shows `text`.
    virtual void ShowSizeText(const std::string& text) = 0;
    // The size label shows the translated "Error:", a blank and `lastError`
    // in `color`, and the Start button is disabled.
    virtual void ShowError(const std::string& lastError, Color color) = 0;
};

// The progress window of a download.
class TProgressWindow {
public:
    virtual ~TProgressWindow() = default;
    virtual bool Visible() const = 0;
    // Fills the whole window from its job.
    virtual void Refresh() = 0;
    // The line of one connection.
    virtual void RefreshSlot(TPartDownloadSlot* slot) = 0;
    virtual void RemoveSlot(TPartDownloadSlot* slot) = 0;
    virtual void SetCaption(const std::string& caption) = 0;
    virtual void ShowStatus(const std::string& status, Color color) = 0;
    // Moves the window fully onto the screen, refreshes, shows it and brings it to the front.
    virtual void ShowInFront() = 0;
    virtual void Hide() = 0;
    virtual void Close() = 0;
};

// The dialog that tells a download has completed. When it closes it calls
// TDownloadSystem::AllowFree for its job.
class TCompleteWindow {
public:
    virtual ~TCompleteWindow() = default;
    // Shows the dialog and keeps it on the screen.
    virtual void ShowOnScreen() = 0;
};

// Creates the windows of a download. A factory may give none for a window
// it does not have: without a save dialog the download is saved in the
// download folder; without a complete dialog the download is released at
// once; without a progress window the progress is only in the list.
class TJobWindows {
public:
    virtual ~TJobWindows() = default;
    virtual std::unique_ptr<TFileInfoWindow> CreateSaveDialog(TDownloader& job) = 0;
    virtual std::unique_ptr<TProgressWindow> CreateProgressWindow(TDownloader& job) = 0;
    virtual std::unique_ptr<TCompleteWindow> CreateCompleteDialog(TDownloader& job) = 0;
    // A connection's server asks for credentials; the slot is registered
    // with the site manager. The answer goes to the system's
    // SlotAuthenticated or AbortSlotAuthenticated.
    virtual void ShowAuthentication(TDownloadSystem& system, TDownloader& job, TPartDownloadSlot& slot) = 0;
    // A message for the user, already in the user's language.
    virtual void ShowMessage(const std::string& text) = 0;
};

// What happens when the last running download has completed or been given up.
class TAfterDownloads {
public:
    virtual ~TAfterDownloads() = default;
    // Hangs up the dial-up connections.
    virtual void Disconnect() = 0;
    // Whether "Shutdown After Downloading" is checked.
    virtual bool ShutdownAfterDownloading() const = 0;
    // Shuts the computer down and powers it off.
    virtual void PowerOff() = 0;
    // Ends the program as its Exit command does.
    virtual void ExitProgram() = 0;
};

}  // namespace kalvo
