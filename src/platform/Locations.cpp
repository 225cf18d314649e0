/*
 * Decides where the program keeps per-user data and where shipped files are found: a folder from
 * KALVO_HOME or the XDG data folder, created on every call, then the install share folder and the
 * source data folder as fallbacks.
 */
#include "platform/Locations.h"

#include "core/IndependentGeneralFunctions.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <filesystem>

namespace kalvo {

namespace {

std::string Env(const char* name)
{
    return qgetenv(name).toStdString();
}

bool Exists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

}  // namespace

std::string ProgramFolder()
{
    std::string folder = Env("KALVO_HOME");
    if (folder.empty()) {
        std::string data = Env("XDG_DATA_HOME");
        // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules ask, and
        // ~/.local/share is used instead.
        if (data.empty() || data.front() != '/')
            data = QDir::homePath().toStdString() + "/.local/share";
        folder = data + "/kalvo-downloader";
    }
    QDir().mkpath(QString::fromStdString(folder));
    return WithSlash(folder);
}

std::string ShippedFile(const std::string& name)
{
    const std::string own = ProgramFolder() + name;
    // A copy in the program folder wins over the installed one, which wins over the source tree;
    // when none exists the program-folder path is returned.
    for (const std::string& candidate :
         {own, std::string(KALVO_SHARE_DIR "/") + name, std::string(KALVO_SOURCE_DATA_DIR "/") + name})
        if (Exists(candidate))
            return candidate;
    return own;
}

std::string HelpFile()
{
    return ShippedFile("help/index.html");
}

std::string CategoryFile()
{
    return ProgramFolder() + "cat.dat";
}

std::string DefaultPartialDownloadsFolder()
{
    return ProgramFolder() + "Partial Downloads";
}

std::string TranslationsFolder()
{
    return ShippedFile("Translations");
}

std::string DefaultDownloadFolder()
{
    std::string folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation).toStdString();
    if (folder.empty())
        folder = QDir::homePath().toStdString() + "/Downloads";
    // Trailing slashes go but a lone "/" stays: "/home/u/Downloads/" becomes "/home/u/Downloads".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

std::string ProgramPath()
{
    // applicationFilePath needs an application object; without one the /proc/self/exe link is
    // read, giving an empty path when that fails.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath().toStdString();
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

}  // namespace kalvo
