/*
 * Turns an address typed into the Add URL dialog into a new download record, or into nothing when
 * the program cannot fetch it.
 */
#include "ui/AddressHandOver.h"

#include "core/Url.h"
#include "manager/LocalDownloadInfo.h"

namespace kalvo {

std::unique_ptr<TLocalDownloadInfo> RecordForAddress(const std::string& text)
{
    auto url = std::make_unique<TUrl>(text);
    // The protocol must be exactly http, https or ftp, and the host must not be empty; anything
    // else returns null.
    const bool fetched = url->Protocol == "http" || url->Protocol == "https" || url->Protocol == "ftp";
    if (!fetched || url->Host.empty())
        return nullptr;
    return std::make_unique<TLocalDownloadInfo>(std::move(url), "");
}

}  // namespace kalvo
