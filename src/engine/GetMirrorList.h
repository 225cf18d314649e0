// Looking an address up in the mirror list file "mirrors.lst".
//
// Each line of the file that is not empty and does not begin with "//" is
// "text,text,group,prefix": servers whose lines carry the same group text
// publish the same files below their prefixes. An address that contains a
// listed prefix has a mirror on every server of that prefix's group.
#pragma once

#include "engine/FileMirror.h"

#include <memory>
#include <string>
#include <vector>

namespace kalvo {

struct TMirrorServer {
    std::string Text1;
    std::string Text2;
    std::string UrlPrefix;
};

struct TMirrorGroupList {
    std::string GroupNumber;
    std::vector<std::unique_ptr<TMirrorServer>> Servers;  // in file order
};

// The groups of one lookup, in order of first appearance, and what matched.
struct TMirrorGroupLists {
    std::vector<std::unique_ptr<TMirrorGroupList>> Groups;
    std::string Suffix;
    std::string MatchedGroup;

    // Appends the server to the first group with that number, creating the
    // group at the end when there is none.
    void AddMirrorServer(std::unique_ptr<TMirrorServer> server, const std::string& groupNumber);
};

// The mirrors of `url` found in the program's "mirrors.lst", in file order of
// the matched group; empty when nothing matches or the file cannot be read.
TOwnedMirrorList GetMirrors(const std::string& url);
// The same lookup in the given mirror list file.
TOwnedMirrorList GetMirrors(const std::string& url, const std::string& listFile);

}  // namespace kalvo
