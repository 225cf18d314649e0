// The object that owns the desktop program's services, created in the
// start-up order: translator (with the translated constants), categories,
// the download system with its stored records, the clean-up of orphaned part
// files, and the scheduler. Windows get the services by reference.
#pragma once

#include "manager/HeadlessDownloadOwner.h"

#include <functional>
#include <memory>
#include <string>

namespace kalvo {

class TCategoryList;
class TDesktopJobWindows;
class TDownloadSystem;
class TMessageBoxes;
class TModemConnection;
class TScheduler;
class TTranslator;

class TProgramServices {
public:
    // `boxes` shows the download system's messages; it must outlive the services.
    explicit TProgramServices(TMessageBoxes& boxes);
    ~TProgramServices();
    TProgramServices(const TProgramServices&) = delete;
    TProgramServices& operator=(const TProgramServices&) = delete;

    TTranslator& Translator() { return *translator_; }
    TCategoryList& Categories() { return *categories_; }
    TDownloadSystem& System() { return *system_; }
    TScheduler& Scheduler() { return *scheduler_; }
    // The dial-up entries (NetworkManager profiles) and their hang-up.
    TModemConnection& Modem() { return *modem_; }
    // What the download system asks of the program without a window (messages,
    // the end of all downloads).
    THeadlessDownloadOwner& Windows() { return windows_; }
    // The windows of each download (progress, complete, authentication).
    TDesktopJobWindows& JobWindows() { return *jobWindows_; }

    // The text translated to the user's language.
    std::string Translate(const std::string& text) const;
    // The download system asks to end the program (close after downloading).
    std::function<void()> OnExitProgram;
    // The address the program was started with (its first argument, without
    // a page handed over after it), if any.
    std::string StartAddress;
    // A window other than the categories pane changed the categories.
    std::function<void()> OnCategoriesChanged;

    // Pauses every running download and stores every record; nothing starts afterwards.
    void StopDownloads();

private:
    THeadlessDownloadOwner windows_;
    std::unique_ptr<TDesktopJobWindows> jobWindows_;
    std::unique_ptr<TTranslator> translator_;
    std::unique_ptr<TCategoryList> categories_;
    std::unique_ptr<TDownloadSystem> system_;
    std::unique_ptr<TScheduler> scheduler_;
    std::unique_ptr<TModemConnection> modem_;
};

}  // namespace kalvo
