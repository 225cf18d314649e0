/*
 * Parses kalvo-dl's arguments with QCommandLineParser into a TParsedCommandLine and checks them
 * before anything runs, and ApplyToSettings later turns the given options into this run's setting
 * overrides. Help and version are answered before any value is checked. Numeric options are then
 * read through one table, and addresses are collected. Options that belong to a single file are
 * refused when several addresses were given, and paths are made absolute against the current
 * folder. Each address is checked last, once -o is known. The first error ends parsing and yields
 * a UsageError with a one-line text.
 */
#include "app/CommandLineOptions.h"

#include "core/Url.h"
#include "engine/FileChecksum.h"
#include "platform/Registry.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

namespace kalvo {

namespace {

// Pairs an option with its allowed range and a pointer to the member it fills, so one loop can
// register every numeric option and another can read them all.
struct NumberOption {
    QCommandLineOption option;
    int32_t min, max;
    std::optional<int32_t> TCommandLineOptions::*field;
};

// Reads a whole decimal number within [min, max]; the error text otherwise.
std::string ReadNumber(const QCommandLineParser& parser, const NumberOption& number, TCommandLineOptions& options)
{
    // An option not given leaves its optional empty, so ApplyToSettings keeps the stored setting
    // for it.
    if (!parser.isSet(number.option))
        return {};
    const QString text = parser.value(number.option);
    bool ok = false;
    // The text is parsed as 64 bits before the range test, so a value such as "99999999999" is
    // rejected by the range instead of wrapping; "3x" or "" sets ok to false.
    const qlonglong value = text.toLongLong(&ok);
    // The last name is the long one, so {"s", "split"} is reported as --split.
    const std::string name = "--" + number.option.names().last().toStdString();
    if (!ok || value < number.min || value > number.max)
        return "option " + name + " expects a whole number from " + std::to_string(number.min) + " to " +
               std::to_string(number.max) + ", not \"" + text.toStdString() + "\"";
    // min and max are int32_t, so a value that passed the range test keeps its value through the
    // cast.
    options.*number.field = int32_t(value);
    return {};
}

// Resolves against the current working folder and removes "." and ".." segments; for example
// "../x/./f" run in /home/u/d gives /home/u/x/f.
std::string Absolute(const QString& path)
{
    return QDir::cleanPath(QDir::current().absoluteFilePath(path)).toStdString();
}

// Why the address cannot be downloaded, or "" when it can.
std::string CheckUrl(const std::string& text, bool hasOutput)
{
    const TUrl url(text);
    // The "://" test is made on the raw text, so an address without a scheme is refused before its
    // parsed parts are looked at.
    const bool hasScheme = text.find("://") != std::string::npos;
    if (!hasScheme)
        return "\"" + text + "\" is not an address: give a full http://, https:// or ftp:// address";
    if (url.Protocol != "http" && url.Protocol != "https" && url.Protocol != "ftp")
        return "\"" + text + "\": " + url.Protocol +
               ":// addresses are not supported; only http://, https:// and ftp:// addresses can be downloaded";
    if (url.Host.empty())
        return "\"" + text + "\" names no host";
    if (url.Port < 1 || url.Port > 65535)
        return "\"" + text + "\": the port must be from 1 to 65535";
    // An http address without a file name gets the name its server gives, else index.html.
    if (url.FileName.empty() && url.Protocol == "ftp" && !hasOutput)
        return "\"" + text + "\" names no file; give the name of the final file with -o";
    return {};
}

}  // namespace

TParsedCommandLine ParseCommandLine(const QStringList& arguments)
{
    TParsedCommandLine result;
    TCommandLineOptions& options = result.Options;
    // The descriptions are left empty because --help prints UsageText, not the parser's own text.
    const QCommandLineOption output({"o", "output"}, "", "PATH"), dir({"d", "dir"}, "", "DIR"),
        partialDir("partial-dir", "", "DIR"), noMirrors("no-mirrors", ""), quiet({"q", "quiet"}, ""),
        caCertificate("ca-certificate", "", "FILE"), insecure("insecure", ""), ftpActive("ftp-active", ""),
        checksum("checksum", "", "ALGORITHM=HEX"), mirror("mirror", "", "URL"), help({"h", "help"}, ""),
        version("version", "");
    // Each entry's bounds come from the matching setting, so the command line accepts exactly the
    // range the setting allows.
    const NumberOption numbers[] = {
        {QCommandLineOption({"s", "split"}, "", "N"), setting::SplitParts.Min, setting::SplitParts.Max,
         &TCommandLineOptions::Split},
        {QCommandLineOption("min-range-size", "", "BYTES"), setting::MinimumRangeSize.Min,
         setting::MinimumRangeSize.Max, &TCommandLineOptions::MinRangeSize},
        {QCommandLineOption({"j", "max-downloads"}, "", "N"), setting::MaxSimultaneousDownloads.Min,
         setting::MaxSimultaneousDownloads.Max, &TCommandLineOptions::MaxDownloads},
        {QCommandLineOption("retries", "", "N"), setting::RetryTimes.Min, setting::RetryTimes.Max,
         &TCommandLineOptions::Retries},
        {QCommandLineOption("retry-delay", "", "SECONDS"), setting::RetryDelay.Min, setting::RetryDelay.Max,
         &TCommandLineOptions::RetryDelay},
        // Seconds here, milliseconds in the setting.
        {QCommandLineOption("timeout", "", "SECONDS"), 1, setting::TimeOutTime.Max / 1000,
         &TCommandLineOptions::TimeoutSeconds},
    };

    QCommandLineParser parser;
    // A single dash followed by several letters is read as several short options, so "-qh" means
    // -q and -h rather than one long option.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    parser.addOptions({output, dir, partialDir, noMirrors, quiet, help, version, caCertificate, insecure, ftpActive,
                       checksum, mirror});
    for (const auto& number : numbers)
        parser.addOption(number.option);

    // Records the error in result and returns a copy of it; each caller returns that copy at once,
    // so only the first error is reported.
    auto fail = [&](std::string error) {
        result.Action = TParsedCommandLine::UsageError;
        result.Error = std::move(error);
        return result;
    };
    // The parser treats its first element as the program name, which ParseCommandLine's caller has
    // already removed, so a name is put back in front. parse() fails on unknown options and on
    // options missing their value.
    if (!parser.parse(QStringList{"kalvo-dl"} + arguments))
        return fail(parser.errorText().toStdString());
    // Help and version win over every other check, so "--help --split 0" prints the help and exits
    // with status 0.
    if (parser.isSet(help)) {
        result.Action = TParsedCommandLine::Help;
        return result;
    }
    if (parser.isSet(version)) {
        result.Action = TParsedCommandLine::Version;
        return result;
    }
    for (const auto& number : numbers)
        if (std::string error = ReadNumber(parser, number, options); !error.empty())
            return fail(error);

    for (const QString& url : parser.positionalArguments())
        options.Urls.push_back(url.toStdString());
    // Options alone, with no positional address, are a usage error.
    if (options.Urls.empty())
        return fail("no address given");
    if (parser.isSet(output)) {
        if (options.Urls.size() > 1)
            return fail("-o names one final file, but " + std::to_string(options.Urls.size()) +
                        " addresses were given");
        // An empty path or one ending in '/' names a folder, not a final file.
        if (parser.value(output).isEmpty() || parser.value(output).endsWith('/'))
            return fail("-o expects the path of a file");
        options.Output = Absolute(parser.value(output));
    }
    // --mirror may be repeated, and every occurrence is checked and kept in order; it requires
    // exactly one address.
    for (const QString& url : parser.values(mirror)) {
        if (options.Urls.size() > 1)
            return fail("--mirror belongs to one file, but " + std::to_string(options.Urls.size()) +
                        " addresses were given");
        if (std::string error = CheckUrl(url.toStdString(), true); !error.empty())
            return fail("--mirror: " + error);
        options.Mirrors.push_back(url.toStdString());
    }
    if (parser.isSet(checksum)) {
        if (options.Urls.size() > 1)
            return fail("--checksum belongs to one file, but " + std::to_string(options.Urls.size()) +
                        " addresses were given");
        options.Checksum = parser.value(checksum).toStdString();
        // ParseChecksum decides the accepted form; the error text names sha256 with 64 hex digits
        // and sha1 with 40.
        if (!ParseChecksum(options.Checksum))
            return fail("--checksum expects sha256= and 64 hex digits or sha1= and 40, not \"" + options.Checksum +
                        "\"");
    }
    // The folders are only made absolute here; whether they exist is not checked.
    if (parser.isSet(dir))
        options.Dir = Absolute(parser.value(dir));
    if (parser.isSet(partialDir))
        options.PartialDir = Absolute(parser.value(partialDir));
    if (parser.isSet(caCertificate)) {
        options.CaCertificate = Absolute(parser.value(caCertificate));
        // The certificate file must be readable at parse time, so a wrong path fails as a usage
        // error before any download starts.
        if (!QFileInfo(QString::fromStdString(options.CaCertificate)).isReadable())
            return fail("--ca-certificate: cannot read " + options.CaCertificate);
    }
    options.Insecure = parser.isSet(insecure);
    options.NoMirrors = parser.isSet(noMirrors);
    options.FtpActive = parser.isSet(ftpActive);
    options.Quiet = parser.isSet(quiet);
    // Addresses are checked only after Output is set, because an ftp address without a file name
    // depends on -o.
    for (const std::string& url : options.Urls)
        if (std::string error = CheckUrl(url, !options.Output.empty()); !error.empty())
            return fail(error);
    return result;
}

std::string UsageText()
{
    return "Usage: kalvo-dl [options] URL...\n"
           "Downloads each http://, https:// or ftp:// address over several connections and joins\n"
           "the parts. Without -o a file is named by the server (Content-Disposition), else by\n"
           "the address (index.html when it names no file).\n"
           "Running the same command again continues an interrupted download.\n"
           "\n"
           "  -o, --output PATH        the final file (one URL only); default: the download\n"
           "                           folder + the address's file name, made unique\n"
           "  -d, --dir DIR            the folder for final files\n"
           "  -s, --split N            split each file into N parts (1-64)\n"
           "      --min-range-size BYTES  no part smaller than this (default 1048576, at least\n"
           "                           16384): a file below two such parts is fetched whole\n"
           "  -j, --max-downloads N    download at most N files at once (1-64)\n"
           "      --partial-dir DIR    the folder for part files and download records\n"
           "      --retries N          automatic restarts before a download is given up\n"
           "      --retry-delay SECONDS  wait between an error and the restart\n"
           "      --timeout SECONDS    give up a connection that makes no progress for this long\n"
           "      --no-mirrors         do not look the address up in the local mirror list\n"
           "      --ca-certificate FILE  also trust the CA certificates in FILE (PEM) for https\n"
           "      --insecure           do not check https certificates (unsafe: anyone on the\n"
           "                           way can read or change the file)\n"
           "      --mirror URL         another address of the same file (one URL only; repeatable)\n"
           "      --checksum sha256=HEX|sha1=HEX  the file's expected checksum (one URL only): a\n"
           "                           joined file without it is a failure, kept as NAME.checksum-mismatch\n"
           "      --ftp-active         FTP data connections in active mode (PORT: the server\n"
           "                           connects back); passive mode (PASV) is the default\n"
           "  -q, --quiet              no progress output\n"
           "  -h, --help               this text\n"
           "      --version            the program's version\n"
           "\n"
           "Options apply to this run only; the stored settings are left as they are.\n"
           "Exit status: 0 all downloads done, 1 a download failed, 2 usage error,\n"
           "130 interrupted (the downloads are paused and continue on the next run).\n";
}

// Only options that were given override a setting. Empty strings, empty optionals and false flags
// leave the stored value as it is. This means --no-mirrors and --ftp-active can only turn their
// settings off, never force them on.
void ApplyToSettings(const TCommandLineOptions& options)
{
    if (!options.Dir.empty())
        OverrideString(section::Options, key::DefaultDownloadDirectory, options.Dir);
    if (!options.PartialDir.empty())
        OverrideString(section::Options, key::PartialDownloadsDirectory, options.PartialDir);
    if (options.Split)
        OverrideInteger(section::Options, key::SplitParts, *options.Split);
    if (options.MinRangeSize)
        OverrideInteger(section::Options, key::MinimumRangeSize, *options.MinRangeSize);
    if (options.MaxDownloads)
        OverrideInteger(section::Options, key::MaxSimultaneousDownloads, *options.MaxDownloads);
    if (options.Retries)
        OverrideInteger(section::Options, key::RetryTimes, *options.Retries);
    if (options.RetryDelay)
        OverrideInteger(section::Options, key::RetryDelay, *options.RetryDelay);
    // The setting is in milliseconds, so --timeout 30 becomes 30000.
    if (options.TimeoutSeconds)
        OverrideInteger(section::Options, key::TimeOutTime, *options.TimeoutSeconds * 1000);
    if (options.NoMirrors)
        OverrideBool(section::Options, key::TryLocalMirrorlist, false);
    if (options.FtpActive)
        OverrideBool(section::Options, key::PassiveMode, false);
    if (!options.CaCertificate.empty())
        OverrideString(section::Options, key::CertificateFile, options.CaCertificate);
    if (options.Insecure)
        OverrideBool(section::Options, key::IgnoreCertificateErrors, true);
}

}  // namespace kalvo
