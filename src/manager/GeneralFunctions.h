// Helpers that read the settings store or look at the disk: temporary names,
// date folders, extension lists, unique file names.
#pragma once

#include <functional>
#include <string>

namespace kalvo {

// A new temporary stem in `folder`: the folder (created with all missing
// parents, "/" appended) followed by eight random characters that no file in
// the folder starts with (neither stem nor stem + ".*" exists). A folder made
// here is private to the user (0700): it will hold the record files. Returns the
// empty text, after reporting, when the folder cannot be created or listed or
// no free stem turns up within a bounded number of draws.
std::string GetTempFileName(const std::string& folder);
// True when an entry of `folder` is named `stem` or `stem` + "." + anything,
// compared without regard to case. Throws when the folder cannot be listed.
bool TempStemInUse(const std::string& folder, const std::string& stem);
// Why the folder of `fileName` cannot take that file, in the system's words
// ("Permission denied", "Read-only file system", ...): it is created when
// missing and must be writable. Empty when it can; the name of a file without
// a folder needs nothing.
std::string FolderProblem(const std::string& fileName);

// The name of today's date folder, built from the settings Date1,
// DateDivider1, Date2, DateDivider2 and Date3 (section "Options"); with the
// defaults 9 March 2003 gives "03-09-2003". "Invalid Date!" on failure.
std::string GetDateFolderName();
// The same for a given date (the settings still decide the layout).
std::string GetDateFolderName(int year, int month, int day);

// True when `extension` (without dot) matches one of the blank-separated
// masks of the setting Extensions (section "Options"), without regard to case.
// An empty extension is never valid.
bool ValidExtension(const std::string& extension);

// Tells whether a full path is already the local file name of a download
// record (the records compare without regard to case).
using ClaimedByRecord = std::function<bool(const std::string& path)>;

// `path` when neither the disk nor a record (`claimed`, when set) uses it;
// otherwise the first free stem + "(1)" + extension, stem + "(2)" + extension,
// ... A last path element of "", "." or ".." is first replaced by the
// translated "Unknown", so the result always names a file inside the folder
// of `path`. Empty after reporting when no free name is found.
std::string MakeUniqueFileName(const std::string& path, const ClaimedByRecord& claimed = {});

}  // namespace kalvo
