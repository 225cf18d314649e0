// What a part downloader needs from outside to reach its server: proxies,
// the passive FTP mode, the agent name and where credentials are kept. The
// owner hands it in before
// every request, so protocol code never reads the settings store; a new
// need (a CA file, certificate checking) is one more field here and one
// more line in ReadPartSettings.
#pragma once

#include "core/Constants.h"
#include "engine/SiteManager.h"

#include <string>

namespace kalvo {

struct TProxySettings {
    bool Use = false;
    std::string Host;
    std::string Port;      // empty: the client's default
    std::string User;      // HTTP only
    std::string Password;  // HTTP only
};

struct TPartSettings {
    TProxySettings HttpProxy;
    TProxySettings FtpProxy;
    bool PassiveMode = true;  // FTP; a proxy is always reached passively
    std::string CaFile;       // https: extra trusted CA certificates (PEM)
    bool VerifyCertificates = true;
    std::string Agent = std::string(ProductName);
    // Remembers the credentials of an address and realm and gives them to
    // later requests; the program's own unless the owner hands in another.
    TSiteManager* Sites = &SiteManager();
};

// The part settings as the settings store holds them now.
TPartSettings ReadPartSettings();

}  // namespace kalvo
