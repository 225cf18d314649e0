/*
 * Writes and removes the native-messaging manifests through which browsers start the host program.
 * BrowserManifestPlaces lists, per family, the folder whose presence marks a browser and the
 * folder its manifest goes into. BrowserManifest builds the JSON, and TBrowserManifests resolves
 * both folders under one home folder. SetFamily walks one family's places and collects the files
 * it could not handle; UpdateBrowserIntegrationSettings drives it from the settings, and
 * UninstallKV drives it from the uninstall switch. Removal deletes only files that Ours
 * recognises.
 */
#include "integration/BrowserManifests.h"

#include "core/AtomicFile.h"
#include "core/IndependentGeneralFunctions.h"
#include "core/ReportError.h"
#include "platform/Locations.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>

namespace kalvo {

const char* const kChromiumExtensionId = "gmfoaimhonfnoaliiadlpikiifkdhagb";

namespace {

constexpr char kHostProgramName[] = "kalvo-native-host";

// The start of a manifest (they are small); empty when there is none.
QByteArray ReadManifest(const std::string& file)
{
    QFile in(QString::fromStdString(file));
    // Reading at most 64 KiB bounds what a stray large file costs. A file that cannot be opened
    // reads as empty, which Ours rejects and Write treats as differing, so Write writes it.
    return in.open(QIODevice::ReadOnly) ? in.read(64 * 1024) : QByteArray();
}

}  // namespace

const std::vector<TBrowserManifestPlace>& BrowserManifestPlaces()
{
    static const std::vector<TBrowserManifestPlace> places = {
        {TBrowserFamily::Firefox, ".mozilla", ".mozilla/native-messaging-hosts"},
        {TBrowserFamily::Chromium, ".config/chromium", ".config/chromium/NativeMessagingHosts"},
        {TBrowserFamily::Chromium, ".config/google-chrome", ".config/google-chrome/NativeMessagingHosts"},
        {TBrowserFamily::Chromium, ".config/microsoft-edge", ".config/microsoft-edge/NativeMessagingHosts"},
        {TBrowserFamily::Chromium, ".config/BraveSoftware/Brave-Browser",
         ".config/BraveSoftware/Brave-Browser/NativeMessagingHosts"},
        {TBrowserFamily::Chromium, ".config/vivaldi", ".config/vivaldi/NativeMessagingHosts"},
        {TBrowserFamily::Opera, ".config/opera", ".config/opera/NativeMessagingHosts"},
    };
    return places;
}

std::string BrowserManifest(TBrowserFamily family, const std::string& hostPath)
{
    QJsonObject manifest{{"name", kNativeHostName},
                         {"description", "Kalvo Downloader"},
                         {"path", QString::fromStdString(hostPath)},
                         {"type", "stdio"}};
    // TBrowserFamily::Firefox manifests allow the extension by its id; every other family allows
    // an origin address built from the extension id, with a trailing slash.
    if (family == TBrowserFamily::Firefox)
        manifest.insert("allowed_extensions", QJsonArray{kFirefoxExtensionId});
    else
        manifest.insert("allowed_origins", QJsonArray{QString("chrome-extension://") + kChromiumExtensionId + "/"});
    // This indented text is exactly what Write compares against, so any change to it rewrites
    // every present manifest once.
    return QJsonDocument(manifest).toJson().toStdString();
}

TBrowserManifests::TBrowserManifests(std::string homeDir, std::string hostPath)
    : home_(std::move(homeDir)), hostPath_(std::move(hostPath))
{}

std::string TBrowserManifests::ManifestFile(const TBrowserManifestPlace& place) const
{
    return home_ + "/" + place.ManifestFolder + "/" + kNativeHostName + ".json";
}

bool TBrowserManifests::Present(const TBrowserManifestPlace& place) const
{
    // Only a folder counts; a plain file with that name leaves the browser absent.
    return QFileInfo(QString::fromStdString(home_ + "/" + place.BrowserFolder)).isDir();
}

bool TBrowserManifests::Ours(const std::string& file)
{
    const QJsonObject manifest = QJsonDocument::fromJson(ReadManifest(file)).object();
    // Only the file name of "path" is compared, so a manifest pointing at a host program of that
    // name in another folder also counts as ours.
    return manifest.value("name").toString() == kNativeHostName &&
           QFileInfo(manifest.value("path").toString()).fileName() == kHostProgramName;
}

std::vector<std::string> TBrowserManifests::SetFamily(TBrowserFamily family, bool on) const
{
    std::vector<std::string> problems;
    for (const TBrowserManifestPlace& place : BrowserManifestPlaces()) {
        if (place.Family != family)
            continue;
        // When on, an absent browser counts as done without writing. When off, Remove runs for
        // every place of the family, present or not. Example: three places, one present and
        // writable, give no problems.
        const bool done = on ? !Present(place) || Write(place) : Remove(ManifestFile(place));
        if (!done)
            problems.push_back(ManifestFile(place));
    }
    return problems;
}

// A manifest that already says the same is left as it is: no write at every start.
bool TBrowserManifests::Write(const TBrowserManifestPlace& place) const
{
    const std::string file = ManifestFile(place);
    const std::string manifest = BrowserManifest(place.Family, hostPath_);
    if (ReadManifest(file) == QByteArray::fromStdString(manifest))
        return true;
    std::error_code error;
    std::filesystem::create_directories(home_ + "/" + place.ManifestFolder, error);
    // A failed folder creation skips the write; otherwise the write counts as done when Contain
    // returns true.
    return !error && Contain("procedure TBrowserManifests.SetFamily", [&] { WriteFileAtomic(file, manifest, 0644); });
}

bool TBrowserManifests::Remove(const std::string& file)
{
    std::error_code error;
    // The order matters: a missing file counts as done, and so does a file that is not ours, and
    // only then is removal tried. A file whose existence cannot be checked also counts as done,
    // since exists then returns false.
    return !std::filesystem::exists(file, error) || !Ours(file) || std::filesystem::remove(file, error);
}

std::vector<std::string> TBrowserManifests::RemoveAll() const
{
    std::vector<std::string> problems;
    // Every family is switched off, so presence and settings play no part.
    for (TBrowserFamily family : {TBrowserFamily::Firefox, TBrowserFamily::Chromium, TBrowserFamily::Opera})
        for (const std::string& problem : SetFamily(family, false))
            problems.push_back(problem);
    return problems;
}

std::string NativeHostPath()
{
    // The host program is looked for in the folder of the running program's file.
    return WithSlash(FolderOf(ProgramPath())) + kHostProgramName;
}

void UpdateBrowserIntegrationSettings()
{
    Contain("procedure UpdateBrowserIntegrationSettings", [] {
        const TBrowserManifests manifests(QDir::homePath().toStdString(), NativeHostPath());
        const bool enabled = ReadSetting(setting::EnableBrowserIntegration);
        // A family is on only when both the main switch and the family's own switch are on.
        const std::pair<TBrowserFamily, bool> families[] = {
            {TBrowserFamily::Firefox, enabled && ReadSetting(setting::IntegrateWithNetscape)},
            {TBrowserFamily::Chromium, enabled && ReadSetting(setting::IntegrateWithInternetExplorer)},
            {TBrowserFamily::Opera, enabled && ReadSetting(setting::IntegrateWithOpera)},
        };
        for (const auto& [family, on] : families)
            for (const std::string& problem : manifests.SetFamily(family, on))
                ReportError("procedure UpdateBrowserIntegrationSettings", "could not write or remove " + problem);
    });
}

std::vector<std::string> UninstallKV()
{
    // Removal looks only at the manifests themselves: no host path is needed.
    return TBrowserManifests(QDir::homePath().toStdString(), std::string()).RemoveAll();
}

}  // namespace kalvo
