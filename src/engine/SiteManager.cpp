/*
 * Keeps one entry per host and realm that asked for credentials, each with a queue of slots
 * waiting for an answer. AddWaitingSlot queues a slot and creates the entry on first need,
 * SetCredentials fills in the credentials, and NextWaitingSlot hands the queued slots out oldest
 * first. Every lookup goes through FindAuthInfo, whose fallback to a host's first entry means the
 * getters and SetCredentials may act on an entry of another realm.
 */
#include "engine/SiteManager.h"

#include "core/ReportError.h"

namespace kalvo {

TAuthInfo* TSiteManager::FindAuthInfo(const std::string& host, const std::string& realm) const
{
    TAuthInfo* result = nullptr;
    Contain("function TSiteManager.FindAuthInfo(Host, Realm: string): TAuthInfo", [&] {
        for (const auto& info : authInfos_) {
            if (info->Url.Host != host)
                continue;
            // A realm match replaces any earlier pick, so among same-realm entries the last wins;
            // without one the host's first entry is kept. Example: entries (h,A) and (h,B), lookup
            // (h,C) gives (h,A).
            if (info->Realm == realm || result == nullptr)
                result = info.get();
        }
    });
    return result;
}

bool TSiteManager::AddWaitingSlot(const TUrl& address, const std::string& realm, TPartDownloadSlot* slot)
{
    bool result = false;
    Contain("function TSiteManager.AddWaitingSlot(Url: TUrl; Realm: string; Slot: TPartDownloadSlot): boolean", [&] {
        TAuthInfo* info = FindAuthInfo(address.Host, realm);
        // The fallback entry of another realm is refused here, so each realm gets its own entry
        // and queue.
        if (info != nullptr && info->Realm != realm)
            info = nullptr;
        if (info != nullptr) {
            // True only for the first slot queued on an entry that already existed; creating the
            // entry returns false.
            result = info->WaitingSlots.empty();
        } else {
            authInfos_.push_back(std::make_unique<TAuthInfo>(address.Url, realm));
            info = authInfos_.back().get();
        }
        info->WaitingSlots.push_back(slot);
    });
    return result;
}

TPartDownloadSlot* TSiteManager::NextWaitingSlot(const TUrl& address, const std::string& realm)
{
    TAuthInfo* info = FindAuthInfo(address.Host, realm);
    if (info == nullptr || info->WaitingSlots.empty())
        return nullptr;
    TPartDownloadSlot* slot = info->WaitingSlots.front();
    info->WaitingSlots.pop_front();
    return slot;
}

void TSiteManager::RemoveWaitingSlot(const TPartDownloadSlot* slot)
{
    for (const auto& info : authInfos_)
        std::erase(info->WaitingSlots, slot);
}

void TSiteManager::SetCredentials(const TUrl& address, const std::string& realm, const std::string& user,
                                  const std::string& password)
{
    if (TAuthInfo* info = FindAuthInfo(address.Host, realm)) {
        info->Url.User = user;
        info->Url.Password = password;
    }
}

std::string TSiteManager::GetUser(const TUrl& address, const std::string& realm) const
{
    const TAuthInfo* info = FindAuthInfo(address.Host, realm);
    return info ? info->Url.User : std::string();
}

std::string TSiteManager::GetPassword(const TUrl& address, const std::string& realm) const
{
    const TAuthInfo* info = FindAuthInfo(address.Host, realm);
    return info ? info->Url.Password : std::string();
}

TSiteManager& SiteManager()
{
    static TSiteManager instance;
    return instance;
}

}  // namespace kalvo
