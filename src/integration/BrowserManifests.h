// The native-messaging host manifests through which browsers find
// kalvo-native-host: one JSON file per browser, in the folder each browser
// family reads, naming our host program and the one extension allowed to
// start it. Written for the browsers present (their settings folder exists),
// removed when their switch is off; only files that are ours are removed.
#pragma once

#include <string>
#include <vector>

namespace kalvo {

// The host's name, as the extension calls it and as manifests are named.
inline constexpr char kNativeHostName[] = "com.kalvo_downloader.host";
// The extension's fixed ids: Firefox's (browser_specific_settings) and the
// Chromium family's (derived from the key in the extension's manifest).
inline constexpr char kFirefoxExtensionId[] = "kalvo-downloader@kalvo.example";
extern const char* const kChromiumExtensionId;

// The browser families of the program's three switches: Firefox for
// IntegrateWithNetscape (Netscape's heir), the Chromium family for
// IntegrateWithInternetExplorer (today's default browsers), Opera for
// IntegrateWithOpera.
enum class TBrowserFamily { Firefox, Chromium, Opera };

struct TBrowserManifestPlace {
    TBrowserFamily Family;
    std::string BrowserFolder;   // relative to home: present when it exists
    std::string ManifestFolder;  // relative to home
};

// Every browser whose manifests we write, by family.
const std::vector<TBrowserManifestPlace>& BrowserManifestPlaces();

// The manifest text of `family` for the host program at `hostPath`.
std::string BrowserManifest(TBrowserFamily family, const std::string& hostPath);

class TBrowserManifests {
public:
    TBrowserManifests(std::string homeDir, std::string hostPath);

    // Writes the family's manifest into each present browser's folder (on) or
    // removes ours from every browser of the family (off). Returns the
    // problems met (folders or files that could not be written or removed).
    std::vector<std::string> SetFamily(TBrowserFamily family, bool on) const;
    // Removes every manifest of ours, whatever the switches say.
    std::vector<std::string> RemoveAll() const;
    // The manifest file of a place.
    std::string ManifestFile(const TBrowserManifestPlace& place) const;

private:
    bool Present(const TBrowserManifestPlace& place) const;
    bool Write(const TBrowserManifestPlace& place) const;
    // Removes the file if it is a manifest of ours; false when that failed.
    static bool Remove(const std::string& file);
    // A manifest at `file` is ours when it names our host and its program is a kalvo-native-host.
    static bool Ours(const std::string& file);

    std::string home_, hostPath_;
};

// The host program shipped beside the running program.
std::string NativeHostPath();

// Brings the manifests in step with the settings EnableBrowserIntegration and
// the three per-family switches; problems go to the error log.
void UpdateBrowserIntegrationSettings();

// The uninstall switch: removes every manifest of ours from the user's home.
// Returns the files that could not be removed (empty: all done).
std::vector<std::string> UninstallKV();

}  // namespace kalvo
