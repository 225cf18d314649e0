/*
 * Finds the part files of a download, measures them and plans byte ranges. A part file is named
 * stem + "." + the decimal start byte of its range, and lives in the stem's directory.
 * FindPartFiles scans that directory, and CombinedLength and RebuildParts build on its sorted
 * list. SplitRanges and RangesForSize divide the remaining bytes into ranges for new parts.
 */
#include "engine/PartFiles.h"

#include "core/Decimal.h"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>

namespace kalvo {

namespace fs = std::filesystem;

namespace {

// The number a canonical decimal extension stands for; -1 for anything else.
int64_t ExtensionNumber(const std::string& ext)
{
    // A leading zero is refused, so "007" cannot stand for part 7 beside "7"; a lone "0" is still
    // accepted.
    if (ext.size() > 1 && ext[0] == '0')
        return -1;
    return WholeDecimal<int64_t>(ext).value_or(-1);
}

}  // namespace

int64_t RegularFileSize(const std::string& path)
{
    struct stat info {};
    // -1 for a missing path or one that is not a regular file, such as a directory; 0 is a real
    // empty file.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? int64_t(info.st_size) : -1;
}

bool FirstPartIsFinalFile(const std::string& stem, const std::string& localFileName)
{
    struct stat part {
    }, joined{};
    // Matching device and inode means the final file and part 0 are one file on disk, even under
    // different paths.
    return !localFileName.empty() && ::stat(PartFileName(stem, 0).c_str(), &part) == 0 && S_ISREG(part.st_mode) &&
           ::stat(localFileName.c_str(), &joined) == 0 && part.st_dev == joined.st_dev && part.st_ino == joined.st_ino;
}

std::string PartFileName(const std::string& stem, int64_t startByte)
{
    return stem + "." + std::to_string(startByte);
}

std::vector<TPartFileInfo> FindPartFiles(const std::string& stem)
{
    std::vector<TPartFileInfo> found;
    const fs::path stemPath(stem);
    const std::string prefix = stemPath.filename().string() + ".";
    std::error_code ec;
    // A directory error ends the scan quietly; the parts found so far are still returned.
    for (fs::directory_iterator it(stemPath.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const int64_t number = ExtensionNumber(name.substr(prefix.size()));
        if (number < 0)
            continue;
        const std::string path = PartFileName(stem, number);
        const int64_t size = RegularFileSize(path);
        if (size >= 0)
            found.push_back({number, path, size});
    }
    std::sort(found.begin(), found.end(),
              [](const TPartFileInfo& a, const TPartFileInfo& b) { return a.StartByte < b.StartByte; });
    return found;
}

int64_t PartChainLength(const std::string& stem, int64_t from)
{
    int64_t total = from;
    // Follows parts laid end to end. Example: part .0 holds 100 bytes, .100 holds 50 and .150 is
    // absent, so the result is 150. A missing or empty part ends the chain.
    for (int64_t size; (size = RegularFileSize(PartFileName(stem, total))) > 0;)
        total += size;
    return total;
}

int64_t CombinedLength(const std::string& stem, const std::string& localFileName, int64_t fileSize, bool joinBegun)
{
    // While part 0 still exists, no bytes count as already joined into the final file.
    if (localFileName.empty() || fileSize <= 0 || RegularFileSize(PartFileName(stem, 0)) >= 0)
        return 0;
    const int64_t combined = RegularFileSize(localFileName);
    if (combined <= 0 || combined > fileSize)
        return 0;
    std::vector<TPartFileInfo> parts = FindPartFiles(stem);
    std::erase_if(parts, [fileSize](const TPartFileInfo& f) { return f.StartByte >= fileSize || f.Size == 0; });
    if (parts.empty())
        return joinBegun && combined == fileSize ? fileSize : 0;
    const int64_t first = parts.front().StartByte;
    if (joinBegun)
        return first <= combined ? first : 0;
    // Before the join begins, the final file must end exactly where the first remaining part
    // starts, and still be short of the whole file.
    return first == combined && combined < fileSize ? combined : 0;
}

int64_t DivRoundHalfEven(int64_t num, int64_t den)
{
    const int64_t q = num / den, r = num % den;
    // Ties go to the even quotient: (7,2) gives 4 and (5,2) gives 2.
    if (2 * r > den || (2 * r == den && q % 2 != 0))
        return q + 1;
    return q;
}

std::vector<TByteRange> SplitRanges(int64_t fileSize, int64_t bytesDone, int32_t parts)
{
    const int64_t rest = fileSize - bytesDone;
    if (rest <= 0 || bytesDone < 0)
        return {};
    // At most one range per remaining byte, so no share is zero.
    const int64_t n = std::clamp<int64_t>(parts, 1, rest);
    const int64_t share = DivRoundHalfEven(rest, n);
    std::vector<TByteRange> ranges;
    // The first range starts at 0 and so takes in the bytes already done. Example: fileSize 100,
    // bytesDone 10, parts 3 gives share 30 and ranges {0,39}, {40,69}, {70,99}.
    ranges.push_back({0, bytesDone + share - 1});
    for (int64_t i = 2; i <= n; ++i) {
        const int64_t start = bytesDone + share * (i - 1);
        ranges.push_back({start, i < n ? bytesDone + share * i - 1 : fileSize - 1});
    }
    return ranges;
}

int32_t RangesForSize(int64_t bytes, int64_t minimumRange, int32_t wanted)
{
    // A minimum of 0 or below lets every byte be its own range. Example: 10 MB with a 4 MB minimum
    // and 8 wanted gives 2.
    const int64_t fitting = minimumRange > 0 ? bytes / minimumRange : bytes;
    return int32_t(std::clamp<int64_t>(fitting, 1, std::max(wanted, 1)));
}

std::vector<TRebuiltPart> RebuildParts(const std::string& stem, int64_t fileSize, int64_t firstByte)
{
    std::vector<TPartFileInfo> files = FindPartFiles(stem);
    // A part that would begin past the end of the file is no range of it.
    if (fileSize > 0)
        std::erase_if(files, [fileSize](const TPartFileInfo& f) { return f.StartByte >= fileSize; });
    std::erase_if(files, [firstByte](const TPartFileInfo& f) { return f.StartByte < firstByte; });
    if (files.empty() || files.front().StartByte != firstByte)
        files.insert(files.begin(), {firstByte, PartFileName(stem, firstByte), 0});
    std::vector<TRebuiltPart> parts;
    for (size_t k = 0; k < files.size(); ++k) {
        const bool last = k + 1 == files.size();
        // Each range ends just before the next part; the last ends at fileSize - 1, or -1 when the
        // size is unknown.
        const int64_t end = last ? (fileSize > 0 ? fileSize - 1 : -1) : files[k + 1].StartByte - 1;
        TRebuiltPart part;
        part.Range = {files[k].StartByte, end};
        part.FileName = files[k].FileName;
        part.BytesDone = files[k].Size;
        const int64_t length = end - files[k].StartByte + 1;
        if (end >= files[k].StartByte) {
            part.Overlong = files[k].Size > length;
            // A middle part that reaches the next part's start is complete. The last part must
            // match its range exactly.
            part.Complete = last ? files[k].Size == length : files[k].Size >= length;
        }
        parts.push_back(part);
    }
    return parts;
}

}  // namespace kalvo
