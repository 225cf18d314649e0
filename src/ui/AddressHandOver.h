// An address handed to the program (command line, the Add URL dialog, a
// second start, a dropped link) becomes a new download only for the
// protocols the program fetches: http, https and ftp, with a host.
#pragma once

#include <memory>
#include <string>

namespace kalvo {

class TLocalDownloadInfo;

// A new record for `text`, or none when it is no http, https or ftp address
// with a host.
std::unique_ptr<TLocalDownloadInfo> RecordForAddress(const std::string& text);

}  // namespace kalvo
