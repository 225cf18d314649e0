// An address handed to the program (command line, a second start, a dropped
// link) becomes a new download only for the protocols "http" and "ftp".
#pragma once

#include <memory>
#include <string>

namespace kalvo {

class TLocalDownloadInfo;

// A new record for `text`, or none when its protocol is neither http nor ftp.
std::unique_ptr<TLocalDownloadInfo> RecordForAddress(const std::string& text);

}  // namespace kalvo
