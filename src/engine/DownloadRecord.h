// The part of a download record that the download engine reads and updates.
// The download manager's record (with its record file, category and retry
// timer) derives from it, so the engine never depends on the manager.
#pragma once

#include "core/Url.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kalvo {

class TDownloadRecord {
public:
    TDownloadRecord() = default;
    TDownloadRecord(const TDownloadRecord&) = delete;
    TDownloadRecord& operator=(const TDownloadRecord&) = delete;
    virtual ~TDownloadRecord() = default;

    std::unique_ptr<TUrl> Url;
    std::string LocalFileName;  // the final file; empty while not chosen
    std::string TempFileName;   // stem of the part files and the record file
    uint8_t ImageIndex = 0;
    int64_t FileSize = 0;     // 0: not yet known; -1: the server gave no size
    int32_t NumOfParts = -1;  // -1: never split
    // The checksum the final file must have ("sha256=HEX" or "sha1=HEX",
    // engine/FileChecksum.h); empty: not checked.
    std::string Checksum;
    // Addresses of the same file on other servers, used beside the mirror list.
    std::vector<std::string> Mirrors;
    // Per server (ServerKey, engine/ServerStats.h), the validator (ETag or
    // Last-Modified) of the file when the download first got bytes from it.
    std::map<std::string, std::string> Validators;
    // The page the address was found on, sent as the Referer of the HTTP
    // requests (some servers refuse a download without one); empty: none.
    std::string Referrer;
    // The final name was not chosen by the user: a name the server gives
    // (Content-Disposition) replaces it at the first reply. Not stored.
    bool NameFromServer = false;

    const std::string& Status() const { return status_; }
    virtual void SetStatus(const std::string& value) { status_ = value; }
    // Writes the record where it is kept; false when it could not be written.
    virtual bool SaveToFile() { return true; }

protected:
    std::string status_;
};

}  // namespace kalvo
