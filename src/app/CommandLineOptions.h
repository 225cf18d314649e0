// The command line of kalvo-dl: options and addresses, checked before anything
// runs. Every option applies to this run only (see ApplyToSettings).
#pragma once

#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kalvo {

struct TCommandLineOptions {
    std::vector<std::string> Urls;
    std::string Output;      // -o: the final file (absolute), one URL only
    std::string Dir;         // -d: the folder for final files (absolute)
    std::string PartialDir;  // --partial-dir (absolute)
    std::optional<int32_t> Split, MaxDownloads, Retries, RetryDelay, TimeoutSeconds;
    std::optional<int32_t> MinRangeSize;  // --min-range-size, bytes
    std::string CaCertificate;            // --ca-certificate: extra trusted CA file (absolute)
    std::vector<std::string> Mirrors;     // --mirror: other addresses of the file, one URL only
    std::string Checksum;   // --checksum: "sha256=HEX" or "sha1=HEX" the final file must have, one URL only
    bool Insecure = false;  // --insecure: no certificate checks
    bool NoMirrors = false;
    bool FtpActive = false;  // --ftp-active: FTP data connections in active mode (PORT)
    bool Quiet = false;
};

struct TParsedCommandLine {
    enum Action { Run, Help, Version, UsageError } Action = Run;
    TCommandLineOptions Options;
    std::string Error;  // UsageError: what was wrong, one line
};

// Parses the arguments after the program name.
TParsedCommandLine ParseCommandLine(const QStringList& arguments);

// The text of --help.
std::string UsageText();

// Puts the options that stand for settings into the settings store's
// overrides of this run; the stored settings stay as they are.
void ApplyToSettings(const TCommandLineOptions& options);

}  // namespace kalvo
