// An address typed into the Add URL dialog becomes a new download only for
// the protocols the program fetches: http, https and ftp, with a host. (The
// ways from outside have their own rules: integration/UrlCapture.h.)
#pragma once

#include <memory>
#include <string>

namespace kalvo {

class TLocalDownloadInfo;

// A new record for `text`, or none when it is no http, https or ftp address
// with a host.
std::unique_ptr<TLocalDownloadInfo> RecordForAddress(const std::string& text);

}  // namespace kalvo
