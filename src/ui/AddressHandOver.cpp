#include "ui/AddressHandOver.h"

#include "core/Url.h"
#include "manager/LocalDownloadInfo.h"

namespace kalvo {

std::unique_ptr<TLocalDownloadInfo> RecordForAddress(const std::string& text)
{
    auto url = std::make_unique<TUrl>(text);
    if (url->Protocol != "http" && url->Protocol != "ftp")
        return nullptr;
    return std::make_unique<TLocalDownloadInfo>(std::move(url), "");
}

}  // namespace kalvo
