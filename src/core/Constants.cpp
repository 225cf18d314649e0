/*
 * Holds the translated status and interface texts and maps them back. The English forms sit in
 * fixed orders; InitTranslatedConstants writes their translations into file-local strings, and the
 * public const references, bound to those strings' slots, show the new values without being
 * rebound. StatusIndex finds a translated text's slot, which UntranslateStatus turns into the
 * English form and StatusImageIndex into an image index. Until InitTranslatedConstants runs, every
 * text is empty and no lookup finds a status.
 */
#include "core/Constants.h"

#include "core/ReportError.h"

namespace kalvo {

namespace {

// Storage of the translated texts. Plain arrays so that the public references
// below are bound at compile time, before any other unit's initialisation.
std::string statusTexts[StatusEnglishForms.size()];

// Each enumerator is the slot of one interface text in both texts and textEnglishForms, and
// kTextCount sizes both, so a new text needs an enumerator before kTextCount and its English form
// at the same position.
enum TextIndex {
    kYes,
    kNo,
    kUnknown,
    kAll,
    kCategories,
    kStatus,
    kHistory,
    k24Hours,
    k7Days,
    k30Days,
    kToday,
    kThankYou,
    kTellAFriend,
    kCouldntOpen,
    kCouldntRead,
    kCouldntWrite,
    kDiskFull,
    kTextCount
};
constexpr std::string_view textEnglishForms[kTextCount] = {
    "Yes",
    "No",
    "Unknown",
    "All",
    "Categories",
    "Status",
    "History",
    "24 Hours",
    "7 Days",
    "30 Days",
    "Today",
    "Thank you for using",
    "a free download manager that's really good! You can find it at:",
    "Couldn't open",
    "Couldn't read",
    "Couldn't write",
    "Disk full",
};
std::string texts[kTextCount];
std::string aboutComment;
std::string tellAFriendLink;

// One image index per status, in the order of StatusEnglishForms; a status added there without an
// entry here gets 0, which is ImageContacting.
constexpr int statusImageIndexes[StatusEnglishForms.size()] = {
    ImageError,        // Idle
    ImageDownloading,  // Downloading
    ImageDone,         // Done
    ImageDone,         // Combining files
    ImagePaused,       // Paused
    ImagePaused,       // Scheduled
    ImagePaused,       // Queued
    ImageDownloading,  // Contacting host
    ImageDownloading,  // Getting file info
    ImageError,        // Timeout
    ImageError,        // File not found
    ImageError,        // Resume is not supported
    ImageError,        // Filesize mismatch
    ImageError,        // Couldn't connect to host
    ImageError,        // Lost connection to server
    ImageError,        // Couldn't login
};

// Index of a translated status text, or -1.
int StatusIndex(const std::string& status)
{
    // Before InitTranslatedConstants every slot is empty, so an empty text would match slot 0 and
    // count as Idle; it is turned away here.
    if (status.empty())
        return -1;
    // The first equal slot wins: were two statuses translated to the same text, the later one
    // could never be found.
    for (size_t i = 0; i < StatusEnglishForms.size(); ++i)
        if (statusTexts[i] == status)
            return int(i);
    return -1;
}

}  // namespace

// Each reference names a fixed slot, in the order of StatusEnglishForms; InitTranslatedConstants
// assigns into the slot, never rebinds the reference.
const std::string& StatusIdle = statusTexts[0];
const std::string& StatusDownloading = statusTexts[1];
const std::string& StatusDone = statusTexts[2];
const std::string& StatusCombiningFiles = statusTexts[3];
const std::string& StatusPaused = statusTexts[4];
const std::string& StatusScheduled = statusTexts[5];
const std::string& StatusQueued = statusTexts[6];
const std::string& StatusContactingHost = statusTexts[7];
const std::string& StatusGettingFileInfo = statusTexts[8];
const std::string& StatusTimeout = statusTexts[9];
const std::string& StatusFileNotFound = statusTexts[10];
const std::string& StatusResumeNotSupported = statusTexts[11];
const std::string& StatusFilesizeMismatch = statusTexts[12];
const std::string& StatusCouldntConnect = statusTexts[13];
const std::string& StatusLostConnection = statusTexts[14];
const std::string& StatusCouldntLogin = statusTexts[15];

const std::string& TextYes = texts[kYes];
const std::string& TextNo = texts[kNo];
const std::string& TextUnknown = texts[kUnknown];
const std::string& TextAll = texts[kAll];
const std::string& TextCategories = texts[kCategories];
const std::string& TextStatus = texts[kStatus];
const std::string& TextHistory = texts[kHistory];
const std::string& Text24Hours = texts[k24Hours];
const std::string& Text7Days = texts[k7Days];
const std::string& Text30Days = texts[k30Days];
const std::string& TextToday = texts[kToday];
const std::string& TextThankYouForUsing = texts[kThankYou];
const std::string& TextTellAFriendSentence = texts[kTellAFriend];
const std::string& TextCouldntOpen = texts[kCouldntOpen];
const std::string& TextCouldntRead = texts[kCouldntRead];
const std::string& TextCouldntWrite = texts[kCouldntWrite];
const std::string& TextDiskFull = texts[kDiskFull];
const std::string& AboutComment = aboutComment;
const std::string& TellAFriendLink = tellAFriendLink;

void InitTranslatedConstants(const TranslateFunction& translate)
{
    Contain("procedure InitTranslatedConstants", [&] {
        auto lookUp = [&](std::string_view english) {
            const std::string key(english);
            // With no translate function, or one that returns "" (say for "Paused"), the English
            // form "Paused" is kept.
            std::string translated = translate ? translate(key) : key;
            return translated.empty() ? key : translated;
        };
        // Runs again in full on each call, so a second call replaces every text and rebuilds the
        // two composed ones below.
        for (size_t i = 0; i < StatusEnglishForms.size(); ++i)
            statusTexts[i] = lookUp(StatusEnglishForms[i]);
        for (int i = 0; i < kTextCount; ++i)
            texts[i] = lookUp(textEnglishForms[i]);
        aboutComment = texts[kThankYou] + " " + std::string(ProductName) + "!";
        tellAFriendLink = "mailto:?subject=" + std::string(ProductName) + "&body=" + std::string(ProductName) + ", " +
                          texts[kTellAFriend] + " " + std::string(ProductWebSite);
    });
}

std::string UntranslateStatus(const std::string& status)
{
    std::string result;
    Contain("function UntranslateStatus(Status : string): string", [&] {
        // A text that is not one of the sixteen translated statuses leaves the result empty.
        const int index = StatusIndex(status);
        if (index >= 0)
            result = StatusEnglishForms[size_t(index)];
    });
    return result;
}

int StatusImageIndex(const std::string& status)
{
    // Stays ImageError for a text that is no status, such as an English form whose translation
    // differs from it.
    int result = ImageError;
    Contain("function StatusImageIndex(Status : string): integer", [&] {
        const int index = StatusIndex(status);
        if (index >= 0)
            result = statusImageIndexes[index];
    });
    return result;
}

}  // namespace kalvo
