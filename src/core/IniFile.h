// INI files with the semantics of Windows profile files: "[Section]" lines,
// "key=value" lines, section and key names compared without regard to ASCII
// case, blanks around names and values trimmed. The file is held as its lines,
// so an update changes only the line of the key it writes: unknown keys,
// sections, comments and blank lines stay as they were.
#pragma once

#include "core/AtomicFile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalvo {

class IniFile {
public:
    // An empty document that Save() cannot write (no path).
    IniFile() = default;
    // Reads `path`. A missing file reads as empty; a damaged one (binary bytes,
    // a truncated last line, lines that are neither sections nor keys) reads
    // what can be read. A file that exists but cannot be read also reads as
    // empty, and Save() then refuses to replace it.
    explicit IniFile(std::string path);
    // A document parsed from text, without a file behind it.
    static IniFile FromText(std::string_view text);

    const std::string& Path() const { return path_; }

    // The value of `key` in the first section called `section`; `fallback` when
    // the section or the key is absent. A present key with an empty value
    // reads as empty.
    std::string ReadString(std::string_view section, std::string_view key, std::string_view fallback) const;
    // The value as a decimal integer; `fallback` when absent or not a number.
    int64_t ReadInteger(std::string_view section, std::string_view key, int64_t fallback) const;

    // Sets the value, replacing the key's line in place, or adding the key at
    // the end of its section, or adding the section at the end of the file.
    // Line breaks inside the value become blanks (they would start new lines).
    // Throws std::invalid_argument for a name that cannot be stored.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int64_t value);
    // Removes the key's line; nothing when it is absent.
    void DeleteKey(std::string_view section, std::string_view key);

    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;
    // Section names in file order, each once; key names of the first section
    // called `section`, in file order.
    std::vector<std::string> SectionNames() const;
    std::vector<std::string> KeyNames(std::string_view section) const;

    // The document as file text.
    std::string Text() const;
    // Writes Text() to Path() atomically. Throws std::runtime_error on failure,
    // and when the file existed but could not be read when it was loaded.
    // A text equal to what the file holds (as loaded or last saved) is not
    // written again: every atomic write flushes to the disk, which costs
    // milliseconds, and records are saved at every change of state. A
    // flushed write goes through `exchange` where one is given.
    void Save(unsigned mode = 0644, TFlush flush = TFlush::Yes, TExchangeWriter* exchange = nullptr) const;

private:
    struct Line {
        enum Kind { Other, Section, Key } kind = Other;
        std::string text;   // the line as in the file, without its line break
        std::string name;   // section or key name, trimmed
        std::string value;  // key value, trimmed
    };
    struct Span {  // lines [begin, end) of a section, begin = its "[...]" line
        size_t begin = 0, end = 0;
        bool found = false;
    };

    void Parse(std::string_view text);
    static Line ParseLine(std::string_view text);
    Span FindSection(std::string_view section) const;
    const Line* FindKey(std::string_view section, std::string_view key) const;
    size_t FindKeyIndex(const Span& span, std::string_view key) const;

    std::string path_;
    mutable std::optional<std::string> onDisk_;  // the file's text as loaded or last saved
    std::vector<Line> lines_;
    std::string eol_ = "\n";
    bool bom_ = false;
    bool unreadable_ = false;
};

}  // namespace kalvo
