// The record files of the partial-downloads folder as the download system
// finds them at start-up, and the bytes a download has on disk.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace kalvo {

class TLocalDownloadInfo;

// The partial-downloads folder (`PartialDownloadsDirectory`), with a trailing "/".
std::string PartialDownloadsDirectory();

// Full paths of the record files ("*.dat") in `folder`, in the order the
// file system lists them.
std::vector<std::string> GetDatFileNames(const std::string& folder);

// Reads every record file of `folder`. A record is discarded (its record file
// deleted) when it has no local file name; when it is done, its file is gone
// and `RemoveUnexistingFilesFromList` is on; or when it was downloading and
// none of its part files is on disk. A record left downloading or queued by the
// last run becomes "Paused" and is saved; one whose join by a second name was
// cut short is finished (FinishJoinByLink). A record that another process
// holds locked (it is downloading it) is listed unchanged.
std::vector<std::unique_ptr<TLocalDownloadInfo>> LoadDownloadRecords(const std::string& folder);

// Completes a download whose single part was given the final file's name as a
// second name (FirstPartIsFinalFile): the record is saved "Done", flushed, and
// only then is the part's own name removed, so a crash at any moment leaves
// either a join a restart finishes here or a finished one. False, touching
// nothing, when the part and the final file are not one file.
bool FinishJoinByLink(TLocalDownloadInfo& record);

// Sum of the sizes of the files stem + ".*" whose names do not contain ".dat".
int64_t BytesDownloaded(const std::string& tempFileName);

// BytesDownloaded of every stem of `folder` (a full path, no trailing "/") from
// one listing of the folder, keyed by the stem's full path; a stem without
// such files is absent. A file "A.B.0" counts for the stems "A" and "A.B",
// as each of them would count it.
std::unordered_map<std::string, int64_t> BytesDownloadedByStem(const std::string& folder);

}  // namespace kalvo
