// What the complete dialog and the main window's Extract commands do with a
// finished file: open it or its folder with the desktop's handler (a click
// never executes a downloaded file), extract a ZIP archive without replacing
// files the user did not agree to lose, and start the installer found at an
// archive's top level after the user asked for the installation.
#pragma once

#include <QString>

#include <functional>
#include <string>

namespace kalvo {

class TMessageBoxes;

// The installer at the archive's top level: "setup.sh", "install.sh" (run
// with sh in the extraction folder), "setup.exe" or "install.exe" (handed to
// the desktop's handler), the first of them in the archive's order; "" when
// there is none; "NOTAZIPFILE" when the file is no ZIP archive.
std::string FindSetupProgram(const std::string& zipName);
// Whether the file is a ZIP archive that holds an installer.
bool HasSetupProgram(const std::string& zipName);

class TArchiveActions {
public:
    using TTranslate = std::function<QString(const char* text)>;
    TArchiveActions(TMessageBoxes& boxes, TTranslate translate) : boxes_(boxes), tr_(std::move(translate)) {}

    // Opens a document, an address or a folder with the desktop's handler;
    // nothing is ever executed.
    static bool RunFile(const std::string& shellFile);

    // Extracts every entry of the archive into `targetDir` (created with its
    // parents) under the busy cursor. Files already there are replaced only
    // when the user agrees (asked once for all of them). A failure is shown
    // to the user; true when every entry was extracted or kept.
    bool ExtractAllFromZipFile(const std::string& fileName, const std::string& targetDir);
    // Extracts the archive into a new private folder and starts its installer
    // `setupName` there. The folder, or "" when nothing was started (the user
    // was told why).
    std::string ExtractAllAndRun(const std::string& fileName, const std::string& setupName);
    // ExtractAllAndRun with the archive's own installer; tells the user when
    // it holds none. The folder, or "" when nothing was started.
    std::string Install(const std::string& fileName);

private:
    TMessageBoxes& boxes_;
    TTranslate tr_;
};

// A new folder only the user can enter, below the temporary folder; "" when
// none could be made.
std::string NewPrivateFolder(const std::string& prefix);

}  // namespace kalvo
