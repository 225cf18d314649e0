#include "manager/RecordFiles.h"

#include "core/AtomicFile.h"
#include "core/Constants.h"
#include "core/IndependentGeneralFunctions.h"
#include "core/ReportError.h"
#include "engine/PartFiles.h"
#include "manager/LocalDownloadInfo.h"
#include "platform/Locations.h"
#include "platform/Registry.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QDir>
#include <QFileInfo>
#include <filesystem>
#include <unordered_set>

namespace kalvo {

namespace {

bool Exists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Whether a record read at start-up is thrown away instead of listed.
bool Discarded(const TLocalDownloadInfo& record, bool removeUnexisting)
{
    if (record.LocalFileName.empty())
        return true;
    if (removeUnexisting && record.Status() == StatusDone && !Exists(record.LocalFileName))
        return true;
    // A record written by an older run may hold a passing connection state;
    // on disk that means "Downloading", and so it does here.
    // Its part files are kept track of as long as any of them is on disk: a
    // join that stopped part-way has deleted the first one already.
    const bool downloading = StatusForDisk(record.Status()) == "Downloading";
    return downloading && !Exists(record.TempFileName + ".0") && FindPartFiles(record.TempFileName).empty();
}

}  // namespace

std::string PartialDownloadsDirectory()
{
    return WithSlash(ReadSetting(setting::PartialDownloadsDirectory));
}

namespace {

// The names of the regular files of `folder`, in the order the file system lists them.
std::vector<std::string> FileNamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (std::error_code kind; it->is_regular_file(kind))
            names.push_back(it->path().filename().string());
    return names;
}

// Only ".dat" exactly, in this case: the record of stem S is always S + ".dat".
bool IsRecordFileName(const std::string& name)
{
    return name.ends_with(".dat");
}

}  // namespace

std::vector<std::string> GetDatFileNames(const std::string& folder)
{
    std::vector<std::string> paths;
    for (const std::string& name : FileNamesIn(folder))
        if (IsRecordFileName(name))
            paths.push_back(WithSlash(folder) + name);
    return paths;
}

std::vector<std::unique_ptr<TLocalDownloadInfo>> LoadDownloadRecords(const std::string& folder)
{
    std::vector<std::unique_ptr<TLocalDownloadInfo>> records;
    Contain("procedure TDownloadSystem.UpdateGridInfo;", [&] {
        const bool removeUnexisting = ReadSetting(setting::RemoveUnexistingFilesFromList);
        // One listing of the folder tells which files beside each record exist.
        const std::vector<std::string> listing = FileNamesIn(folder);
        const std::unordered_set<std::string> names(listing.begin(), listing.end());
        TExchangeWriter::RemoveLeftovers(folder, listing);
        const TLockProbe locks(SharedLockFileIn(folder));
        for (const std::string& name : listing) {
            if (!IsRecordFileName(name))
                continue;
            const std::string stem = name.substr(0, name.size() - 4);
            auto record = std::make_unique<TLocalDownloadInfo>(nullptr, WithSlash(folder) + stem);
            // Another process is downloading it: listed as it is, and neither
            // its record nor its files are touched.
            if (record->LockedElsewhere(locks, names.contains(stem + ".lock"))) {
                records.push_back(std::move(record));
                continue;
            }
            if (names.contains(stem + ".0"))
                FinishJoinByLink(*record);
            if (Discarded(*record, removeUnexisting)) {
                record->DeleteDatFile();
                continue;
            }
            if (StatusForDisk(record->Status()) == "Downloading" || record->Status() == StatusQueued) {
                record->SetStatus(StatusPaused);
                record->ImageIndex = ImagePaused;
                record->SaveToFile();
            }
            records.push_back(std::move(record));
        }
    });
    return records;
}

bool FinishJoinByLink(TLocalDownloadInfo& record)
{
    if (!FirstPartIsFinalFile(record.TempFileName, record.LocalFileName))
        return false;
    // The record may still be its first save, from before the size was known:
    // the joined file has it (an empty file is never joined by link).
    if (record.FileSize <= 0)
        record.FileSize = RegularFileSize(record.LocalFileName);
    record.SetStatus(StatusDone);
    record.ImageIndex = ImageDone;
    if (record.SaveToFile()) {
        std::error_code error;
        std::filesystem::remove(PartFileName(record.TempFileName, 0), error);
    }
    return true;
}

int64_t BytesDownloaded(const std::string& tempFileName)
{
    int64_t total = 0;
    Contain("function TDownloadSystem.BytesDownloaded(TempFileName : string) : integer;", [&] {
        const std::filesystem::path stem(tempFileName);
        const std::string prefix = stem.filename().string() + ".";
        if (tempFileName.empty() || prefix == ".")
            return;
        // Names compared as they are: a wildcard listing of the folder costs a
        // pattern match per file, and progress asks for every record often.
        std::error_code error;
        for (std::filesystem::directory_iterator it(stem.parent_path(), error), end; !error && it != end;
             it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (name.starts_with(prefix) && name.find(".dat") == std::string::npos && it->is_regular_file(error))
                total += int64_t(it->file_size(error));
        }
    });
    return total;
}

std::unordered_map<std::string, int64_t> BytesDownloadedByStem(const std::string& folder)
{
    std::unordered_map<std::string, int64_t> bytes;
    Contain("function BytesDownloadedByStem(Folder : string)", [&] {
        const QDir dir(QString::fromStdString(folder));
        for (const QFileInfo& file : dir.entryInfoList(QDir::Files | QDir::Hidden)) {
            const std::string name = file.fileName().toStdString();
            if (name.find(".dat") != std::string::npos)
                continue;
            for (size_t dot = name.find('.'); dot != std::string::npos; dot = name.find('.', dot + 1))
                if (dot > 0)
                    bytes[folder + "/" + name.substr(0, dot)] += file.size();
        }
    });
    return bytes;
}

}  // namespace kalvo
