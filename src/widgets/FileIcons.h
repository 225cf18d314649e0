// File-type icons for the download list: a file name's MIME type (from its
// name alone, the file need not exist) gives a themed icon; each distinct
// icon gets a number once, which the list's rows keep.
#pragma once

#include <QIcon>
#include <QMimeDatabase>

#include <map>
#include <string>
#include <vector>

namespace kalvo {

class TFileIcons {
public:
    // The icon number of a file name's type, 1 or more.
    int IndexOf(const std::string& fileName);
    // The icon of a number IndexOf gave; an empty icon for any other.
    QIcon Icon(int index) const;

private:
    QMimeDatabase mimes_;
    std::map<QString, int> indexes_;  // by icon name
    std::vector<QIcon> icons_;        // number n at n - 1
};

}  // namespace kalvo
