/*
 * Builds, writes and removes the XDG autostart desktop entry: its path comes from XDG_CONFIG_HOME
 * or HOME/.config, the Exec value is quoted in two layers, and writing goes through an atomic file
 * write wrapped by Contain.
 */
#include "platform/Autostart.h"

#include "core/AtomicFile.h"
#include "core/ReportError.h"

#include <cstdlib>
#include <filesystem>

namespace kalvo {

namespace {

std::string ConfigHome()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // An empty XDG_CONFIG_HOME counts as unset; with HOME unset too the path becomes "/.config".
    if (config && *config)
        return config;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config";
}

}  // namespace

std::string AutostartEntryPath()
{
    return ConfigHome() + "/autostart/kalvo-downloader.desktop";
}

std::string QuoteExecArgument(const std::string& programPath)
{
    static const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string argument;
    // A path without reserved characters, such as /usr/bin/kalvo, stays unquoted.
    if (programPath.find_first_of(reserved) == std::string::npos) {
        argument = programPath;
    } else {
        argument = "\"";
        for (char c : programPath) {
            // Inside double quotes only these four characters need a backslash: /a b$c becomes "/a
            // b\$c", which the second loop turns into "/a b\\$c".
            if (c == '"' || c == '`' || c == '$' || c == '\\')
                argument += '\\';
            argument += c;
        }
        argument += '"';
    }
    // The key's value is itself a string: backslashes are escaped again, and
    // "%" would start a field code.
    std::string value;
    for (char c : argument) {
        if (c == '\\')
            value += "\\\\";
        else if (c == '%')
            value += "%%";
        else
            value += c;
    }
    return value;
}

std::string AutostartEntryText(const std::string& programPath)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Kalvo Downloader\n"
           "Exec=" +
           QuoteExecArgument(programPath) +
           "\n"
           "Icon=kalvo-downloader\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool WriteAutostartEntry(const std::string& programPath)
{
    return Contain("procedure WriteAutostartEntry", [&] {
        const std::filesystem::path path = AutostartEntryPath();
        // The autostart folder may not exist yet on a fresh account.
        std::filesystem::create_directories(path.parent_path());
        WriteFileAtomic(path.string(), AutostartEntryText(programPath));
    });
}

bool RemoveAutostartEntry()
{
    std::error_code error;
    std::filesystem::remove(AutostartEntryPath(), error);
    // Success is judged by absence afterwards, so an entry that never existed also gives true; the
    // removal's own error is not looked at.
    return !std::filesystem::exists(AutostartEntryPath(), error);
}

}  // namespace kalvo
