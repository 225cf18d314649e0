// One download category: the extensions it takes, its folder and two flags.
#pragma once

#include <string>
#include <vector>

namespace kalvo {

class TCategory {
public:
    // A new category: empty name, no extensions, no folder; AutoSave is the
    // inverse of ShowSaveDialog and ShowCompleteDialog is ShowCompletedDialog.
    TCategory();

    const std::string& Name() const { return name_; }
    const std::vector<std::string>& Extensions() const { return extensions_; }
    const std::string& SaveFolder() const { return saveFolder_; }
    bool AutoSave() const { return autoSave_; }
    bool ShowCompleteDialog() const { return showCompleteDialog_; }

    // Tabs and line breaks would break the category file's line format: the
    // setters turn them into blanks.
    void SetName(const std::string& aName);
    // Pieces separated by blanks; runs of blanks count as one.
    void SetExtensions(const std::string& exts);
    // Appends "/" when missing; an empty folder stays empty.
    void SetSaveFolder(const std::string& Folder);
    void SetAutoSave(bool value) { autoSave_ = value; }
    void SetShowCompleteDialog(bool value) { showCompleteDialog_ = value; }

    // True when the file's extension (lower-cased) is one of the category's.
    bool BelongsToCategory(const std::string& FileName) const;
    // The category's line of the category file, without the nesting tabs.
    std::string toString() const;

private:
    std::string name_;
    std::vector<std::string> extensions_;
    std::string saveFolder_;
    bool autoSave_ = false;
    bool showCompleteDialog_ = true;
};

// The extension of a file name: the text after the last dot of its last path
// element, trimmed; empty when there is no dot.
std::string FileExtension(const std::string& FileName);

// The extension list `setting` (blank-separated) with every item of `added`
// appended that it does not hold yet, items compared whole and without
// regard to case ("mp" is new beside "mp3"); lower-cased and trimmed.
std::string MergeExtensions(const std::string& setting, const std::string& added);

}  // namespace kalvo
