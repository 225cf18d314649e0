// Moving the partial-downloads folder: the record files, their lock files and
// their part files go to the new folder, and the loaded records follow them,
// so that a paused download resumes from the new folder.
#pragma once

#include <string>

namespace kalvo {

class TDownloadSystem;

enum class TFolderMove {
    Moved,
    DownloadsRunning,  // refused: the system has running jobs; nothing moved
    Failed,            // a file could not be moved; what was moved stays usable
};

// Moves, from `oldFolder` into `newFolder` (created when missing), every file
// "S.dat" and, for each such stem S, "S.lock" and the part files "S.<digits>".
// Other files stay. The records of `system` whose files lay in the old folder
// are saved first and then point into the new folder. `failure` gets the
// reason of a failure.
TFolderMove MovePartialDownloads(TDownloadSystem& system, const std::string& oldFolder, const std::string& newFolder,
                                 std::string& failure);

}  // namespace kalvo
