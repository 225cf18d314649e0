// Credentials per protected site, and the slots waiting for them.
#pragma once

#include "core/Url.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace kalvo {

class TPartDownloadSlot;

// One (host, realm) that asked for credentials.
struct TAuthInfo {
    TAuthInfo(const std::string& url, const std::string& realm) : Url(url), Realm(realm) {}

    TUrl Url;  // Host is the entry's host; User and Password its credentials
    std::string Realm;
    std::deque<TPartDownloadSlot*> WaitingSlots;  // not owned, oldest first
};

// Remembers, in memory for the life of the program, the credentials given per
// host and realm and the slots waiting for them. Hosts and realms compare as
// exact texts; port and protocol play no part.
class TSiteManager {
public:
    // The last entry for `host` with the same realm, else the host's first entry, else null.
    TAuthInfo* FindAuthInfo(const std::string& host, const std::string& realm) const;
    // Registers a slot waiting for credentials, creating the entry for
    // (address host, realm) when there is none. True when an entry existed
    // and no slot was waiting on it yet.
    bool AddWaitingSlot(const TUrl& address, const std::string& realm, TPartDownloadSlot* slot);
    // Removes and returns the oldest slot waiting on the entry found for
    // (address host, realm); null when there is none.
    TPartDownloadSlot* NextWaitingSlot(const TUrl& address, const std::string& realm);
    // Forgets a slot that is going away, wherever it waits, so that no answer
    // reaches it afterwards.
    void RemoveWaitingSlot(const TPartDownloadSlot* slot);
    // Stores credentials in the entry found for (address host, realm), if any.
    void SetCredentials(const TUrl& address, const std::string& realm, const std::string& user,
                        const std::string& password);
    std::string GetUser(const TUrl& address, const std::string& realm) const;
    std::string GetPassword(const TUrl& address, const std::string& realm) const;

    const std::vector<std::unique_ptr<TAuthInfo>>& AuthInfos() const { return authInfos_; }

private:
    std::vector<std::unique_ptr<TAuthInfo>> authInfos_;  // in creation order, never removed
};

// The program's one site manager.
TSiteManager& SiteManager();

}  // namespace kalvo
