// The host manifests in a home folder of the test's own: written for the
// browsers present as their family's switch goes on, removed as it goes off,
// and only ever files of ours removed.
#include "integration/BrowserManifests.h"

#include "core/AtomicFile.h"
#include "support/TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace kalvo;

namespace {

class BrowserManifestsTest : public test::IsolatedTest {
protected:
    // Every manifest path lies below this home inside the test's own folder.
    std::string Home() const { return PathOf("user"); }
    std::string HostPath() const { return "/opt/kalvo/bin/kalvo-native-host"; }
    TBrowserManifests Manifests() const { return TBrowserManifests(Home(), HostPath()); }

    // A browser counts as present when its folder exists, so creating the folder is all this
    // needs.
    void InstallBrowser(const std::string& folder) const { std::filesystem::create_directories(Home() + "/" + folder); }
    std::string Manifest(const std::string& folder) const
    {
        return Home() + "/" + folder + "/com.kalvo_downloader.host.json";
    }
    static QJsonObject Json(const std::string& file)
    {
        // A missing file reads as an empty string, which parses to an empty object, so the value
        // checks fail rather than crash.
        return QJsonDocument::fromJson(QByteArray::fromStdString(test::ReadFileOrEmpty(file))).object();
    }
    static bool Exists(const std::string& file) { return std::filesystem::exists(file); }
    static void Put(const std::string& file, const std::string& content)
    {
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        WriteFileAtomic(file, content);
    }
};

TEST_F(BrowserManifestsTest, WrittenForPresentBrowsersOfTheFamilyOnly)
{
    InstallBrowser(".mozilla");
    InstallBrowser(".config/chromium");
    InstallBrowser(".config/BraveSoftware/Brave-Browser");
    // SetFamily returns the files it could not write; an empty list means every present browser of
    // the family got its manifest.
    EXPECT_TRUE(Manifests().SetFamily(TBrowserFamily::Chromium, true).empty());

    for (const char* folder :
         {".config/chromium/NativeMessagingHosts", ".config/BraveSoftware/Brave-Browser/NativeMessagingHosts"}) {
        const QJsonObject manifest = Json(Manifest(folder));
        EXPECT_EQ("com.kalvo_downloader.host", manifest.value("name").toString()) << folder;
        EXPECT_EQ(QString::fromStdString(HostPath()), manifest.value("path").toString());
        EXPECT_EQ("stdio", manifest.value("type").toString());
        EXPECT_EQ(QJsonArray{"chrome-extension://gmfoaimhonfnoaliiadlpikiifkdhagb/"},
                  manifest.value("allowed_origins").toArray());
    }
    // Only browsers whose folder exists get a manifest, and switching one family on writes nothing
    // for the other.
    EXPECT_FALSE(Exists(Manifest(".config/google-chrome/NativeMessagingHosts"))) << "Chrome is not installed";
    EXPECT_FALSE(Exists(Manifest(".mozilla/native-messaging-hosts"))) << "another family";

    EXPECT_TRUE(Manifests().SetFamily(TBrowserFamily::Firefox, true).empty());
    EXPECT_EQ(QJsonArray{"kalvo-downloader@kalvo.example"},
              Json(Manifest(".mozilla/native-messaging-hosts")).value("allowed_extensions").toArray());

    // Every start switches the families on again: a manifest that says the
    // same is not written anew (a write replaces the file: another inode).
    const std::string chromium = Manifest(".config/chromium/NativeMessagingHosts");
    // The lambda gives 0 when stat fails, so a missing file never matches a real inode.
    const auto inode = [](const std::string& file) {
        struct stat info {};
        return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
    };
    const auto before = inode(chromium);
    EXPECT_TRUE(Manifests().SetFamily(TBrowserFamily::Chromium, true).empty());
    EXPECT_EQ(before, inode(chromium));
    // A different host path changes the content, so the existing manifest is written again.
    EXPECT_TRUE(
        TBrowserManifests(Home(), "/elsewhere/kalvo-native-host").SetFamily(TBrowserFamily::Chromium, true).empty());
    EXPECT_EQ("/elsewhere/kalvo-native-host", Json(chromium).value("path").toString().toStdString())
        << "a moved program rewrites its manifests";
}

TEST_F(BrowserManifestsTest, SwitchedOffRemovesOursAndNoOtherFile)
{
    InstallBrowser(".mozilla");
    InstallBrowser(".config/google-chrome");
    ASSERT_TRUE(Manifests().SetFamily(TBrowserFamily::Firefox, true).empty());
    ASSERT_TRUE(Manifests().SetFamily(TBrowserFamily::Chromium, true).empty());
    // A file of the same name that another program put there, and another host's manifest.
    const std::string foreign = Manifest(".config/google-chrome/NativeMessagingHosts");
    // This file has our name but another program's path, and removal must leave it, so the name
    // alone does not make a file ours.
    Put(foreign, R"({"name":"com.kalvo_downloader.host","path":"/usr/bin/other-host"})");
    const std::string other = Home() + "/.mozilla/native-messaging-hosts/org.example.other.json";
    // A differently named manifest in the same folder must survive when ours is removed.
    Put(other, R"({"name":"org.example.other","path":"/usr/bin/kalvo-native-host"})");

    EXPECT_TRUE(Manifests().SetFamily(TBrowserFamily::Firefox, false).empty());
    EXPECT_FALSE(Exists(Manifest(".mozilla/native-messaging-hosts")));
    EXPECT_TRUE(Exists(other));
    // RemoveAll still reports no problem, although it keeps the foreign Chrome file.
    EXPECT_TRUE(Manifests().RemoveAll().empty());
    EXPECT_TRUE(Exists(foreign)) << "not ours: its program is another";
}

TEST_F(BrowserManifestsTest, FolderThatCannotBeWrittenIsReported)
{
    InstallBrowser(".config/chromium");
    // A plain file where the NativeMessagingHosts folder belongs stops the folder from being
    // created, so the write fails.
    Put(Home() + "/.config/chromium/NativeMessagingHosts", "a file where the folder belongs");
    const auto problems = Manifests().SetFamily(TBrowserFamily::Chromium, true);
    // The reported entry is the manifest path that could not be written, not the folder.
    EXPECT_EQ(std::vector<std::string>{Manifest(".config/chromium/NativeMessagingHosts")}, problems);
}

}  // namespace
