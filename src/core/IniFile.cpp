/*
 * Keeps an INI document as a list of parsed lines that each retain their original text, so writing
 * a key rebuilds only that line and Text() reproduces everything else. Lookups go through
 * FindSection, which yields the line span of the first matching section, then FindKeyIndex within
 * that span. Written lines are built with ParseLine, so they read back like lines loaded from
 * disk, and Save writes only when Text() differs from onDisk_.
 */
#include "core/IniFile.h"

#include "core/AtomicFile.h"
#include "core/Decimal.h"
#include "core/NoCase.h"

#include <filesystem>
#include <stdexcept>

namespace kalvo {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool IsBlankLine(std::string_view text)
{
    return TrimBlanks(text).empty();
}

void CheckName(std::string_view name, std::string_view what, bool isKey)
{
    // Each rule matches a way ParseLine would misread the stored line: a line break splits it, and
    // a key that is blank, holds '=', or starts with '[' or ';' would read back as another key, a
    // section or a comment.
    const bool lineBreak = name.find_first_of("\r\n") != std::string_view::npos;
    const std::string_view trimmed = TrimBlanks(name);
    const bool unreadable = isKey && (trimmed.empty() || name.find('=') != std::string_view::npos ||
                                      trimmed.front() == '[' || trimmed.front() == ';');
    if (lineBreak || unreadable)
        throw std::invalid_argument(std::string(what) + " name cannot be stored: \"" + std::string(name) + "\"");
}

std::string OneLine(std::string_view value)
{
    std::string result(value);
    for (char& c : result)
        if (c == '\r' || c == '\n')
            c = ' ';
    return result;
}

}  // namespace

IniFile::IniFile(std::string path) : path_(std::move(path))
{
    std::error_code ec;
    // Only a file known to be absent reads as empty with Save allowed; if even the existence check
    // fails, reading is tried and a failure marks the document unreadable. A missing file leaves
    // onDisk_ unset, so the first Save writes even an empty text.
    if (!std::filesystem::exists(path_, ec) && !ec)
        return;
    try {
        std::string text = ReadWholeFile(path_);
        Parse(text);
        onDisk_ = std::move(text);
    } catch (const std::exception&) {
        unreadable_ = true;
    }
}

IniFile IniFile::FromText(std::string_view text)
{
    IniFile ini;
    ini.Parse(text);
    return ini;
}

void IniFile::Parse(std::string_view text)
{
    if (text.starts_with(kUtf8Bom)) {
        bom_ = true;
        text.remove_prefix(kUtf8Bom.size());
    }
    const auto firstBreak = text.find('\n');
    // The line ending comes from the first line only and is used for every line on output, so
    // mixed endings become uniform.
    if (firstBreak != std::string_view::npos && firstBreak > 0 && text[firstBreak - 1] == '\r')
        eol_ = "\r\n";
    // A final line break ends the loop without adding an empty line, and Text() appends a break
    // after each line, so "a\nb\n" round-trips unchanged while a file without a last break gains
    // one.
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines_.push_back(ParseLine(line));
    }
}

IniFile::Line IniFile::ParseLine(std::string_view text)
{
    Line line;
    line.text = std::string(text);
    const std::string_view trimmed = TrimBlanks(text);
    if (trimmed.starts_with('[')) {
        // rfind takes the last ']', so "[a]b]" names "a]b" and any text after it is ignored; a '['
        // line without ']' falls through and may read as a key.
        const auto close = trimmed.rfind(']');
        if (close != std::string_view::npos && close > 0) {
            line.kind = Line::Section;
            line.name = std::string(TrimBlanks(trimmed.substr(1, close - 1)));
            return line;
        }
    }
    const auto eq = trimmed.find('=');
    if (eq == std::string_view::npos || trimmed.starts_with(';'))
        return line;
    const std::string_view name = TrimBlanks(trimmed.substr(0, eq));
    if (name.empty())
        return line;
    line.kind = Line::Key;
    line.name = std::string(name);
    line.value = std::string(TrimBlanks(trimmed.substr(eq + 1)));
    return line;
}

IniFile::Span IniFile::FindSection(std::string_view section) const
{
    const std::string_view wanted = TrimBlanks(section);
    Span span;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].kind != Line::Section)
            continue;
        // The span ends at the next section line of any name; later sections with the same name
        // are never reached.
        if (span.found) {
            span.end = i;
            return span;
        }
        if (EqualNoCase(lines_[i].name, wanted)) {
            span.found = true;
            span.begin = i;
        }
    }
    // Without a match, end is set but found stays false, and callers test found before using the
    // span.
    span.end = lines_.size();
    return span;
}

size_t IniFile::FindKeyIndex(const Span& span, std::string_view key) const
{
    const std::string_view wanted = TrimBlanks(key);
    if (span.found)
        for (size_t i = span.begin + 1; i < span.end; ++i)
            if (lines_[i].kind == Line::Key && EqualNoCase(lines_[i].name, wanted))
                return i;
    return std::string::npos;
}

const IniFile::Line* IniFile::FindKey(std::string_view section, std::string_view key) const
{
    const size_t i = FindKeyIndex(FindSection(section), key);
    return i == std::string::npos ? nullptr : &lines_[i];
}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view fallback) const
{
    const Line* line = FindKey(section, key);
    return std::string(line ? std::string_view(line->value) : fallback);
}

int64_t IniFile::ReadInteger(std::string_view section, std::string_view key, int64_t fallback) const
{
    const Line* line = FindKey(section, key);
    if (!line)
        return fallback;
    return WholeDecimal<int64_t>(line->value, TSign::Any).value_or(fallback);
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value)
{
    CheckName(section, "section", false);
    CheckName(key, "key", true);
    const Span span = FindSection(section);
    const size_t index = FindKeyIndex(span, key);
    if (index != std::string::npos) {
        Line& line = lines_[index];
        // The stored name keeps its original spelling and case. The line is rebuilt as
        // "name=value", so its former spacing and indentation are not kept, and reparsing trims
        // the value.
        lines_[index] = ParseLine(line.name + "=" + OneLine(value));
        return;
    }
    Line keyLine = ParseLine(std::string(TrimBlanks(key)) + "=" + OneLine(value));
    if (span.found) {
        size_t pos = span.end;
        // Inserting before the section's trailing blank lines keeps the blank separator after the
        // new key: for "[S]", "a=1", "", "[T]" the key goes in at index 2.
        while (pos > span.begin + 1 && IsBlankLine(lines_[pos - 1].text))
            --pos;
        lines_.insert(lines_.begin() + std::ptrdiff_t(pos), std::move(keyLine));
        return;
    }
    if (!lines_.empty() && !IsBlankLine(lines_.back().text))
        lines_.push_back(Line{});
    lines_.push_back(ParseLine("[" + std::string(TrimBlanks(section)) + "]"));
    lines_.push_back(std::move(keyLine));
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int64_t value)
{
    WriteString(section, key, std::to_string(value));
}

void IniFile::DeleteKey(std::string_view section, std::string_view key)
{
    const size_t index = FindKeyIndex(FindSection(section), key);
    if (index != std::string::npos)
        lines_.erase(lines_.begin() + std::ptrdiff_t(index));
}

bool IniFile::SectionExists(std::string_view section) const
{
    return FindSection(section).found;
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const
{
    return FindKey(section, key) != nullptr;
}

std::vector<std::string> IniFile::SectionNames() const
{
    std::vector<std::string> names;
    for (const Line& line : lines_) {
        if (line.kind != Line::Section)
            continue;
        // Duplicates are dropped without regard to case, keeping the first spelling.
        const bool seen =
            std::any_of(names.begin(), names.end(), [&](const std::string& n) { return EqualNoCase(n, line.name); });
        if (!seen)
            names.push_back(line.name);
    }
    return names;
}

std::vector<std::string> IniFile::KeyNames(std::string_view section) const
{
    std::vector<std::string> names;
    const Span span = FindSection(section);
    if (span.found)
        for (size_t i = span.begin + 1; i < span.end; ++i)
            if (lines_[i].kind == Line::Key)
                names.push_back(lines_[i].name);
    return names;
}

std::string IniFile::Text() const
{
    std::string text = bom_ ? std::string(kUtf8Bom) : std::string();
    for (const Line& line : lines_)
        text += line.text + eol_;
    return text;
}

void IniFile::Save(unsigned mode, TFlush flush, TExchangeWriter* exchange) const
{
    if (path_.empty())
        throw std::runtime_error("the INI document has no file");
    if (unreadable_)
        throw std::runtime_error("cannot update " + path_ + ": it could not be read");
    std::string text = Text();
    if (onDisk_ == text)
        return;
    // The exchange writer is used only for flushed writes; an unflushed save always writes the
    // file directly.
    if (exchange && flush == TFlush::Yes)
        exchange->Write(path_, text, mode);
    else
        WriteFileAtomic(path_, text, mode, flush);
    // Updated only after the write returned, so after a failed write the next Save tries again.
    onDisk_ = std::move(text);
}

}  // namespace kalvo
