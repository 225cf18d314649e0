// Handing addresses and command lines over to the desktop.
#pragma once

#include <string>
#include <vector>

namespace kalvo {

// Asks the desktop to open an address or a document with the user's chosen
// program (xdg-open, or the program named by KALVO_OPEN_COMMAND). A document
// is opened, never executed. Returns whether the opener could be started.
bool Callbrowser(const std::string& urlOrDocument);

// Starts a command line (program and arguments, split by shell quoting rules)
// as a new, independent process. Returns whether it could be started.
bool RunFile(const std::string& commandLine);

// Starts `program` with `arguments` in the working folder `folder` as a new,
// independent process. Returns whether it could be started.
bool StartInFolder(const std::string& program, const std::vector<std::string>& arguments, const std::string& folder);

}  // namespace kalvo
