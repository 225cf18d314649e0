/*
 * Carries out what can be done with a finished archive: finding its top-level installer,
 * extracting every entry, and extracting into a fresh private folder before starting the installer
 * found there. Extraction asks the user at most once whether existing files may be replaced. It
 * counts the archive's entries to tell whether anything failed, and reports each failure in a
 * message box. Install and ExtractAllAndRun both run through ExtractAllFromZipFile, so an
 * installer starts only when every entry is in place.
 */
#include "ui/ArchiveActions.h"

#include "core/ReportError.h"
#include "net/Zip.h"
#include "platform/Shell.h"
#include "ui/MessageBoxes.h"
#include "ui/QtText.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdlib>
#include <optional>
#include <vector>

namespace kalvo {

namespace {

// The busy cursor for the life of the object, restored also on failure.
class TBusyCursor {
public:
    TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};

// Only the last suffix counts, compared without case, so "setup.SH" and "x.tar.sh" both go to sh.
bool IsShellScript(const std::string& name)
{
    return QFileInfo(Q(name)).suffix().compare("sh", Qt::CaseInsensitive) == 0;
}

}  // namespace

std::string FindSetupProgram(const std::string& zipName)
{
    // The names are checked in this list's order, and FindInstallerInZip gives back its own result
    // unchanged, including "" and "NOTAZIPFILE".
    return FindInstallerInZip(zipName, {"setup.sh", "install.sh", "setup.exe", "install.exe"});
}

std::string NewPrivateFolder(const std::string& prefix)
{
    // mkdtemp replaces the six trailing X characters in place, so the buffer it is given must end
    // with them.
    std::string pattern = (QDir::tempPath() + "/").toStdString() + prefix + "-XXXXXX";
    // mkdtemp makes a new folder with mode 0700 under a name nobody else has.
    if (!mkdtemp(pattern.data()))
        return {};
    return pattern;
}

bool TArchiveActions::RunFile(const std::string& shellFile)
{
    return Callbrowser(shellFile);
}

bool TArchiveActions::ExtractAllFromZipFile(const std::string& fileName, const std::string& targetDir)
{
    // This value remains when the body never reaches UnzipAll, so the warning below is shown.
    int extracted = kUnzipSeriousError;
    Contain("procedure ExtractAllFromZipFile(FileName, TargetDir: string)", [&] {
        TBusyCursor busy;
        QDir().mkpath(Q(targetDir));
        // The value is empty until the first existing file comes up, then the same answer is used
        // for the rest.
        std::optional<bool> replace;  // the user's one answer for every existing file
        const auto ask = [&](const std::string&) {
            if (!replace)
                replace = boxes_.AskYesNo(tr_("Some of the files already exist in the folder. Replace them?") + "\n" +
                                          Q(targetDir));
            return *replace;
        };
        extracted = UnzipAll(fileName, targetDir, "*.*", {}, ask);
        // UnzipAll stops at a failing entry and counts the ones before it.
        int entries = 0;
        TZipEntryRecord record;
        for (int rc = ZipFindFirst(fileName, record); rc == kZipOk; rc = ZipFindNext(record))
            ++entries;
        ZipFindClose(record);
        // For example, 3 extracted out of 5 entries counts as a failure, the user is warned and
        // false is returned; 5 out of 5 returns true.
        if (extracted >= 0 && extracted < entries)
            extracted = kUnzipSeriousError;
    });
    if (extracted < 0)
        boxes_.Warn(tr_("The archive could not be extracted:") + " " + Q(fileName));
    return extracted >= 0;
}

bool HasSetupProgram(const std::string& zipName)
{
    const std::string setup = FindSetupProgram(zipName);
    // The "NOTAZIPFILE" marker has to be excluded along with the empty result, or a file that is
    // not a ZIP archive would count as having an installer.
    return !setup.empty() && setup != "NOTAZIPFILE";
}

std::string TArchiveActions::Install(const std::string& fileName)
{
    const std::string setup = FindSetupProgram(fileName);
    // Both "no installer" and "not a ZIP" end in the same message and an empty result.
    if (setup.empty() || setup == "NOTAZIPFILE") {
        boxes_.Inform(tr_("Setup.exe or Install.exe not found"));
        return {};
    }
    return ExtractAllAndRun(fileName, setup);
}

std::string TArchiveActions::ExtractAllAndRun(const std::string& fileName, const std::string& setupName)
{
    std::string started;
    Contain("procedure ExtractAllAndRun(FileName, SetupName: string)", [&] {
        // Every installation gets its own new folder, so files from an earlier one are never
        // reused.
        const std::string folder = NewPrivateFolder("kalvo-install");
        if (folder.empty()) {
            boxes_.Warn(tr_("The archive could not be extracted:") + " " + Q(fileName));
            return;
        }
        // ExtractAllFromZipFile has already warned on failure, so this only returns.
        if (!ExtractAllFromZipFile(fileName, folder))
            return;
        // A .sh installer is run with sh inside the folder; any other installer's full path goes
        // to Callbrowser.
        const bool run =
            IsShellScript(setupName) ? StartInFolder("sh", {setupName}, folder) : Callbrowser(folder + "/" + setupName);
        if (run)
            started = folder;
        else
            boxes_.Warn(tr_("The installer could not be started:") + " " + Q(folder + "/" + setupName));
    });
    return started;
}

}  // namespace kalvo
