/*
 * Builds a TPartSettings from the settings store. Each field is read once through ReadSetting, so
 * the returned value is a snapshot that later changes to the store do not reach.
 */
#include "engine/PartSettings.h"

#include "platform/Settings.h"

namespace kalvo {

TPartSettings ReadPartSettings()
{
    TPartSettings settings;
    settings.HttpProxy = {ReadSetting(setting::UseHTTPProxy), ReadSetting(setting::HTTPProxyAddress),
                          ReadSetting(setting::HTTPProxyPort), ReadSetting(setting::HTTPProxyUser),
                          ReadSetting(setting::HTTPProxyPass)};
    // The FTP proxy takes no user or password from the store; those two fields stay empty.
    settings.FtpProxy = {ReadSetting(setting::UseFTPProxy),
                         ReadSetting(setting::FTPProxyAddress),
                         ReadSetting(setting::FTPProxyPort),
                         {},
                         {}};
    settings.PassiveMode = ReadSetting(setting::PassiveMode);
    settings.CaFile = ReadSetting(setting::CertificateFile);
    // The store keeps the opposite flag, so it is inverted here.
    settings.VerifyCertificates = !ReadSetting(setting::IgnoreCertificateErrors);
    return settings;
}

}  // namespace kalvo
