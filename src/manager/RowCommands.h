// What the download list offers for its focused row: which commands are
// enabled, and what a double-click (or Enter) on a row does. Pure functions
// of the row's record, so the rules are tested without a window.
#pragma once

#include <functional>
#include <string>

namespace kalvo {

class TLocalDownloadInfo;

struct TRowCommands {
    bool Extract = false;
    bool ExtractAndInstall = false;
    bool Pause = false;
    bool Resume = false;
    bool Schedule = false;
    bool ViewAsText = false;
    bool ReDownload = false;

    bool operator==(const TRowCommands&) const = default;
};

// Whether a zip archive holds a setup program; asked only for a done ".zip".
using THasInstaller = std::function<bool(const std::string& zipName)>;

// The commands enabled for the focused row's record (none: every command off).
// Extract needs a done file whose name ends in ".zip" (case ignored), Extract
// and Install in addition a setup program in it; Pause, Resume and Schedule
// are for unfinished downloads and View As Text for finished ones;
// Re-Download for done, paused and scheduled ones.
TRowCommands CommandsForRow(const TLocalDownloadInfo* focused, const THasInstaller& hasInstaller);

// What a double-click or Enter on a row does.
enum class TRowAction {
    Nothing,       // a queued download, or no row
    ShowProgress,  // the running job's progress window comes forward
    Extract,       // a finished zip archive
    OpenFile,      // any other finished file, opened by the desktop
    Start,         // a download that does not run starts again
    RetryNow,      // a failed job waiting for its restart restarts at once
};

// The action for `record`; `hasJob` when a job runs it.
TRowAction RowActivation(const TLocalDownloadInfo* record, bool hasJob);

// True when the file name ends in ".zip" without regard to case.
bool IsZipName(const std::string& fileName);

}  // namespace kalvo
