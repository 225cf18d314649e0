/*
 * Builds the desktop program's services and wires their callbacks. The headless owner's hang-up,
 * message and exit requests are routed to the modem, the message boxes and OnExitProgram. Then
 * come categories, job windows and the download system. Part files not named by a stored record
 * are cleaned up, and the scheduler is created and connected to the download system. Windows reach
 * everything through the accessors, and the message boxes must outlive this object.
 */
#include "ui/ProgramServices.h"

#include "integration/Translator.h"
#include "manager/Categories.h"
#include "manager/DownloadSystem.h"
#include "manager/LocalDownloadInfo.h"
#include "manager/ModemConnection.h"
#include "manager/Scheduler.h"
#include "manager/TempCleanup.h"
#include "platform/Settings.h"
#include "ui/DesktopJobWindows.h"
#include "ui/MessageBoxes.h"

namespace kalvo {

namespace {

// How often the chosen dial-up entry is looked at while it is watched.
constexpr int kConnectionPollMs = 5000;

std::unique_ptr<TTranslator> CreateTranslator()
{
    auto translator = std::make_unique<TTranslator>(TranslationsFolder());
    LoadConfiguredTranslation(*translator);
    InitTranslatedConstants(*translator);
    return translator;
}

}  // namespace

TProgramServices::TProgramServices(TMessageBoxes& boxes)
    : translator_(CreateTranslator()), categories_(std::make_unique<TCategoryList>()),
      modem_(std::make_unique<TModemConnection>())
{
    // Only the chosen entry is hung up, once for each time all downloads end.
    windows_.OnDisconnect = [this] { modem_->Disconnect(ReadSetting(setting::ModemConnectionEntry)); };
    // The chosen entry is watched only while downloads are to resume when it comes up.
    modem_->Watch(
        [] {
            // The watched name is empty whenever either dial-up setting is off.
            const bool watch =
                ReadSetting(setting::ConnectUsingDialUp) && ReadSetting(setting::AlwaysDownloadWhenConnected);
            return watch ? ReadSetting(setting::ModemConnectionEntry) : std::string();
        },
        kConnectionPollMs);
    // boxes is captured by reference, which is why it must outlive the services.
    windows_.OnMessage = [&boxes](const std::string& text) { boxes.Inform(QString::fromStdString(text)); };
    // Exit requests go through a wrapper, so OnExitProgram can be set after construction. While it
    // is unset, a request does nothing.
    windows_.OnExitProgram = [this] {
        if (OnExitProgram)
            OnExitProgram();
    };
    SetProgramCategories(categories_.get());
    categories_->PopulateTree();
    jobWindows_ = std::make_unique<TDesktopJobWindows>(*this, boxes, windows_);
    system_ = std::make_unique<TDownloadSystem>(*jobWindows_, windows_);
    // The system must have loaded its records first. Each record's temp file name is passed so the
    // clean-up keeps part files that are still in use.
    std::vector<std::string> stems;
    for (const TLocalDownloadInfo* record : system_->Records())
        stems.push_back(record->TempFileName);
    CleanUpTempDirectory(ReadSetting(setting::PartialDownloadsDirectory), stems);
    scheduler_ = std::make_unique<TScheduler>();
    // Both callbacks are in place before LoadFromSettings, whatever that call sets going.
    scheduler_->OnSchedulerStart = [this] { system_->DoOnSchedulerTime(); };
    scheduler_->OnSchedulerStop = [this] { system_->DoOnSchedulerTimeOut(); };
    scheduler_->LoadFromSettings();
}

// The scheduler and download system are reset explicitly before the global categories pointer is
// cleared. Without this, modem_, declared last, would be destroyed before them.
TProgramServices::~TProgramServices()
{
    scheduler_.reset();
    system_.reset();
    SetProgramCategories(nullptr);
}

std::string TProgramServices::Translate(const std::string& text) const
{
    return translator_->Translate(text);
}

void TProgramServices::StopDownloads()
{
    // The scheduler is disabled and the queue held first, so nothing new starts while running
    // downloads are paused. Then every record, paused or not, is written.
    scheduler_->DisableScheduler();
    system_->HoldQueue(true);
    for (TLocalDownloadInfo* record : system_->DownloadingRecords())
        system_->PauseDownload(record);
    for (TLocalDownloadInfo* record : system_->Records())
        record->SaveToFile();
}

}  // namespace kalvo
