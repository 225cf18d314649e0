// Every settings section and key name, so that none is ever misspelled.
// Each key constant is named exactly like its text: key::SplitParts is
// "SplitParts". Defaults and ranges of the "Options" settings are in
// platform/Settings.h; the shared lists below keep theirs here.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kalvo {

namespace section {
inline constexpr char Options[] = "Options";
inline constexpr char IgnoreLinks[] = "IgnoreLinks";
// The product key itself, which holds `Path` and `DllPath`.
inline constexpr char ProductKey[] = "";
inline constexpr char PositionSuffix[] = " Position";
inline constexpr char FormMainPosition[] = "Form_Main Position";

// The section of a window that remembers its place: its component name,
// shortened from the end while its last four characters hold an underscore
// (so "Form_Download_2" shares the section of "Form_Download"), + " Position".
inline std::string Position(std::string_view componentName)
{
    while (std::string_view(componentName).substr(componentName.size() < 4 ? 0 : componentName.size() - 4).find('_') !=
           std::string_view::npos)
        componentName.remove_suffix(1);
    return std::string(componentName) + PositionSuffix;
}
}  // namespace section

namespace key {

#define KALVO_SETTINGS_KEY(name) inline constexpr char name[] = #name;

// Folders and files
KALVO_SETTINGS_KEY(DefaultDownloadDirectory)
KALVO_SETTINGS_KEY(PartialDownloadsDirectory)
KALVO_SETTINGS_KEY(DateFolders)
KALVO_SETTINGS_KEY(Date1)
KALVO_SETTINGS_KEY(Date2)
KALVO_SETTINGS_KEY(Date3)
KALVO_SETTINGS_KEY(DateDivider1)
KALVO_SETTINGS_KEY(DateDivider2)

// Integration
KALVO_SETTINGS_KEY(Extensions)
KALVO_SETTINGS_KEY(LaunchOnStartup)
KALVO_SETTINGS_KEY(MonitorClipboard)
KALVO_SETTINGS_KEY(EnableBrowserIntegration)
KALVO_SETTINGS_KEY(IntegrateWithInternetExplorer)
KALVO_SETTINGS_KEY(IntegrateWithNetscape)
KALVO_SETTINGS_KEY(IntegrateWithOpera)
KALVO_SETTINGS_KEY(ShowDisabledIcon)

// Download list and main window
KALVO_SETTINGS_KEY(DrawProgressBars)
KALVO_SETTINGS_KEY(GridLines)
KALVO_SETTINGS_KEY(RemoveSuccessfulDownloadFromList)
KALVO_SETTINGS_KEY(RemoveUnexistingFilesFromList)
KALVO_SETTINGS_KEY(ColorTheme)
KALVO_SETTINGS_KEY(ChoosenCategory)
KALVO_SETTINGS_KEY(CategoriesPanelWidth)
KALVO_SETTINGS_KEY(ShowCategories)
KALVO_SETTINGS_KEY(ButtonsVisible)
KALVO_SETTINGS_KEY(LargeButtons)
KALVO_SETTINGS_KEY(DownloadBasket)
KALVO_SETTINGS_KEY(VDT_Downloads_SortByColumn)
KALVO_SETTINGS_KEY(VDT_Downloads_SortDirectionAscending)

// Dialogs
KALVO_SETTINGS_KEY(ShowSaveDialog)
KALVO_SETTINGS_KEY(ShowDownloadWindow)
KALVO_SETTINGS_KEY(ShowCompletedDialog)
KALVO_SETTINGS_KEY(ShowSystemTrayIcons)
// A desktop notification when a download finishes or fails for good.
KALVO_SETTINGS_KEY(ShowNotifications)

// Scheduler
KALVO_SETTINGS_KEY(UseSchedule)
KALVO_SETTINGS_KEY(StartTime)
KALVO_SETTINGS_KEY(EndTime)
KALVO_SETTINGS_KEY(ScheduledStartTime)
KALVO_SETTINGS_KEY(ScheduledEndTime)
KALVO_SETTINGS_KEY(ScheduledWeekly_Sun)
KALVO_SETTINGS_KEY(ScheduledWeekly_Mon)
KALVO_SETTINGS_KEY(ScheduledWeekly_Tue)
KALVO_SETTINGS_KEY(ScheduledWeekly_Wed)
KALVO_SETTINGS_KEY(ScheduledWeekly_Thu)
KALVO_SETTINGS_KEY(ScheduledWeekly_Fri)
KALVO_SETTINGS_KEY(ScheduledWeekly_Sat)
KALVO_SETTINGS_KEY(ScheduledRecurrence_StartTime)
KALVO_SETTINGS_KEY(ScheduledRecurrence_NoEnd)
KALVO_SETTINGS_KEY(ScheduledRecurrence_EndBy)
KALVO_SETTINGS_KEY(ScheduledRecurrence_EndTime)

// Connection and dial-up
KALVO_SETTINGS_KEY(AlwaysConnect)
KALVO_SETTINGS_KEY(ConnectUsingDialUp)
KALVO_SETTINGS_KEY(ModemConnectionEntry)
KALVO_SETTINGS_KEY(AlwaysDownloadWhenConnected)
KALVO_SETTINGS_KEY(DisconnectAfterDownload)
KALVO_SETTINGS_KEY(ConnectionType)
KALVO_SETTINGS_KEY(ConnectionSpeed)

// Proxies
KALVO_SETTINGS_KEY(UseHTTPProxy)
KALVO_SETTINGS_KEY(HTTPProxyAddress)
KALVO_SETTINGS_KEY(HTTPProxyPort)
KALVO_SETTINGS_KEY(HTTPProxyUser)
KALVO_SETTINGS_KEY(HTTPProxyPass)
KALVO_SETTINGS_KEY(UseFTPProxy)
KALVO_SETTINGS_KEY(FTPProxyAddress)
KALVO_SETTINGS_KEY(FTPProxyPort)
KALVO_SETTINGS_KEY(PassiveMode)

// https: an extra trusted CA file, and certificate checks turned off
KALVO_SETTINGS_KEY(CertificateFile)
KALVO_SETTINGS_KEY(IgnoreCertificateErrors)

// Performance
KALVO_SETTINGS_KEY(MaxSimultaneousDownloads)
KALVO_SETTINGS_KEY(SplitParts)
KALVO_SETTINGS_KEY(SmallestSplitSize)
KALVO_SETTINGS_KEY(MinimumRangeSize)
KALVO_SETTINGS_KEY(RangeTakeOver)
KALVO_SETTINGS_KEY(TimeOutTime)
KALVO_SETTINGS_KEY(MirrorTimeOutTime)
KALVO_SETTINGS_KEY(RetryDelay)
KALVO_SETTINGS_KEY(RetryTimes)
KALVO_SETTINGS_KEY(TryLocalMirrorlist)
KALVO_SETTINGS_KEY(SearchMirrors)

// Anti-virus
KALVO_SETTINGS_KEY(VirusChecking)
KALVO_SETTINGS_KEY(AntivirusExecutablePath)
KALVO_SETTINGS_KEY(AntivirusExecutableParameters)

// General and language
KALVO_SETTINGS_KEY(AutoCloseAfterDownloads)
KALVO_SETTINGS_KEY(MinimizeToTray)
KALVO_SETTINGS_KEY(StartMinimized)
KALVO_SETTINGS_KEY(CheckForUpdates)
KALVO_SETTINGS_KEY(LastCheckedForUpdate)
KALVO_SETTINGS_KEY(AfterDownloadsCompleted)
KALVO_SETTINGS_KEY(CurrentLanguage)
KALVO_SETTINGS_KEY(TranslationFile)

// Window geometry
KALVO_SETTINGS_KEY(ConfigurationFormWidth)
KALVO_SETTINGS_KEY(ConfigurationFormHeight)
KALVO_SETTINGS_KEY(Options_SectionsListWidth)
KALVO_SETTINGS_KEY(Options_SelectedItem)
KALVO_SETTINGS_KEY(PropertiesFormWidth)
KALVO_SETTINGS_KEY(PropertiesFormHeight)
KALVO_SETTINGS_KEY(DownloadCompleteFormWidth)
KALVO_SETTINGS_KEY(DownloadCompleteFormHeight)

// Window position sections
KALVO_SETTINGS_KEY(Top)
KALVO_SETTINGS_KEY(Left)
KALVO_SETTINGS_KEY(Height)
KALVO_SETTINGS_KEY(Width)
KALVO_SETTINGS_KEY(Maximized)
KALVO_SETTINGS_KEY(Minimized)

// "IgnoreLinks": `count`, then the values "1" ... count.
KALVO_SETTINGS_KEY(count)

// On the product key
KALVO_SETTINGS_KEY(Path)
KALVO_SETTINGS_KEY(DllPath)

#undef KALVO_SETTINGS_KEY

// The download list's columns: VDT_Downloads_ColWidth_<column>,
// VDT_Downloads_ColPos_<column>, VDT_Downloads_ColVisible_<column>.
inline constexpr char ColWidthPrefix[] = "VDT_Downloads_ColWidth_";
inline constexpr char ColPosPrefix[] = "VDT_Downloads_ColPos_";
inline constexpr char ColVisiblePrefix[] = "VDT_Downloads_ColVisible_";

struct ListColumn {
    const char* name;
    int width;
    int position;
    bool visible;
};
// The nine columns with their default width, position and visibility.
inline constexpr std::array<ListColumn, 9> kListColumns{{
    {"FileName", 100, 0, true},
    {"Status", 60, 1, true},
    {"Completed", 65, 2, true},
    {"Total", 60, 3, true},
    {"TimeLeft", 60, 4, true},
    {"kbps", 50, 5, true},
    {"TimeAdded", 105, 7, false},
    {"SavePath", 80, 6, true},
    {"Description", 70, 8, false},
}};

inline std::string ColWidth(std::string_view column)
{
    return ColWidthPrefix + std::string(column);
}
inline std::string ColPos(std::string_view column)
{
    return ColPosPrefix + std::string(column);
}
inline std::string ColVisible(std::string_view column)
{
    return ColVisiblePrefix + std::string(column);
}

// Colour keys: <theme prefix><suffix>, e.g. "Kalvo_Color_Background".
// ColorTheme 0 selects Standard, 1 Kalvo, any other value Custom.
inline constexpr std::array<const char*, 3> kColorThemePrefixes{"Standard_Color_", "Kalvo_Color_", "Custom_Color_"};
inline constexpr std::array<const char*, 6> kColorSuffixes{"Background", "Downloading", "Paused",
                                                           "Done",       "Error",       "Other"};
// Defaults per suffix, in the order of kColorSuffixes; Custom has the
// Standard defaults.
inline constexpr std::array<int32_t, 6> kStandardColorDefaults{int32_t(0x80000005u), 0x00FF0000, 0x00008080,
                                                               0x00008000,           0x000000FF, 0};
inline constexpr std::array<int32_t, 6> kKalvoColorDefaults{0x00F0FBFF, 0x00800000, int32_t(0x80000011u),
                                                            0x00008000, 0x00000080, 0};

inline const char* ColorThemePrefix(int colorTheme)
{
    return kColorThemePrefixes[colorTheme == 0 ? 0 : colorTheme == 1 ? 1 : 2];
}
inline std::string ColorKey(int colorTheme, std::string_view suffix)
{
    return ColorThemePrefix(colorTheme) + std::string(suffix);
}

// ScheduledWeekly_<day>, Sunday first.
inline constexpr std::array<const char*, 7> kScheduledWeekly{
    ScheduledWeekly_Sun, ScheduledWeekly_Mon, ScheduledWeekly_Tue, ScheduledWeekly_Wed,
    ScheduledWeekly_Thu, ScheduledWeekly_Fri, ScheduledWeekly_Sat};

}  // namespace key

// The built-in list of file masks the program takes over, written to
// `Extensions` at start when the stored value is empty or absent.
inline constexpr char kDefaultExtensions[] =
    "exe arj rar lzh z gz gzip zip tar bin mp3 avi mpg mpeg qt plj asf mov wma wmv "
    "r0* r1* a0* a1* tif tiff ogg";

}  // namespace kalvo
