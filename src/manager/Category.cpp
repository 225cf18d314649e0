/*
 * Holds one category's settings and writes them as one tab-separated line of the category file.
 * The setters turn tabs and line breaks into blanks, so the five fields of toString read back in
 * the same places. FileExtension and MergeExtensions are free helpers over extension texts.
 */
#include "manager/Category.h"

#include "core/ReportError.h"
#include "manager/TextCase.h"
#include "platform/Registry.h"
#include "platform/Settings.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace kalvo {

namespace {

// Tabs and line breaks become blanks so that a value stays inside its field.
std::string Clean(std::string text)
{
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\t' || c == '\r' || c == '\n'; }, ' ');
    return text;
}

std::string Trim(const std::string& text)
{
    // Only blanks are trimmed, and a text made only of blanks gives "".
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

const char* YesNo(bool value)
{
    return value ? "Yes" : "No";
}

}  // namespace

std::string FileExtension(const std::string& FileName)
{
    // Only the last path element is searched, so a dot in a folder name is never taken. Example:
    // "/d/a.b/song.MP3" gives "MP3", "x.tar.gz" gives "gz", and "name." gives "".
    const auto slash = FileName.rfind('/');
    const std::string name = slash == std::string::npos ? FileName : FileName.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos)
        return {};
    // The dot is kept through Trim and removed afterwards.
    std::string ext = Trim(name.substr(dot));
    if (!ext.empty() && ext.front() == '.')
        ext.erase(0, 1);
    return ext;
}

std::string MergeExtensions(const std::string& setting, const std::string& added)
{
    std::vector<std::string> items;
    auto take = [&](const std::string& text) {
        // Example: setting "MP3 avi" and added "mp3 mkv" give "mp3 avi mkv"; repeats inside
        // setting itself are dropped as well.
        std::istringstream words(LowerText(Clean(text)));
        for (std::string word; words >> word;)
            if (std::find(items.begin(), items.end(), word) == items.end())
                items.push_back(word);
    };
    take(setting);
    take(added);
    std::string merged;
    for (const std::string& item : items)
        merged += (merged.empty() ? "" : " ") + item;
    return merged;
}

TCategory::TCategory()
{
    Contain("constructor TCategory.Create", [&] {
        // Both initial flags come from the program settings.
        autoSave_ = !ReadSetting(setting::ShowSaveDialog);
        showCompleteDialog_ = ReadSetting(setting::ShowCompletedDialog);
    });
}

void TCategory::SetName(const std::string& aName)
{
    name_ = Clean(aName);
}

void TCategory::SetExtensions(const std::string& exts)
{
    extensions_.clear();
    std::string text = Clean(exts);
    // Runs of blanks collapse to one, so each separator splits once; for example "mp3  avi" gives
    // "mp3" and "avi".
    text.erase(std::unique(text.begin(), text.end(), [](char a, char b) { return a == ' ' && b == ' '; }), text.end());
    // An empty text leaves the category with no extensions.
    if (text.empty())
        return;
    size_t start = 0;
    for (size_t blank; (blank = text.find(' ', start)) != std::string::npos; start = blank + 1)
        extensions_.push_back(text.substr(start, blank - start));
    extensions_.push_back(text.substr(start));
}

void TCategory::SetSaveFolder(const std::string& Folder)
{
    saveFolder_ = Clean(Folder);
    // Example: "/music" becomes "/music/".
    if (!saveFolder_.empty() && saveFolder_.back() != '/')
        saveFolder_ += '/';
}

bool TCategory::BelongsToCategory(const std::string& FileName) const
{
    bool belongs = false;
    Contain("function TCategory.BelongsToCategory(FileName : string): boolean", [&] {
        const std::string ext = LowerText(FileExtension(FileName));
        // Both sides are lower-cased, so a file ending in ".MP3" matches the extension "mp3".
        belongs = std::any_of(extensions_.begin(), extensions_.end(),
                              [&](const std::string& e) { return LowerText(e) == ext; });
    });
    return belongs;
}

std::string TCategory::toString() const
{
    // Each extension is followed by a blank, the last one by the field's TAB.
    std::string line = name_ + '\t';
    for (size_t i = 0; i < extensions_.size(); ++i)
        line += extensions_[i] + (i + 1 < extensions_.size() ? ' ' : '\t');
    // With no extensions the loop adds nothing, so this TAB keeps the field count at five.
    // Example: "Music" with mp3 and avi gives "Music\tmp3 avi\tYes\t/m/\tNo".
    if (extensions_.empty())
        line += '\t';
    return line + YesNo(autoSave_) + '\t' + saveFolder_ + '\t' + YesNo(showCompleteDialog_);
}

}  // namespace kalvo
