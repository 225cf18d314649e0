/*
 * Reads the mirror list file line by line and splits each kept line into three comma-ended fields
 * and a prefix. It groups the servers by their group text and notes the group of the last prefix
 * found in the address, with the rest of the address as suffix. GetMirrors then makes one mirror
 * per server of that group by joining its prefix and the suffix.
 */
#include "engine/GetMirrorList.h"

#include "core/AtomicFile.h"
#include "core/ReportError.h"
#include "platform/Locations.h"

#include <algorithm>

namespace kalvo {

namespace {

// Lines broken by CR LF, LF or a lone CR.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(std::move(line));
            line.clear();
            // CR LF is one break, not two, so no empty line appears between them.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            line += c;
        }
    }
    // Text after the last break is kept; a final break adds no empty line.
    if (!line.empty())
        lines.push_back(std::move(line));
    return lines;
}

bool IsBlankOrControl(char c)
{
    // The byte is compared unsigned, so control characters and space count, while bytes above 127
    // do not.
    return static_cast<unsigned char>(c) <= ' ';
}

bool IsIgnored(const std::string& line)
{
    return line.compare(0, 2, "//") == 0 || std::all_of(line.begin(), line.end(), IsBlankOrControl);
}

// Takes the text up to the next comma and the comma off `rest`; without a
// comma the field is empty and `rest` stays as it is.
std::string TakeField(std::string& rest)
{
    const auto comma = rest.find(',');
    if (comma == std::string::npos)
        return {};
    std::string field = rest.substr(0, comma);
    rest.erase(0, comma + 1);
    return field;
}

}  // namespace

void TMirrorGroupLists::AddMirrorServer(std::unique_ptr<TMirrorServer> server, const std::string& groupNumber)
{
    auto group =
        std::find_if(Groups.begin(), Groups.end(), [&](const auto& g) { return g->GroupNumber == groupNumber; });
    if (group == Groups.end()) {
        Groups.push_back(std::make_unique<TMirrorGroupList>());
        Groups.back()->GroupNumber = groupNumber;
        group = Groups.end() - 1;
    }
    (*group)->Servers.push_back(std::move(server));
}

TOwnedMirrorList GetMirrors(const std::string& url)
{
    TOwnedMirrorList result;
    Contain("function GetMirrors(URL: string): TMirrorList",
            [&] { result = GetMirrors(url, ShippedFile("mirrors.lst")); });
    return result;
}

TOwnedMirrorList GetMirrors(const std::string& url, const std::string& listFile)
{
    TOwnedMirrorList result;
    Contain("function GetMirrors(URL: string): TMirrorList", [&] {
        TMirrorGroupLists groups;
        for (std::string line : SplitLines(ReadWholeFile(listFile))) {
            if (IsIgnored(line))
                continue;
            auto server = std::make_unique<TMirrorServer>();
            server->Text1 = TakeField(line);
            server->Text2 = TakeField(line);
            const std::string groupNumber = TakeField(line);
            server->UrlPrefix = line;
            if (!line.empty() && url.find(line) != std::string::npos) {
                groups.Suffix = url.substr(line.size());
                groups.MatchedGroup = groupNumber;
            }
            groups.AddMirrorServer(std::move(server), groupNumber);
        }
        // No prefix matched, so the result stays empty.
        if (groups.MatchedGroup.empty())
            return;
        // Group numbers are unique in Groups, so only one group passes.
        for (const auto& group : groups.Groups) {
            if (group->GroupNumber != groups.MatchedGroup)
                continue;
            for (const auto& server : group->Servers)
                result.Add(std::make_unique<TFileMirror>(server->UrlPrefix + groups.Suffix));
        }
    });
    return result;
}

}  // namespace kalvo
