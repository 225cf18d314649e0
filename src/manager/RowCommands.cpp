/*
 * Derives the enabled commands and the double-click action of a row from its record's status, file
 * name and retry timer.
 */
#include "manager/RowCommands.h"

#include "core/Constants.h"
#include "manager/LocalDownloadInfo.h"
#include "manager/TextCase.h"

namespace kalvo {

bool IsZipName(const std::string& fileName)
{
    return fileName.size() >= 4 && LowerText(fileName.substr(fileName.size() - 4)) == ".zip";
}

TRowCommands CommandsForRow(const TLocalDownloadInfo* focused, const THasInstaller& hasInstaller)
{
    TRowCommands commands;
    if (!focused)
        return commands;
    const std::string status = focused->Status();
    const bool done = status == StatusDone;
    commands.Extract = done && IsZipName(focused->LocalFileName);
    // The installer check runs only for a done zip, and only when a check was given.
    commands.ExtractAndInstall = commands.Extract && hasInstaller && hasInstaller(focused->LocalFileName);
    commands.Pause = commands.Resume = commands.Schedule = !done;
    commands.ViewAsText = done;
    commands.ReDownload = done || status == StatusPaused || status == StatusScheduled;
    return commands;
}

TRowAction RowActivation(const TLocalDownloadInfo* record, bool hasJob)
{
    if (!record)
        return TRowAction::Nothing;
    const bool retryPending = record->RetryTimer != nullptr;
    // A running job with no pending retry shows its progress, whatever its status.
    if (hasJob && !retryPending)
        return TRowAction::ShowProgress;
    const std::string status = record->Status();
    // Done is tested before RetryNow, so a finished file is opened or extracted even while a retry
    // timer is set.
    if (status == StatusDone)
        return IsZipName(record->LocalFileName) ? TRowAction::Extract : TRowAction::OpenFile;
    if (hasJob && retryPending)
        return TRowAction::RetryNow;
    // Any status but queued starts when no retry is pending. With a pending retry and no job,
    // nothing happens.
    if (status != StatusQueued && !retryPending)
        return TRowAction::Start;
    return TRowAction::Nothing;
}

}  // namespace kalvo
