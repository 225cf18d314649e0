// The settings document in the text format of a registry export:
//
//   REGEDIT4
//
//   [HKEY_CURRENT_USER\Software\Kalvo Downloader\Options]
//   "DefaultDownloadDirectory"="/home/me/Downloads"
//   "MaxSimultaneousDownloads"=dword:00000003
//   "StartTime"=hex:00,00,00,00,00,00,e0,3f
//
// A section is a subkey of the product key; the empty section is the product
// key itself. Section and value names compare without regard to case. Values
// of other registry types (hex(N):...) are kept as written and read as no
// known type.
#pragma once

#include "core/NoCase.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kalvo {

class SettingsFile {
public:
    static constexpr std::string_view kProductKey = "HKEY_CURRENT_USER\\Software\\Kalvo Downloader";

    struct Value {
        enum Kind { String, Dword, Binary, Other } kind = String;
        std::string name;  // as first written
        std::string text;  // String: the text; Other: the data as written after "="
        uint32_t dword = 0;
        std::vector<uint8_t> bytes;
    };

    // Parses `text`. Lines that cannot be understood are skipped and make
    // `damaged` true; the rest is kept. A text that does not start with the
    // REGEDIT4 line, or holds NUL bytes, yields an empty document (damaged
    // unless the text is empty).
    static SettingsFile Parse(std::string_view text, bool& damaged);
    std::string Text() const;

    bool SectionExists(std::string_view section) const;
    // The value, or nullptr when the section or the value is absent.
    const Value* Find(std::string_view section, std::string_view name) const;

    // Each creates the section when needed and replaces a value of any type.
    void SetString(std::string_view section, std::string_view name, std::string_view text);
    void SetDword(std::string_view section, std::string_view name, uint32_t dword);
    void SetBinary(std::string_view section, std::string_view name, std::vector<uint8_t> bytes);

private:
    struct Section {
        std::string name;
        std::map<std::string, Value, LessNoCase> values;
    };
    Value& Slot(std::string_view section, std::string_view name);
    bool ParseValueLine(std::string_view line, Section& section);

    std::map<std::string, Section, LessNoCase> sections_;
};

}  // namespace kalvo
