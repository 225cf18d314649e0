/*
 * Finds and deletes part files left in the partial-downloads folder that no download record still
 * claims. A stem counts as claimed when a .dat file of that stem sits in the folder or when a
 * record's TempFileName names it. Both sources are gathered lower-cased into one set before any
 * file is removed, so the decision does not depend on the order in which the directory is listed.
 */
#include "manager/TempCleanup.h"

#include "core/IndependentGeneralFunctions.h"
#include "core/NoCase.h"
#include "core/ReportError.h"

#include <algorithm>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace kalvo {

namespace {

// The length of the stems GetTempFileName draws.
constexpr size_t kTempStemLength = 8;

bool IsTempStemChar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}

}  // namespace

bool IsOurPartFileName(const std::string& name)
{
    // The name must be longer than stem plus dot, so at least one character follows the dot; e.g.
    // "AB12CD34.7" gets past this test and "AB12CD34." does not.
    if (name.size() <= kTempStemLength + 1 || name[kTempStemLength] != '.')
        return false;
    const std::string stem = name.substr(0, kTempStemLength);
    return std::all_of(stem.begin(), stem.end(), IsTempStemChar) && IsPartFileName(name);
}

std::vector<std::string> CleanUpTempDirectory(const std::string& folder, const std::vector<std::string>& recordStems)
{
    std::vector<std::string> deleted;
    Contain("procedure TForm_Main.CleanUpTempDirectory", [&] {
        std::error_code error;
        if (!fs::is_directory(folder, error))
            return;
        std::set<std::string> kept;  // lower-case stems that a record refers to
        for (const std::string& stem : recordStems)
            kept.insert(LowerAscii(fs::path(stem).filename().string()));
        std::vector<fs::directory_entry> entries;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
            const std::string name = entry.path().filename().string();
            const std::string lower = LowerAscii(name);
            // A .dat file of any case keeps its stem; e.g. "ab12cd34.DAT" adds "ab12cd34".
            if (lower.size() > 4 && lower.ends_with(".dat"))
                kept.insert(lower.substr(0, lower.size() - 4));
            // Entries are collected first so that every .dat stem is known before the first
            // deletion.
            entries.push_back(entry);
        }
        for (const fs::directory_entry& entry : entries) {
            const std::string name = entry.path().filename().string();
            // The error_code overloads report a failure as false; is_regular_file follows links,
            // hence the separate link test.
            if (!entry.is_regular_file(error) || entry.is_symlink(error) || !IsOurPartFileName(name))
                continue;
            // The stem is everything before the first dot, matched lower-cased against the kept
            // set.
            if (kept.count(LowerAscii(name.substr(0, name.find('.')))))
                continue;
            // A file that cannot be removed is left out of the result, and the loop goes on.
            if (fs::remove(entry.path(), error))
                deleted.push_back(name);
        }
    });
    return deleted;
}

}  // namespace kalvo
