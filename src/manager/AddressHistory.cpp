/*
 * Reads and updates the Add URL history file. RememberAddress reads the whole file, appends the
 * address only when no line matches it by SameText, keeps the last nine and rewrites the file
 * atomically with mode 0600.
 */
#include "manager/AddressHistory.h"

#include "core/AtomicFile.h"
#include "core/ReportError.h"
#include "manager/TextCase.h"
#include "platform/Locations.h"

#include <algorithm>
#include <fstream>

namespace kalvo {

std::string AddressHistoryFile()
{
    return ProgramFolder() + "LastURLs";
}

std::vector<std::string> ReadAddressHistory(const std::string& fileName)
{
    std::vector<std::string> addresses;
    std::ifstream file(fileName);
    // A missing file fails the first getline and gives no addresses. Blank lines are skipped, and
    // the CR of a CR LF ending is cut.
    for (std::string line; std::getline(file, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            addresses.push_back(line);
    }
    return addresses;
}

void RememberAddress(const std::string& fileName, const std::string& address)
{
    Contain("procedure TForm_AddURL.SpeedButton_OKClick(Sender: TObject)", [&] {
        if (address.empty())
            return;
        std::vector<std::string> addresses = ReadAddressHistory(fileName);
        if (std::none_of(addresses.begin(), addresses.end(),
                         [&](const std::string& known) { return SameText(known, address); }))
            addresses.push_back(address);
        // A known address keeps its place and does not move to the end. With nine known addresses
        // and one new one, the first is erased.
        if (addresses.size() > kAddressHistoryLength)
            addresses.erase(addresses.begin(), addresses.end() - kAddressHistoryLength);
        std::string content;
        for (const std::string& line : addresses)
            content += line + "\n";
        // Addresses may carry a user and password: readable by the user only.
        WriteFileAtomic(fileName, content, 0600);
    });
}

}  // namespace kalvo
