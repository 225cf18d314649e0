// Reading ZIP archives: recognising them, listing their entries from the
// central directory, and extracting entries stored, shrunk, imploded or
// deflated, each checked against its CRC-32.
#pragma once

#include "net/ZipStreams.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kalvo {

// Further results of UnzipAll (the entry result codes are in ZipStreams.h).
enum : int {
    kUnzipSeriousError = -100,
    kUnzipBadArguments = -500,
};

class TZipDirectory;

// One entry of the central directory, filled by ZipFindFirst / ZipFindNext.
struct TZipEntryRecord {
    int64_t UncompressedSize = 0;
    int64_t CompressedSize = 0;
    uint16_t DosDate = 0;
    uint16_t DosTime = 0;
    int64_t HeaderOffset = 0;  // of the entry's local header
    uint16_t Method = 0;
    uint32_t Crc32 = 0;
    uint8_t Attributes = 0;  // DOS attributes when made on MS-DOS, else 0
    std::string FileName;    // as stored; "\" separators turned into "/"

    // The iterator's directory window and open archive.
    std::shared_ptr<TZipDirectory> Directory;
};

// True when `name` contains "." but not ".exe", is not a folder, can be read
// and starts with the local header signature "PK\3\4".
bool IsZipFile(const std::string& name);

// Iterator over the central directory: 0 and the record filled, or
// kZipEndTooEarly, kZipNoMoreEntries, kZipCannotOpen. An iterator error
// releases the directory.
int ZipFindFirst(const std::string& zipName, TZipEntryRecord& record);
int ZipFindNext(TZipEntryRecord& record);
void ZipFindClose(TZipEntryRecord& record);

// Extracts the entry whose local header is at `headerOffset` to `outName`
// (a name ending with "/" creates that folder). Returns a result code.
// An existing file is replaced only when the entry extracted correctly.
int UnzipEntry(const std::string& zipName, const std::string& outName, int64_t headerOffset);

// Progress reports of UnzipAll.
enum class TUnzipReport { Start, EntryFailed, SeriousError, End };
using TUnzipReportProc = std::function<void(TUnzipReport what, const std::string& entryName, int code,
                                            int64_t compressedTotal, int64_t uncompressedTotal)>;
// Asked before an existing file is overwritten; false keeps the file.
using TUnzipQuestionProc = std::function<bool(const std::string& outName)>;

// Extracts the entries matching `fileSpec` ("*.*" or "" for all) below
// `targetDir`. Returns the number of entries extracted, kUnzipBadArguments,
// kZipNotAZipFile or kUnzipSeriousError. Entries whose names lead outside the
// target folder end the extraction with kZipUnsafeName.
int UnzipAll(const std::string& zipName, const std::string& targetDir, const std::string& fileSpec,
             const TUnzipReportProc& reportProc = {}, const TUnzipQuestionProc& questionProc = {});

// The stored name of the first entry named "setup.exe" or "install.exe"
// (without case) at the archive's root; "" when there is none or the archive
// cannot be listed; "NOTAZIPFILE" when IsZipFile is false.
std::string FindInstallerInZip(const std::string& zipName);
// The same search for any of `names` (compared without case); FindInstallerInZip
// is this search for "setup.exe" and "install.exe".
std::string FindInstallerInZip(const std::string& zipName, const std::vector<std::string>& names);

// Whether an entry name stays inside the folder it is extracted to: not
// absolute, no drive letter, no ".." component (after "\" became "/").
bool IsSafeEntryName(const std::string& name);

// Cancelling a running extraction: the check is called whenever the whole
// percentage of consumed input changes; true cancels (result kZipCancelled).
// The user interface installs one that looks at the Escape key.
void SetUnzipCancelCheck(std::function<bool()> check);

}  // namespace kalvo
