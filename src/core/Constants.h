// The words in which the program reports the state of a download, and the
// interface texts several windows share.
//
// Each text has a fixed English form, which is also its key in the translation
// files and what record files store. InitTranslatedConstants looks every
// English form up once at start-up; from then on the program compares,
// displays and assigns only the translated texts below. Before that call the
// translated texts are empty.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kalvo {

inline constexpr std::string_view ProductName = "Kalvo Downloader";
// The product web site (a placeholder domain until the project has its own).
inline constexpr std::string_view ProductWebSite = "https://kalvo-downloader.example.org/";
// Contact page; also serves the bug-report and suggestion menu entries.
inline constexpr std::string_view ContactLink = "https://kalvo-downloader.example.org/contact";

// The sixteen status texts, English forms, in a fixed order.
inline constexpr std::array<std::string_view, 16> StatusEnglishForms = {
    "Idle",
    "Downloading",
    "Done",
    "Combining files",
    "Paused",
    "Scheduled",
    "Queued",
    "Contacting host",
    "Getting file info",
    "Timeout",
    "File not found",
    "Resume is not supported",
    "Filesize mismatch",
    "Couldn't connect to host",
    "Lost connection to server",
    "Couldn't login",
};

// Translated status texts (read-only; filled by InitTranslatedConstants).
extern const std::string& StatusIdle;
extern const std::string& StatusDownloading;
extern const std::string& StatusDone;
extern const std::string& StatusCombiningFiles;
extern const std::string& StatusPaused;
extern const std::string& StatusScheduled;
extern const std::string& StatusQueued;
extern const std::string& StatusContactingHost;
extern const std::string& StatusGettingFileInfo;
extern const std::string& StatusTimeout;
extern const std::string& StatusFileNotFound;
extern const std::string& StatusResumeNotSupported;
extern const std::string& StatusFilesizeMismatch;
extern const std::string& StatusCouldntConnect;
extern const std::string& StatusLostConnection;
extern const std::string& StatusCouldntLogin;

// Translated interface texts.
extern const std::string& TextYes;
extern const std::string& TextNo;
extern const std::string& TextUnknown;
extern const std::string& TextAll;
extern const std::string& TextCategories;
extern const std::string& TextStatus;
extern const std::string& TextHistory;
extern const std::string& Text24Hours;
extern const std::string& Text7Days;
extern const std::string& Text30Days;
extern const std::string& TextToday;
extern const std::string& TextThankYouForUsing;
// "a free download manager that's really good! You can find it at:"
extern const std::string& TextTellAFriendSentence;
// File failures reported to the user, each followed by " " and the file's name.
extern const std::string& TextCouldntOpen;
extern const std::string& TextCouldntRead;
extern const std::string& TextCouldntWrite;
extern const std::string& TextDiskFull;
// The about-box comment: "Thank you for using" + " Kalvo Downloader!".
extern const std::string& AboutComment;
// "mailto:?subject=Kalvo Downloader&body=Kalvo Downloader, " + the sentence + " " + web site.
extern const std::string& TellAFriendLink;

// Maps an English text to the user's language.
using TranslateFunction = std::function<std::string(const std::string&)>;

// Fills every translated constant above through `translate` (the identity when
// none is given). A translation that comes back empty keeps the English form,
// so no status is ever the empty text.
void InitTranslatedConstants(const TranslateFunction& translate = {});

// The English form of one of the sixteen translated status texts; empty for
// any other text.
std::string UntranslateStatus(const std::string& status);

// Image indexes of a download record: they select its icon and list colour.
inline constexpr int ImageContacting = 0;
inline constexpr int ImageDownloading = 6;
inline constexpr int ImageDone = 8;
inline constexpr int ImageError = 10;
inline constexpr int ImagePaused = 12;
inline constexpr int ImageScheduled = 13;
inline constexpr int ImageQueued = 14;

// The image index a record gets for a (translated) status text when it is
// read from disk; a text that is not a status gives the error index.
int StatusImageIndex(const std::string& status);

// Colours are 32-bit values: 0x00BBGGRR for an RGB colour, or 0x800000NN for
// the system colour with index NN.
using Color = uint32_t;

}  // namespace kalvo
