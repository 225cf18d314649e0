/*
 * Reads and writes the registry-export style text that holds the settings. Parse checks the
 * header, joins continued lines, turns each key line under the product key into a section and each
 * value line into a typed Value; Text writes sections and values back in the same syntax. Parsing
 * is lenient: a bad line sets the damaged flag and is skipped, while every line that parses is
 * kept. The Set functions go through Slot, which creates the section and value on demand and
 * clears the old contents before the new kind is set.
 */
#include "platform/SettingsFile.h"

#include <charconv>
#include <cstdio>
#include <stdexcept>

namespace kalvo {

namespace {

constexpr std::string_view kHeader = "REGEDIT4";
// A leading UTF-8 byte order mark is removed before the header check.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Splits into logical lines: a line ending in "\" continues on the next one
// (long hex values are wrapped this way).
std::vector<std::string> LogicalLines(std::string_view text)
{
    std::vector<std::string> lines;
    std::string pending;
    bool continuing = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Continuation lines lose their leading blanks, and every line loses trailing CR, spaces
        // and tabs, so CRLF files and indented wrapped hex still join.
        line = continuing ? TrimBlanks(line) : line;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        // E.g. "hex:01,02,\" followed by "  03" joins into "hex:01,02,03".
        continuing = line.ends_with('\\');
        if (continuing)
            line.remove_suffix(1);
        pending += line;
        if (!continuing) {
            lines.push_back(std::move(pending));
            pending.clear();
        }
    }
    // A file whose last line ends in a backslash still yields the text gathered so far.
    if (!pending.empty())
        lines.push_back(std::move(pending));
    return lines;
}

// Reads a quoted, escaped text from the front of `s`; false when malformed.
bool TakeQuoted(std::string_view& s, std::string& out)
{
    if (!s.starts_with('"'))
        return false;
    out.clear();
    for (size_t i = 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            s.remove_prefix(i + 1);
            return true;
        }
        // A backslash as the last character is kept as a literal character.
        if (c != '\\' || i + 1 == s.size()) {
            out += c;
            continue;
        }
        const char next = s[++i];
        switch (next) {
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        // Unknown escapes keep both characters; Quoted never produces them, since it doubles every
        // backslash.
        default:
            out += '\\';
            out += next;
            break;
        }
    }
    // Reaching the end without a closing quote is malformed.
    return false;
}

std::string Quoted(std::string_view s)
{
    std::string out = "\"";
    for (const char c : s) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c; break;
        }
    }
    return out + '"';
}

bool ParseHexBytes(std::string_view s, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    s = TrimBlanks(s);
    while (!s.empty()) {
        const auto comma = s.find(',');
        const std::string_view item = TrimBlanks(s.substr(0, comma));
        unsigned byte = 0;
        // Each item must be one or two hex digits, fully consumed, so "01, ff" gives {0x01, 0xff},
        // while "100" or "0x1" fail.
        const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), byte, 16);
        if (item.empty() || item.size() > 2 || ec != std::errc() || end != item.data() + item.size())
            return false;
        bytes.push_back(uint8_t(byte));
        if (comma == std::string_view::npos)
            break;
        s.remove_prefix(comma + 1);
        // A trailing comma, as in "01,", is rejected.
        if (TrimBlanks(s).empty())
            return false;
    }
    return true;
}

bool ParseDword(std::string_view s, uint32_t& dword)
{
    s = TrimBlanks(s);
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), dword, 16);
    // At most eight hex digits, so every accepted value fits 32 bits.
    return !s.empty() && s.size() <= 8 && ec == std::errc() && end == s.data() + s.size();
}

// The section named by a key line, or false when the line names a key
// outside the product key.
bool SectionOfKeyLine(std::string_view line, std::string& section)
{
    line = TrimBlanks(line);
    if (!line.starts_with('[') || !line.ends_with(']'))
        return false;
    const std::string_view path = line.substr(1, line.size() - 2);
    // The product key matches without case. The key itself gives the section "", and the key
    // followed by "\Options" gives "Options"; a longer name not followed by a backslash is
    // foreign.
    if (!EqualNoCase(path.substr(0, SettingsFile::kProductKey.size()), SettingsFile::kProductKey))
        return false;
    const std::string_view rest = path.substr(SettingsFile::kProductKey.size());
    if (!rest.empty() && !rest.starts_with('\\'))
        return false;
    section = std::string(rest.empty() ? rest : rest.substr(1));
    return true;
}

}  // namespace

bool SettingsFile::ParseValueLine(std::string_view line, Section& section)
{
    Value value;
    line = TrimBlanks(line);
    // "@" is the unnamed value; its name stays empty, and Text writes an empty name back as "@".
    if (line.starts_with('@'))
        line.remove_prefix(1);
    else if (!TakeQuoted(line, value.name))
        return false;
    line = TrimBlanks(line);
    if (!line.starts_with('='))
        return false;
    line = TrimBlanks(line.substr(1));
    if (line.starts_with('"')) {
        value.kind = Value::String;
        // Anything after the closing quote makes the line invalid.
        if (!TakeQuoted(line, value.text) || !TrimBlanks(line).empty())
            return false;
    } else if (line.starts_with("dword:")) {
        value.kind = Value::Dword;
        if (!ParseDword(line.substr(6), value.dword))
            return false;
    } else if (line.starts_with("hex:")) {
        value.kind = Value::Binary;
        if (!ParseHexBytes(line.substr(4), value.bytes))
            return false;
    } else if (line.starts_with("hex(")) {
        // hex(n) values are kept as raw text, so they are written back unchanged.
        value.kind = Value::Other;
        value.text = std::string(line);
    } else {
        return false;
    }
    std::string key = value.name;
    // A repeated value name replaces the earlier one.
    section.values.insert_or_assign(std::move(key), std::move(value));
    return true;
}

SettingsFile SettingsFile::Parse(std::string_view text, bool& damaged)
{
    damaged = false;
    SettingsFile file;
    if (text.starts_with(kUtf8Bom))
        text.remove_prefix(kUtf8Bom.size());
    const std::vector<std::string> lines = LogicalLines(text);
    // Empty text, or a bare byte order mark, is a valid empty document and not damaged.
    if (lines.empty() && text.empty())
        return file;
    // A wrong header or any NUL byte anywhere makes the whole text count as damaged, with nothing
    // read from it.
    if (lines.empty() || TrimBlanks(lines.front()) != kHeader || text.find('\0') != std::string_view::npos) {
        damaged = true;
        return file;
    }
    Section* current = nullptr;
    for (size_t i = 1; i < lines.size(); ++i) {
        // Blank and ";" comment lines are skipped, so a rewrite does not keep them.
        const std::string_view line = TrimBlanks(lines[i]);
        if (line.empty() || line.starts_with(';'))
            continue;
        std::string name;
        if (line.starts_with('[')) {
            if (SectionOfKeyLine(line, name)) {
                // try_emplace reuses a section that is named again later, so its values merge.
                auto [it, inserted] = file.sections_.try_emplace(name, Section{name, {}});
                current = &it->second;
            } else {
                damaged = true;
                current = nullptr;  // values under a foreign key are not ours
            }
            continue;
        }
        // A value line before any key line, or under a foreign key, counts as damage, as does a
        // malformed one.
        if (!current || !file.ParseValueLine(line, *current))
            damaged = true;
    }
    return file;
}

std::string SettingsFile::Text() const
{
    // Sections and values are written in the maps' iteration order.
    std::string text = std::string(kHeader) + "\n";
    for (const auto& [key, section] : sections_) {
        text += "\n[" + std::string(kProductKey);
        if (!section.name.empty())
            text += "\\" + section.name;
        text += "]\n";
        for (const auto& [valueKey, value] : section.values) {
            text += value.name.empty() ? std::string("@") : Quoted(value.name);
            text += '=';
            // Sixteen bytes hold "dword:" plus eight digits and the terminator.
            char buffer[16];
            switch (value.kind) {
            case Value::String: text += Quoted(value.text); break;
            case Value::Dword:
                std::snprintf(buffer, sizeof buffer, "dword:%08x", unsigned(value.dword));
                text += buffer;
                break;
            case Value::Binary:
                text += "hex:";
                for (size_t i = 0; i < value.bytes.size(); ++i) {
                    // Every byte after the first is preceded by a comma, all on one line; Parse
                    // also accepts wrapped lines.
                    std::snprintf(buffer, sizeof buffer, i ? ",%02x" : "%02x", unsigned(value.bytes[i]));
                    text += buffer;
                }
                break;
            case Value::Other: text += value.text; break;
            }
            text += '\n';
        }
    }
    return text;
}

bool SettingsFile::SectionExists(std::string_view section) const
{
    return sections_.find(section) != sections_.end();
}

const SettingsFile::Value* SettingsFile::Find(std::string_view section, std::string_view name) const
{
    const auto s = sections_.find(section);
    if (s == sections_.end())
        return nullptr;
    const auto v = s->second.values.find(name);
    return v == s->second.values.end() ? nullptr : &v->second;
}

SettingsFile::Value& SettingsFile::Slot(std::string_view section, std::string_view name)
{
    // A line break would end the key line early and corrupt the file.
    if (section.find_first_of("\r\n") != std::string_view::npos)
        throw std::invalid_argument("section name cannot be stored: \"" + std::string(section) + "\"");
    auto s = sections_.find(section);
    if (s == sections_.end())
        s = sections_.emplace(std::string(section), Section{std::string(section), {}}).first;
    auto& values = s->second.values;
    auto v = values.find(name);
    if (v == values.end()) {
        v = values.emplace(std::string(name), Value{}).first;
        v->second.name = std::string(name);
    }
    Value& value = v->second;
    // The old payload of any kind is cleared, so a value that changes kind keeps nothing of its
    // previous contents.
    value.text.clear();
    value.bytes.clear();
    value.dword = 0;
    return value;
}

void SettingsFile::SetString(std::string_view section, std::string_view name, std::string_view text)
{
    Value& value = Slot(section, name);
    value.kind = Value::String;
    value.text = std::string(text);
}

void SettingsFile::SetDword(std::string_view section, std::string_view name, uint32_t dword)
{
    Value& value = Slot(section, name);
    value.kind = Value::Dword;
    value.dword = dword;
}

void SettingsFile::SetBinary(std::string_view section, std::string_view name, std::vector<uint8_t> bytes)
{
    Value& value = Slot(section, name);
    value.kind = Value::Binary;
    value.bytes = std::move(bytes);
}

}  // namespace kalvo
