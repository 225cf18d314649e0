// The settings store: typed values in sections, kept in one registry-export
// style text file (see SettingsFile). Every reader takes the caller's default;
// every writer saves the file atomically (mode 0600: it holds proxy passwords).
// Reading never creates anything. Section and value names compare without
// case; the empty section is the product key itself (`Path`, `DllPath`).
// A damaged or unreadable file is renamed to "registry.reg.damaged-<time>";
// what could be read from it is served, everything else reads as the default.
#pragma once

#include <cstdint>
#include <string>

namespace kalvo {

bool ReadBool(const std::string& section, const std::string& keyname, bool value);
void WriteBool(const std::string& section, const std::string& keyname, bool value);
int32_t ReadInteger(const std::string& section, const std::string& keyname, int32_t value);
void WriteInteger(const std::string& section, const std::string& keyname, int32_t value);
std::string ReadString(const std::string& section, const std::string& keyname, const std::string& value);
void WriteString(const std::string& section, const std::string& keyname, const std::string& value);
// Date-times are days since 30 December 1899 (the fraction is the time of day).
double ReadDateTime(const std::string& section, const std::string& keyname, double value);
void WriteDateTime(const std::string& section, const std::string& keyname, double value);

// Writes the running program's full path as `Path` on the product key.
void SetProgramPath();
// Writes the program folder + "ZEDUZiz.dll" as `DllPath` on the product key.
void SetDllPath();

// Collects the writes made while it lives into one atomic save of the
// settings file, for callers that store many values at once (the options
// dialog): each save flushes to disk, which costs milliseconds. Reads inside
// see the new values at once. When the final save fails, every write of the
// batch is undone. Batches may nest; the outermost one saves.
class SettingsWriteBatch {
public:
    SettingsWriteBatch();
    ~SettingsWriteBatch();
    SettingsWriteBatch(const SettingsWriteBatch&) = delete;
    SettingsWriteBatch& operator=(const SettingsWriteBatch&) = delete;
    // Ends the batch now: true when its writes are saved (or an outer batch
    // will save them), false when the save failed and every write of the
    // batch was undone. The destructor then does nothing more.
    bool Commit();

private:
    bool ended_ = false;
};

// Values that hold for this run only (the command-line front end's options):
// every read of an overridden value returns the override, and nothing of it
// is ever written to the settings file. Writes to an overridden value still
// reach the file, while reads keep returning the override until it is cleared.
void OverrideBool(const std::string& section, const std::string& keyname, bool value);
void OverrideInteger(const std::string& section, const std::string& keyname, int32_t value);
void OverrideString(const std::string& section, const std::string& keyname, const std::string& value);
void ClearSettingsOverrides();

// How many times this process has written the settings file.
int SettingsFileSaves();

// Where the settings are kept: $KALVO_CONFIG_DIR/registry.reg, else
// $XDG_CONFIG_HOME/kalvo-downloader/registry.reg (~/.config when unset). The
// store follows a change of these variables: it loads the file of the new
// location at the next access.
std::string SettingsFilePath();

// The system proxy from the environment: "http=host:port;ftp=host:port"
// (only the protocols that are set), empty when none is set.
std::string ReadProxySettings();
// True when the environment names an HTTP or FTP proxy.
bool UseProxySettings();

}  // namespace kalvo
