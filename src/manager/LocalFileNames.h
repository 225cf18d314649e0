// The rules by which a new download gets its local file name without asking
// the user: a date folder, the folder of its category, or the default folder.
#pragma once

#include "manager/GeneralFunctions.h"

#include <string>

namespace kalvo {

class TLocalDownloadInfo;

// The download folder (`DefaultDownloadDirectory`, else the user's download
// folder), without a trailing "/".
std::string DefaultDownloadDirectory();

// The file name of the record's address made safe to create inside a folder
// (no path, no leading dots, no control characters); the translated
// "Unknown" when the address has none.
std::string RemoteFileName(const TLocalDownloadInfo& record);

// Decides the name of a new download that has none yet: with `DateFolders`
// on, a unique name in today's date folder below the download folder (the
// folder is created); then the record's category becomes the one that takes
// the address's file name, and when that category saves automatically the
// name becomes a unique name in its folder. Returns the name (empty when
// neither rule gave one); the record's own fields other than Category are
// not changed.
std::string AutomaticFileName(TLocalDownloadInfo& record, const ClaimedByRecord& claimed);

// A unique name for the record's file in the download folder.
std::string DefaultFolderFileName(const TLocalDownloadInfo& record, const ClaimedByRecord& claimed);

}  // namespace kalvo
