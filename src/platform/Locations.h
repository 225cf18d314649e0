// Where the program's own files live.
#pragma once

#include <string>

namespace kalvo {

// $KALVO_HOME, else $XDG_DATA_HOME/kalvo-downloader/ (created when missing),
// always with a trailing "/". Writable data lives here.
std::string ProgramFolder();
// Looks a shipped file (e.g. "mirrors.lst", "Translations") up in the program
// folder first, then in the installed share folder, then in the source tree's
// data folder; returns the first that exists, else the program-folder path.
std::string ShippedFile(const std::string& name);

std::string HelpFile();                       // the HTML help page, ShippedFile("help/index.html")
std::string CategoryFile();                   // ProgramFolder + "cat.dat"
std::string DefaultPartialDownloadsFolder();  // ProgramFolder + "Partial Downloads"
std::string TranslationsFolder();             // ShippedFile("Translations"), no trailing "/"
// The user's download folder (normally ~/Downloads), no trailing "/".
std::string DefaultDownloadFolder();
// Full path of the running program file.
std::string ProgramPath();

}  // namespace kalvo
