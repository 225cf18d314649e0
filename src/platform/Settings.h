// Every setting of section "Options" that the program reads, with its default
// and, for numbers, its range: the one place these are written. Readers go
// through ReadSetting; the options dialog takes defaults and ranges from the
// same table. A stored number outside its range reads as the nearest end.
#pragma once

#include "platform/Locations.h"
#include "platform/Registry.h"
#include "platform/SettingsKeys.h"

#include <array>
#include <cstdint>
#include <limits>
#include <string>

namespace kalvo {

struct TBoolSetting {
    const char* Key;
    bool Default;
    bool (*DefaultOf)() = nullptr;  // a default that depends on the machine, instead of Default
    bool DefaultValue() const { return DefaultOf ? DefaultOf() : Default; }
};

struct TIntSetting {
    const char* Key;
    int32_t Default;
    int32_t Min = std::numeric_limits<int32_t>::min();
    int32_t Max = std::numeric_limits<int32_t>::max();
};

struct TStringSetting {
    const char* Key;
    const char* Default;
    std::string (*DefaultOf)() = nullptr;  // a default that depends on the machine, instead of Default
    std::string DefaultValue() const { return DefaultOf ? DefaultOf() : Default; }
};

// The value stored in section "Options" (or an override), else the default;
// numbers are clamped to their range.
bool ReadSetting(const TBoolSetting& setting);
int32_t ReadSetting(const TIntSetting& setting);
std::string ReadSetting(const TStringSetting& setting);

namespace setting {

// Folders and files
inline constexpr TStringSetting DefaultDownloadDirectory{key::DefaultDownloadDirectory, "", DefaultDownloadFolder};
inline constexpr TStringSetting PartialDownloadsDirectory{key::PartialDownloadsDirectory, "",
                                                          DefaultPartialDownloadsFolder};
inline constexpr TBoolSetting DateFolders{key::DateFolders, false};
inline constexpr TStringSetting Date1{key::Date1, "Month"};
inline constexpr TStringSetting Date2{key::Date2, "Day"};
inline constexpr TStringSetting Date3{key::Date3, "Year"};
inline constexpr TStringSetting DateDivider1{key::DateDivider1, "-"};
inline constexpr TStringSetting DateDivider2{key::DateDivider2, "-"};

// Integration
inline constexpr TStringSetting Extensions{key::Extensions, ""};
// Read with this one default everywhere.
inline constexpr TBoolSetting MonitorClipboard{key::MonitorClipboard, true};

// Browser integration: the master switch and the three browser families
// (Chromium family, Firefox, Opera).
inline constexpr TBoolSetting EnableBrowserIntegration{key::EnableBrowserIntegration, true};
inline constexpr TBoolSetting IntegrateWithInternetExplorer{key::IntegrateWithInternetExplorer, true};
inline constexpr TBoolSetting IntegrateWithNetscape{key::IntegrateWithNetscape, true};
inline constexpr TBoolSetting IntegrateWithOpera{key::IntegrateWithOpera, true};

// Download list
inline constexpr TBoolSetting RemoveSuccessfulDownloadFromList{key::RemoveSuccessfulDownloadFromList, false};
inline constexpr TBoolSetting RemoveUnexistingFilesFromList{key::RemoveUnexistingFilesFromList, true};
// 0 Standard, 1 Kalvo, any other value Custom.
inline constexpr TIntSetting ColorTheme{key::ColorTheme, 0};
inline constexpr TBoolSetting DrawProgressBars{key::DrawProgressBars, true};
inline constexpr TBoolSetting GridLines{key::GridLines, false};

// Main window
inline constexpr TIntSetting ChoosenCategory{key::ChoosenCategory, 0, 0};
inline constexpr TIntSetting CategoriesPanelWidth{key::CategoriesPanelWidth, 115, 0};
inline constexpr TBoolSetting ShowCategories{key::ShowCategories, true};
inline constexpr TBoolSetting ButtonsVisible{key::ButtonsVisible, true};
inline constexpr TBoolSetting LargeButtons{key::LargeButtons, true};
inline constexpr TBoolSetting DownloadBasket{key::DownloadBasket, false};
inline constexpr TBoolSetting ShowSystemTrayIcons{key::ShowSystemTrayIcons, false};
inline constexpr TBoolSetting ShowNotifications{key::ShowNotifications, true};
inline constexpr TBoolSetting StartMinimized{key::StartMinimized, false};
inline constexpr TBoolSetting MinimizeToTray{key::MinimizeToTray, false};

// Dialogs
inline constexpr TBoolSetting ShowSaveDialog{key::ShowSaveDialog, true};
inline constexpr TBoolSetting ShowDownloadWindow{key::ShowDownloadWindow, true};
inline constexpr TBoolSetting ShowCompletedDialog{key::ShowCompletedDialog, true};

// Scheduler (its date-times default to the moment they are read)
inline constexpr TBoolSetting UseSchedule{key::UseSchedule, false};
inline constexpr TBoolSetting ScheduledRecurrence_NoEnd{key::ScheduledRecurrence_NoEnd, true};
inline constexpr std::array<TBoolSetting, 7> ScheduledWeekly{{
    {key::ScheduledWeekly_Sun, false},
    {key::ScheduledWeekly_Mon, false},
    {key::ScheduledWeekly_Tue, false},
    {key::ScheduledWeekly_Wed, false},
    {key::ScheduledWeekly_Thu, false},
    {key::ScheduledWeekly_Fri, false},
    {key::ScheduledWeekly_Sat, false},
}};

// Dial-up
inline constexpr TBoolSetting ConnectUsingDialUp{key::ConnectUsingDialUp, false};
inline constexpr TBoolSetting DisconnectAfterDownload{key::DisconnectAfterDownload, false};

// Proxies: used by default when the environment names one
inline constexpr TBoolSetting UseHTTPProxy{key::UseHTTPProxy, false, UseProxySettings};
inline constexpr TStringSetting HTTPProxyAddress{key::HTTPProxyAddress, ""};
inline constexpr TStringSetting HTTPProxyPort{key::HTTPProxyPort, ""};
inline constexpr TStringSetting HTTPProxyUser{key::HTTPProxyUser, ""};
inline constexpr TStringSetting HTTPProxyPass{key::HTTPProxyPass, ""};
inline constexpr TBoolSetting UseFTPProxy{key::UseFTPProxy, false, UseProxySettings};
inline constexpr TStringSetting FTPProxyAddress{key::FTPProxyAddress, ""};
inline constexpr TStringSetting FTPProxyPort{key::FTPProxyPort, ""};
// Passive FTP data connections work behind NAT and firewalls; active mode stays selectable.
inline constexpr TBoolSetting PassiveMode{key::PassiveMode, true};

// https: an extra trusted CA file (PEM), and certificate checks turned off
inline constexpr TStringSetting CertificateFile{key::CertificateFile, ""};
inline constexpr TBoolSetting IgnoreCertificateErrors{key::IgnoreCertificateErrors, false};

// Performance
inline constexpr TIntSetting MaxSimultaneousDownloads{key::MaxSimultaneousDownloads, 3, 1, 64};
inline constexpr TIntSetting SplitParts{key::SplitParts, 4, 1, 64};
inline constexpr TIntSetting SmallestSplitSize{key::SmallestSplitSize, 100, 1, 1 << 20};  // KiB
inline constexpr TIntSetting MinimumRangeSize{key::MinimumRangeSize, 1048576, 16384};     // bytes
// A connection that finished takes over half of the slowest running range, and
// a far slower connection moves off its mirror; off: ranges are never split.
inline constexpr TBoolSetting RangeTakeOver{key::RangeTakeOver, true};
inline constexpr TIntSetting TimeOutTime{key::TimeOutTime, 30000, 100, 86400000};              // milliseconds
inline constexpr TIntSetting MirrorTimeOutTime{key::MirrorTimeOutTime, 10000, 100, 86400000};  // milliseconds
inline constexpr TIntSetting RetryDelay{key::RetryDelay, 30, 0, 86400};                        // seconds
inline constexpr TIntSetting RetryTimes{key::RetryTimes, 10, 0, 1000000};
inline constexpr TBoolSetting TryLocalMirrorlist{key::TryLocalMirrorlist, true};
inline constexpr TBoolSetting SearchMirrors{key::SearchMirrors, true};

// Anti-virus
inline constexpr TBoolSetting VirusChecking{key::VirusChecking, false};
inline constexpr TStringSetting AntivirusExecutablePath{key::AntivirusExecutablePath, ""};
inline constexpr TStringSetting AntivirusExecutableParameters{key::AntivirusExecutableParameters, ""};

// General and language
inline constexpr TBoolSetting AutoCloseAfterDownloads{key::AutoCloseAfterDownloads, false};
inline constexpr TStringSetting CurrentLanguage{key::CurrentLanguage, "English <default>"};
inline constexpr TStringSetting TranslationFile{key::TranslationFile, ""};

// Shown and stored by the options dialog; read where they act.
inline constexpr TBoolSetting LaunchOnStartup{key::LaunchOnStartup, false};
inline constexpr TBoolSetting ShowDisabledIcon{key::ShowDisabledIcon, true};
inline constexpr TBoolSetting CheckForUpdates{key::CheckForUpdates, true};
inline constexpr TBoolSetting AlwaysConnect{key::AlwaysConnect, true};
inline constexpr TBoolSetting AlwaysDownloadWhenConnected{key::AlwaysDownloadWhenConnected, true};
inline constexpr TStringSetting ModemConnectionEntry{key::ModemConnectionEntry, ""};
inline constexpr TStringSetting ConnectionType{key::ConnectionType, "56.6k"};
inline constexpr TIntSetting ConnectionSpeed{key::ConnectionSpeed, 0, 0};
inline constexpr TBoolSetting ScheduledRecurrence_EndBy{key::ScheduledRecurrence_EndBy, false};

// The whole table, for the options dialog and the tests.
inline constexpr std::array kBoolSettings{
    &DateFolders,
    &MonitorClipboard,
    &EnableBrowserIntegration,
    &IntegrateWithInternetExplorer,
    &IntegrateWithNetscape,
    &IntegrateWithOpera,
    &RemoveSuccessfulDownloadFromList,
    &RemoveUnexistingFilesFromList,
    &DrawProgressBars,
    &GridLines,
    &ShowCategories,
    &ButtonsVisible,
    &LargeButtons,
    &DownloadBasket,
    &ShowSystemTrayIcons,
    &ShowNotifications,
    &StartMinimized,
    &MinimizeToTray,
    &ShowSaveDialog,
    &ShowDownloadWindow,
    &ShowCompletedDialog,
    &UseSchedule,
    &ScheduledRecurrence_NoEnd,
    &ScheduledWeekly[0],
    &ScheduledWeekly[1],
    &ScheduledWeekly[2],
    &ScheduledWeekly[3],
    &ScheduledWeekly[4],
    &ScheduledWeekly[5],
    &ScheduledWeekly[6],
    &ConnectUsingDialUp,
    &DisconnectAfterDownload,
    &UseHTTPProxy,
    &UseFTPProxy,
    &PassiveMode,
    &IgnoreCertificateErrors,
    &TryLocalMirrorlist,
    &SearchMirrors,
    &RangeTakeOver,
    &VirusChecking,
    &AutoCloseAfterDownloads,
};
inline constexpr std::array kIntSettings{
    &ColorTheme,        &ChoosenCategory,   &CategoriesPanelWidth, &MaxSimultaneousDownloads,
    &SplitParts,        &SmallestSplitSize, &MinimumRangeSize,     &TimeOutTime,
    &MirrorTimeOutTime, &RetryDelay,        &RetryTimes,
};
inline constexpr std::array kStringSettings{
    &DefaultDownloadDirectory,
    &PartialDownloadsDirectory,
    &Date1,
    &Date2,
    &Date3,
    &DateDivider1,
    &DateDivider2,
    &Extensions,
    &HTTPProxyAddress,
    &HTTPProxyPort,
    &HTTPProxyUser,
    &HTTPProxyPass,
    &FTPProxyAddress,
    &FTPProxyPort,
    &CertificateFile,
    &AntivirusExecutablePath,
    &AntivirusExecutableParameters,
    &CurrentLanguage,
    &TranslationFile,
};

}  // namespace setting

}  // namespace kalvo
