// Translation of the program's English texts through language files
// ("*.kvt" in the translations folder).
//
// A file starts with an optional header ending at the line "# FILE INFO END";
// header lines carry "language=", "author=", "email=", "date=" and
// "comment=" anywhere in the line. Every later line is an entry line: an
// English text followed by the line holding its translation.
#pragma once

#include "platform/Settings.h"

#include <QString>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kalvo {

// One loaded translation file.
class TTranslation {
public:
    // Reads the file; one that cannot be read gives a translation without entries.
    explicit TTranslation(const std::string& fileName);

    std::string Language;
    std::string Author;
    std::string EMail;
    std::string Date;
    std::string Comment;
    std::vector<std::string> Strings;  // the entry lines, in file order
    std::string FileName;              // the full path it was loaded from

    // The translation of `text`, or `text` itself when there is none.
    std::string Translate(const std::string& text) const;

private:
    void ReadHeaderLine(const std::string& line);
    std::vector<QString> folded_;  // Strings, case-folded for the lookup
};

// The program's one translator: a folder of translation files and the
// active translation, if any.
class TTranslator {
public:
    // Stores the folder (with a trailing "/") and creates it when missing.
    explicit TTranslator(const std::string& folder);

    // "Language<TAB>file name" for every "*.kvt" file of the folder.
    std::vector<std::string> GetTranslations() const;
    // Makes the file (a name without folder) the active translation; false,
    // with nothing changed, when it does not exist.
    bool LoadTranslation(const std::string& fileName);
    // The active translation's text for `text`; `text` itself without one.
    std::string Translate(const std::string& text) const;

    // Drops the active translation: texts stay English.
    void UseDefaultLanguage() { active_.reset(); }
    const std::string& Folder() const { return folder_; }
    const TTranslation* Active() const { return active_.get(); }

private:
    std::string folder_;
    std::unique_ptr<TTranslation> active_;
};

// The language name that stands for no translation at all.
inline constexpr std::string_view DefaultLanguage = setting::CurrentLanguage.Default;

// Start-up: when the setting CurrentLanguage names another language than
// DefaultLanguage, makes the file of the setting TranslationFile active.
// False (the program stays English) when none is configured or the file
// has disappeared.
bool LoadConfiguredTranslation(TTranslator& translator);

// After the options change: the configured translation (or none, for
// DefaultLanguage) becomes active and the translated constants follow it.
void ApplyConfiguredLanguage(TTranslator& translator);

// Fills the translated status texts and interface constants through the
// translator's active translation; called once after it is loaded.
void InitTranslatedConstants(const TTranslator& translator);

}  // namespace kalvo
