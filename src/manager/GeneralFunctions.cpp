/*
 * Implements the settings and disk helpers declared in the header. Each public function except
 * FolderProblem and TempStemInUse does its work inside Contain: a throw there is reported, and the
 * result keeps its starting value (empty text, false, or "Invalid Date!"). GetTempFileName and
 * MakeUniqueFileName probe the disk through TempStemInUse and FreeOnDisk. The date and extension
 * helpers build their answers from settings read on every call.
 */
#include "manager/GeneralFunctions.h"

#include "core/Constants.h"
#include "core/IndependentGeneralFunctions.h"
#include "core/NoCase.h"
#include "core/ReportError.h"
#include "platform/Registry.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QDate>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace kalvo {

namespace fs = std::filesystem;

namespace {

// Enough draws for any folder: a collision of eight random characters is rare,
// so running out means something is wrong with the folder, not bad luck.
constexpr int kMaxTempNameDraws = 100;
// "name(1).ext" ... "name(N).ext" before giving up.
constexpr int kMaxUniqueNameCandidates = 100000;

// The length test comes first so the prefix is compared only when the text is at least as long.
bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

// Any other kind yields empty text, so an unknown setting value leaves that field out of the
// folder name.
std::string DateField(const std::string& kind, int year, int month, int day)
{
    if (kind == "Year")
        return ZeroPad(year, 4);
    if (kind == "Month")
        return ZeroPad(month, 2);
    if (kind == "Day")
        return ZeroPad(day, 2);
    return {};
}

// The setting value "none" stands for no divider; any other value is used as it stands.
std::string DateDivider(const std::string& divider)
{
    return divider == "none" ? std::string() : divider;
}

// The name used in place of a file name that would not name a file inside its folder.
std::string SafeFileName(const std::string& name)
{
    auto unusable = [](const std::string& n) {
        return n.empty() || n == "." || n == ".." || n.find('/') != std::string::npos;
    };
    if (!unusable(name))
        return name;
    // If the translated "Unknown" is itself unusable as a name, the literal "Unknown" is used.
    return unusable(TextUnknown) ? std::string("Unknown") : TextUnknown;
}

// True when nothing on disk (file, folder, link, even a dangling one) has this
// path. Throws when that cannot be told.
bool FreeOnDisk(const std::string& path)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    // A missing path counts as free before the error code is looked at.
    if (status.type() == fs::file_type::not_found)
        return true;
    if (error)
        throw fs::filesystem_error("cannot examine", path, error);
    return false;
}

std::vector<std::string> SplitAtBlanks(const std::string& text)
{
    // The list starts with one empty item, so "a  b" gives "a", "" and "b", and empty text gives
    // one empty item; ValidExtension skips the empty ones.
    std::vector<std::string> items(1);
    for (char c : text) {
        if (c == ' ')
            items.emplace_back();
        else
            items.back() += c;
    }
    return items;
}

std::string LowerTrimmed(const std::string& text)
{
    size_t first = 0, end = text.size();
    // Bytes up to and including the blank (control characters too) are trimmed from both ends,
    // then ASCII letters are lowered.
    while (first < end && static_cast<unsigned char>(text[first]) <= ' ')
        ++first;
    while (end > first && static_cast<unsigned char>(text[end - 1]) <= ' ')
        --end;
    std::string result = text.substr(first, end - first);
    for (char& c : result)
        c = AsciiLower(c);
    return result;
}

}  // namespace

std::string GetTempFileName(const std::string& folder)
{
    std::string result;
    Contain("function GetTempFileName(Folder : string): string", [&] {
        if (folder.empty())
            throw std::invalid_argument("no folder given");
        // Only a folder created here gets owner-only permissions (0700); an existing folder keeps
        // its own.
        if (!fs::exists(folder)) {
            fs::create_directories(folder);
            fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
        }
        // For example "/tmp/parts" becomes "/tmp/parts/", and the result is that prefix followed
        // by the eight-character stem.
        const std::string prefix = folder.back() == '/' ? folder : folder + "/";
        for (int draw = 0; draw < kMaxTempNameDraws; ++draw) {
            const std::string stem = GenerateRandomAlphaNums(8);
            if (!TempStemInUse(folder, stem)) {
                result = prefix + stem;
                return;
            }
        }
        throw std::runtime_error("no free temporary name in " + folder);
    });
    return result;
}

std::string FolderProblem(const std::string& fileName)
{
    const fs::path folder = fs::path(fileName).parent_path();
    if (folder.empty())
        return {};
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return error.message();
    // The folder must be both writable and searchable to create a file in it.
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return std::strerror(errno);
    return {};
}

bool TempStemInUse(const std::string& folder, const std::string& stem)
{
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // With stem "ab12CD34", "AB12cd34" and "ab12cd34.part" count as in use, but "ab12CD345"
        // does not.
        if (StartsWithNoCase(name, stem) && (name.size() == stem.size() || name[stem.size()] == '.'))
            return true;
    }
    return false;
}

std::string GetDateFolderName()
{
    const QDate today = QDate::currentDate();
    return GetDateFolderName(today.year(), today.month(), today.day());
}

std::string GetDateFolderName(int year, int month, int day)
{
    std::string result = "Invalid Date!";
    Contain("function GetDateFolderName: string", [&] {
        if (!QDate(year, month, day).isValid())
            throw std::invalid_argument("not a date");
        result =
            DateField(ReadSetting(setting::Date1), year, month, day) + DateDivider(ReadSetting(setting::DateDivider1)) +
            DateField(ReadSetting(setting::Date2), year, month, day) + DateDivider(ReadSetting(setting::DateDivider2)) +
            DateField(ReadSetting(setting::Date3), year, month, day);
    });
    return result;
}

bool ValidExtension(const std::string& extension)
{
    bool result = false;
    Contain("function ValidExtension(Extension : string): boolean", [&] {
        if (extension.empty())
            return;
        // A setting of "  ZIP Rar " is trimmed and lowered to "zip rar", giving the masks "zip"
        // and "rar".
        for (const std::string& mask : SplitAtBlanks(LowerTrimmed(ReadSetting(setting::Extensions)))) {
            if (!mask.empty() && MatchesMask(extension, mask)) {
                result = true;
                return;
            }
        }
    });
    return result;
}

std::string MakeUniqueFileName(const std::string& path, const ClaimedByRecord& claimed)
{
    std::string result;
    Contain("", [&] {
        const size_t slash = path.rfind('/');
        // The folder keeps its trailing slash, so folder + name rebuilds the path; a path without
        // a slash has no folder.
        const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        const std::string name = SafeFileName(path.substr(folder.size()));
        // A leading dot starts a hidden name, not an extension.
        const size_t dot = name.rfind('.');
        // "archive.tar.gz" gives extension ".gz" and stem "archive.tar"; ".bashrc" has no
        // extension.
        const std::string extension = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
        const std::string stem = folder + name.substr(0, name.size() - extension.size());

        auto isFree = [&](const std::string& candidate) {
            // A candidate must be missing on disk and, when `claimed` is set, not belong to a
            // record.
            return FreeOnDisk(candidate) && !(claimed && claimed(candidate));
        };
        if (isFree(stem + extension)) {
            result = stem + extension;
            return;
        }
        // If "dl/file.zip" is taken, "dl/file(1).zip" is tried next, then "dl/file(2).zip", and so
        // on.
        for (int n = 1; n <= kMaxUniqueNameCandidates; ++n) {
            const std::string candidate = stem + "(" + std::to_string(n) + ")" + extension;
            if (isFree(candidate)) {
                result = candidate;
                return;
            }
        }
        throw std::runtime_error("no free file name for " + path);
    });
    return result;
}

}  // namespace kalvo
