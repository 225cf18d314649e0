/*
 * Loads language files into an entry list and looks English texts up in it. TTranslation reads the
 * file's lines, takes header fields from the lines before the end marker and keeps the rest as
 * Strings, together with a case-folded copy that Translate searches. TTranslator owns the folder
 * and at most one active TTranslation, and its Translate falls back to the text itself.
 * ApplyConfiguredLanguage loads the translation first and fills the constants last, so they see
 * the translation just made active.
 */
#include "integration/Translator.h"

#include "core/Constants.h"
#include "core/NoCase.h"
#include "platform/Registry.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cctype>
#include <cstring>

namespace kalvo {

namespace {

// Removes blanks and control characters at both ends.
std::string Trim(const std::string& s)
{
    // Bytes are compared unsigned, so only codes up to the space (blanks, tabs, CR) are cut; UTF-8
    // bytes above 0x7F are kept.
    size_t begin = 0, end = s.size();
    while (begin < end && static_cast<unsigned char>(s[begin]) <= ' ')
        ++begin;
    while (end > begin && static_cast<unsigned char>(s[end - 1]) <= ' ')
        --end;
    return s.substr(begin, end - begin);
}

// Case folding gives "OPEN" and "open" the same key, so lookups ignore case, also beyond ASCII.
QString Folded(const std::string& s)
{
    return QString::fromStdString(s).toCaseFolded();
}

// The file's lines without their CR LF or LF endings.
std::vector<std::string> ReadLines(const std::string& fileName)
{
    std::vector<std::string> lines;
    QFile file(QString::fromStdString(fileName));
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    const std::string content = file.readAll().toStdString();
    // A final line feed leaves no empty last line: "a\r\nb\n" gives {"a", "b"}, while "a\n\nb"
    // keeps the blank middle line. A file that cannot be opened gives no lines.
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        std::string line = content.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

}  // namespace

TTranslation::TTranslation(const std::string& fileName) : FileName(fileName)
{
    try {
        std::vector<std::string> lines = ReadLines(fileName);
        auto headerEnd = std::find_if(lines.begin(), lines.end(),
                                      [](const std::string& l) { return LowerAscii(l) == "# file info end"; });
        auto entries = lines.begin();
        // Without the end marker there is no header, and every line from the first is an entry
        // line.
        if (headerEnd != lines.end()) {
            std::for_each(lines.begin(), headerEnd, [this](const std::string& l) { ReadHeaderLine(l); });
            entries = headerEnd + 1;
        }
        Strings.assign(entries, lines.end());
        folded_.reserve(Strings.size());
        for (const std::string& s : Strings)
            folded_.push_back(Folded(s));
    } catch (...) {
        Strings.clear();  // an unreadable file translates nothing
        folded_.clear();
    }
}

void TTranslation::ReadHeaderLine(const std::string& line)
{
    const std::string lower = LowerAscii(line);
    const std::pair<const char*, std::string*> keys[] = {
        {"language=", &Language}, {"author=", &Author}, {"email=", &EMail}, {"date=", &Date}, {"comment=", &Comment}};
    for (const auto& [key, field] : keys) {
        // The key is searched in the lowercased line but cut from the original line at the same
        // offset, so "Language=Deutsch" keeps the value's case; a later header line with the same
        // key overwrites the value.
        size_t at = lower.find(key);
        if (at != std::string::npos)
            *field = line.substr(at + std::strlen(key));
    }
}

std::string TTranslation::Translate(const std::string& text) const
{
    // An empty text would match a blank line between entries and take the
    // next English text as its "translation".
    if (text.empty())
        return text;
    const QString key = Folded(text);
    // The search runs over all lines, translations included, and takes the first match; the line
    // after it is the translation. With Strings {"Open", "Ouvrir", "", "Close", "Fermer"},
    // Translate("close") matches index 3 and returns "Fermer". A match on the last line, or a
    // blank translation line, gives the text back.
    auto hit = std::find(folded_.begin(), folded_.end(), key);
    if (hit == folded_.end() || hit + 1 == folded_.end())
        return text;
    std::string result = Trim(Strings[static_cast<size_t>(hit - folded_.begin()) + 1]);
    return result.empty() ? text : result;
}

TTranslator::TTranslator(const std::string& folder)
    : folder_(!folder.empty() && folder.back() == '/' ? folder : folder + "/")
{
    QDir().mkpath(QString::fromStdString(folder_));
}

std::vector<std::string> TTranslator::GetTranslations() const
{
    std::vector<std::string> list;
    try {
        QDir dir(QString::fromStdString(folder_));
        // Each file is read whole only to get its language, and one exception empties the whole
        // list.
        for (const QString& name : dir.entryList({"*.kvt"}, QDir::Files, QDir::Unsorted)) {
            TTranslation translation(folder_ + name.toStdString());
            list.push_back(translation.Language + "\t" + name.toStdString());
        }
    } catch (...) {
        list.clear();
    }
    return list;
}

bool TTranslator::LoadTranslation(const std::string& fileName)
{
    try {
        const std::string path = folder_ + fileName;
        if (fileName.empty() || !QFileInfo::exists(QString::fromStdString(path)))
            return false;
        // A file that exists but cannot be opened still becomes active; it translates nothing.
        active_ = std::make_unique<TTranslation>(path);
        return true;
    } catch (...) {
        return false;
    }
}

std::string TTranslator::Translate(const std::string& text) const
{
    try {
        return active_ ? active_->Translate(text) : text;
    } catch (...) {
        return text;
    }
}

bool LoadConfiguredTranslation(TTranslator& translator)
{
    if (ReadSetting(setting::CurrentLanguage) == DefaultLanguage)
        return false;
    return translator.LoadTranslation(ReadSetting(setting::TranslationFile));
}

void ApplyConfiguredLanguage(TTranslator& translator)
{
    if (!LoadConfiguredTranslation(translator))
        translator.UseDefaultLanguage();
    InitTranslatedConstants(translator);
}

void InitTranslatedConstants(const TTranslator& translator)
{
    InitTranslatedConstants([&translator](const std::string& text) { return translator.Translate(text); });
}

}  // namespace kalvo
