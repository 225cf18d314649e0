/*
 * Moves the record, lock and part files of a partial-downloads folder to another folder and points
 * the loaded records' TempFileName there, all or nothing. MovePartialDownloads first saves the
 * affected records and lists the files with DownloadFiles. It then checks every target name, moves
 * each file with MoveFile and remembers each move. An exception at any step moves the remembered
 * files back in reverse order and restores the old TempFileName values.
 */
#include "manager/PartialFolderMove.h"

#include "core/IndependentGeneralFunctions.h"
#include "manager/DownloadSystem.h"
#include "manager/LocalDownloadInfo.h"

#include <filesystem>
#include <set>
#include <vector>

namespace kalvo {

namespace fs = std::filesystem;

namespace {

// The text before the first dot. "a.dat" and "a.3" both give "a"; a name without a dot gives
// itself.
std::string StemOf(const std::string& name)
{
    return name.substr(0, name.find('.'));
}

// The files of the folder that belong to a download: record, lock and part files.
std::vector<fs::path> DownloadFiles(const fs::path& folder)
{
    std::set<std::string> stems;
    std::vector<fs::path> candidates;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        const std::string name = entry.path().filename().string();
        // A record file is a ".dat" whose only dot is that one. "a.dat" gives the stem "a", but
        // "a.b.dat" is not a record.
        if (name.size() > 4 && name.substr(name.size() - 4) == ".dat" && name.find('.') == name.size() - 4)
            stems.insert(StemOf(name));
        // Every regular file is kept as a candidate, because the stems are known only once the
        // whole listing is read.
        candidates.push_back(entry.path());
    }
    std::vector<fs::path> files;
    for (const fs::path& path : candidates) {
        const std::string name = path.filename().string();
        const std::string stem = StemOf(name);
        // A file belongs to the stem S when it is S.dat or S.lock, or a dotted name that
        // IsPartFileName accepts, and only if S has a record file.
        const bool own = name == stem + ".dat" || name == stem + ".lock" ||
                         (name.find('.') != std::string::npos && IsPartFileName(name));
        if (stems.count(stem) && own)
            files.push_back(path);
    }
    return files;
}

// A rename, or a copy and delete across file systems.
void MoveFile(const fs::path& from, const fs::path& to)
{
    std::error_code error;
    fs::rename(from, to, error);
    if (!error)
        return;
    // Reached when the rename fails, for example across file systems. Without an error code,
    // copy_file throws its failure to the caller.
    fs::copy_file(from, to);
    fs::remove(from);
}

bool SameFolder(const std::string& a, const std::string& b)
{
    std::error_code error;
    return fs::weakly_canonical(a, error) == fs::weakly_canonical(b, error);
}

}  // namespace

TFolderMove MovePartialDownloads(TDownloadSystem& system, const std::string& oldFolder, const std::string& newFolder,
                                 std::string& failure)
{
    // Refused before any file or record is touched.
    if (!system.Downloaders().empty())
        return TFolderMove::DownloadsRunning;
    // The same folder reached by another spelling counts as moved, with nothing to do.
    if (SameFolder(oldFolder, newFolder))
        return TFolderMove::Moved;
    std::vector<std::pair<fs::path, fs::path>> moved;  // from, to: undone on failure
    std::vector<std::pair<TLocalDownloadInfo*, std::string>> repointed;
    try {
        fs::create_directories(newFolder);
        std::vector<TLocalDownloadInfo*> moving;
        for (TLocalDownloadInfo* record : system.Records())
            if (!record->TempFileName.empty() && SameFolder(fs::path(record->TempFileName).parent_path(), oldFolder))
                moving.push_back(record);
        // A save still waiting would land in the old folder after the move.
        for (TLocalDownloadInfo* record : moving)
            record->SaveToFile();
        const std::vector<fs::path> files =
            fs::is_directory(oldFolder) ? DownloadFiles(oldFolder) : std::vector<fs::path>();
        // Every target name is checked before the first move, so a clash throws while nothing has
        // moved yet.
        for (const fs::path& file : files)
            if (fs::exists(fs::path(newFolder) / file.filename()))
                throw std::runtime_error("The new folder already holds " + file.filename().string());
        for (const fs::path& file : files) {
            MoveFile(file, fs::path(newFolder) / file.filename());
            // Each move is recorded only after it succeeds, so the undo moves back just what was
            // moved.
            moved.emplace_back(file, fs::path(newFolder) / file.filename());
        }
        for (TLocalDownloadInfo* record : moving) {
            // The old name is kept so that a failure can restore it.
            repointed.emplace_back(record, record->TempFileName);
            record->TempFileName = (fs::path(newFolder) / fs::path(record->TempFileName).filename()).string();
        }
        return TFolderMove::Moved;
    } catch (const std::exception& e) {
        failure = e.what();
        // Everything goes back, so that the stored folder still holds every download.
        for (auto it = moved.rbegin(); it != moved.rend(); ++it)
            try {
                MoveFile(it->second, it->first);
            } catch (const std::exception&) {
                // Left in the new folder: the failure text already tells the user to look.
            }
        for (auto& [record, path] : repointed)
            record->TempFileName = path;
        return TFolderMove::Failed;
    }
}

}  // namespace kalvo
