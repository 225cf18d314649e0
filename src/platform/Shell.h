// Handing addresses and command lines over to the desktop.
#pragma once

#include <string>

namespace kalvo {

// Asks the desktop to open an address or a document with the user's chosen
// program (xdg-open). Returns whether the opener could be started.
bool Callbrowser(const std::string& urlOrDocument);

// Starts a command line (program and arguments, split by shell quoting rules)
// as a new, independent process. Returns whether it could be started.
bool RunFile(const std::string& commandLine);

}  // namespace kalvo
