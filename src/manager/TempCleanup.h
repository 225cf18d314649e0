// Removal of orphaned part files from the partial-downloads folder at start-up.
#pragma once

#include <string>
#include <vector>

namespace kalvo {

// Whether `name` is a part file of ours: a temporary stem as GetTempFileName
// makes it (eight digits or capital letters), a ".", and digits.
bool IsOurPartFileName(const std::string& name);

// Deletes the regular files of `folder` whose names are part files of ours and
// whose stem has neither a record file in the folder nor a record among
// `recordStems` (the records' TempFileName, full paths). Folders, links and
// every other file, a user's own included, are kept. Gives the deleted names.
std::vector<std::string> CleanUpTempDirectory(const std::string& folder, const std::vector<std::string>& recordStems);

}  // namespace kalvo
