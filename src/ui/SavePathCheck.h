// The checks of a path chosen for a download's file, shared by the save
// dialog and the properties window: stop at the first problem and tell it;
// never change an existing file.
#pragma once

#include <QString>

#include <functional>
#include <string>

namespace kalvo {

class TMessageBoxes;

struct TSavePathCheck {
    TMessageBoxes& Boxes;
    std::function<QString(const char*)> Translate;
    // True when another unfinished download writes this file.
    std::function<bool(const std::string&)> InUse;

    // Asks before an existing file would be replaced, refuses a name in use,
    // an incomplete or relative path and a file that cannot be written, and
    // offers to create a missing folder. True when the path may be used.
    bool Accepts(const QString& path) const;
};

}  // namespace kalvo
