/*
 * Keeps one download's record in memory and in its INI record file. The constructor loads the file
 * through LoadFromFile, and SaveToFile, SaveUnflushed and SaveLater write it back through Write.
 * SaveLater can park the record in PendingRecordSaves; Write and DeleteDatFile take it out, and
 * the destructor performs a save still waiting. Locks are one byte, chosen by LockByte, of a lock
 * file shared by the folder, while an older per-record lock file is still respected. TLDIList
 * holds borrowed record pointers, and its filters build new borrowed lists through Filter.
 */
#include "manager/LocalDownloadInfo.h"

#include "core/Constants.h"
#include "core/IndependentGeneralFunctions.h"
#include "core/IniFile.h"
#include "core/ReportError.h"
#include "manager/Categories.h"
#include "manager/DateTimeText.h"
#include "manager/GeneralFunctions.h"
#include "manager/PendingRecordSaves.h"
#include "manager/RecordValue.h"
#include "manager/TextCase.h"
#include "platform/Locations.h"
#include "platform/Registry.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <filesystem>
#include <limits>
#include <map>

namespace kalvo {

namespace {

// Every key of a record file lives in this one section.
constexpr char kSection[] = "Options";
// In the partial-downloads folder, beside the records.
constexpr char kSharedLockFile[] = ".downloads.lock";

// Set by SetProgramCategories; while null, loaded records get no category.
TCategoryList* programCategories = nullptr;

// Flushed record saves replace the record by exchange with a scratch file,
// which spares a file creation and a deletion per save. The writer outlives
// every record (a record saves a waiting save when destroyed, maybe after
// the end of main): at exit it only deletes its scratch files.
TExchangeWriter& RecordExchange()
{
    // The lambda runs once, on the first call, so the exit handler is registered once. The writer
    // is never deleted, so records destroyed during static destruction can still use it.
    static TExchangeWriter* const writer = [] {
        auto* created = new TExchangeWriter;
        std::atexit([] { RecordExchange().Close(); });
        return created;
    }();
    return *writer;
}

// The translated status constants in the order of StatusEnglishForms.
const std::string* TranslatedStatus(size_t i)
{
    static const std::string* const translated[] = {
        &StatusIdle,
        &StatusDownloading,
        &StatusDone,
        &StatusCombiningFiles,
        &StatusPaused,
        &StatusScheduled,
        &StatusQueued,
        &StatusContactingHost,
        &StatusGettingFileInfo,
        &StatusTimeout,
        &StatusFileNotFound,
        &StatusResumeNotSupported,
        &StatusFilesizeMismatch,
        &StatusCouldntConnect,
        &StatusLostConnection,
        &StatusCouldntLogin,
    };
    // Keeps the table as long as StatusEnglishForms, so index i names the same status in both.
    static_assert(std::size(translated) == StatusEnglishForms.size());
    return translated[i];
}

template <class... Texts>
bool IsOneOf(const std::string& status, const Texts&... texts)
{
    // Fold expression: true as soon as one of the texts equals the status.
    return ((status == texts) || ...);
}

bool IsActive(const std::string& status)
{
    // The states whose end SetStatus stamps into LastActivity.
    return IsOneOf(status, StatusDownloading, StatusContactingHost, StatusGettingFileInfo);
}

std::string ReadText(const IniFile& ini, const char* key)
{
    // Pairs with WriteText: what EncodeRecordValue stores, DecodeRecordValue reads back.
    return DecodeRecordValue(ini.ReadString(kSection, key, ""));
}

void WriteText(IniFile& ini, const char* key, const std::string& value)
{
    ini.WriteString(kSection, key, EncodeRecordValue(value));
}

// A key of this system's own beyond the nine: written only with a value, so
// that a record without it keeps the nine keys.
void WriteOptionalText(IniFile& ini, const char* key, const std::string& value)
{
    // Deleting the key instead of writing it empty leaves a record without that value identical to
    // one that never had it.
    if (value.empty())
        ini.DeleteKey(kSection, key);
    else
        WriteText(ini, key, value);
}

// One line per server: its key (no blanks), a blank, the validator.
std::string ValidatorsText(const std::map<std::string, std::string>& validators)
{
    std::string text;
    // std::map iterates in key order, so {"b":"y","a":"x"} becomes "a x\nb y".
    for (const auto& [server, validator] : validators)
        text += (text.empty() ? "" : "\n") + server + " " + validator;
    return text;
}

std::map<std::string, std::string> ValidatorsOfText(const std::string& text)
{
    std::map<std::string, std::string> validators;
    for (const QString& line : QString::fromStdString(text).split('\n', Qt::SkipEmptyParts)) {
        const qsizetype blank = line.indexOf(' ');
        // Only the first blank splits, so a validator may hold blanks. A line with no key, no
        // validator or no blank ("srv", " v", "srv ") is dropped. For a repeated server, emplace
        // keeps the first line.
        if (blank > 0 && blank + 1 < line.size())
            validators.emplace(line.left(blank).toStdString(), line.mid(blank + 1).toStdString());
    }
    return validators;
}

double ReadDateTime(const IniFile& ini, const char* key)
{
    double value = 0;
    // A missing or unreadable date becomes the current moment.
    return RegionalTextToDateTime(ini.ReadString(kSection, key, ""), value) ? value : NowDayCount();
}

}  // namespace

TCategoryList* ProgramCategories()
{
    return programCategories;
}

void SetProgramCategories(TCategoryList* categories)
{
    programCategories = categories;
}

std::string StatusForDisk(const std::string& status)
{
    // Example: StatusTimeout is stored as "Paused", so the download reloads as paused rather than
    // as an error.
    if (IsOneOf(status, StatusContactingHost, StatusGettingFileInfo))
        return "Downloading";
    if (IsOneOf(status, StatusTimeout, StatusFileNotFound, StatusFilesizeMismatch, StatusCouldntConnect,
                StatusLostConnection, StatusCouldntLogin))
        return "Paused";
    // A text from a newer version is kept rather than lost.
    const std::string english = UntranslateStatus(status);
    // Falls back to the status itself when UntranslateStatus gives an empty text.
    return english.empty() ? status : english;
}

std::string TranslateStatus(const std::string& english)
{
    for (size_t i = 0; i < StatusEnglishForms.size(); ++i)
        if (english == StatusEnglishForms[i] && !TranslatedStatus(i)->empty())
            return *TranslatedStatus(i);
    return english;
}

// --- TLocalDownloadInfo ------------------------------------------------------

TLocalDownloadInfo::TLocalDownloadInfo(std::unique_ptr<TUrl> aUrl, const std::string& ATempFileName)
{
    Url = std::move(aUrl);
    TempFileName = ATempFileName;
    // Both times start at now; LoadFromFile replaces them, and gives now again for a missing or
    // unreadable date.
    const double now = NowDayCount();
    LastActivity = now;
    Created = now;
    Contain("constructor TLocalDownloadinfo.Create(aUrl : TUrl; ATempFileName: String);", [&] {
        // A record with no stem gets a new one in the partial-downloads folder. If that still
        // yields none, nothing is loaded.
        if (TempFileName.empty())
            TempFileName = GetTempFileName(ReadSetting(setting::PartialDownloadsDirectory));
        if (!TempFileName.empty())  // no stem: nothing to read (not ".dat" in the working folder)
            LoadFromFile();
    });
}

void TLocalDownloadInfo::LoadFromFile()
{
    const IniFile ini(DatFileName());
    if (const std::string url = ReadText(ini, "URL"); !url.empty())
        Url = std::make_unique<TUrl>(url);
    LocalFileName = ReadText(ini, "LocalFileName");
    SetStatus(TranslateStatus(ReadText(ini, "Status")));
    // The icon follows the translated status just set.
    ImageIndex = uint8_t(StatusImageIndex(status_));
    FileSize = ini.ReadInteger(kSection, "FileSize", 0);
    const int64_t parts = ini.ReadInteger(kSection, "NumOfParts", -1);
    // A part count outside int32 is treated as missing; for example, 5000000000 becomes -1.
    NumOfParts = parts >= std::numeric_limits<int32_t>::min() && parts <= std::numeric_limits<int32_t>::max()
                     ? int32_t(parts)
                     : -1;
    const std::string category = ReadText(ini, "Category");
    // An empty name, or no registered list, leaves the record without a category.
    Category = category.empty() || !programCategories ? nullptr : programCategories->GetByName(category);
    LastActivity = ReadDateTime(ini, "LastActivity");
    Created = ReadDateTime(ini, "Created");
    Description = ReadText(ini, "Description");
    Checksum = ReadText(ini, "Checksum");
    // Cleared first, so loading twice does not repeat the mirrors.
    Mirrors.clear();
    // Mirrors are stored separated by blanks; repeated blanks give no empty entries.
    for (const QString& mirror : QString::fromStdString(ReadText(ini, "Mirrors")).split(' ', Qt::SkipEmptyParts))
        Mirrors.push_back(mirror.toStdString());
    Validators = ValidatorsOfText(ReadText(ini, "Validators"));
    Referrer = ReadText(ini, "Referrer");
}

TLocalDownloadInfo::~TLocalDownloadInfo()
{
    // Only a save that is still waiting is written. Otherwise the destructor leaves the file
    // untouched.
    if (PendingRecordSaves().Contains(this))
        SaveToFile();
}

bool TLocalDownloadInfo::SaveToFile()
{
    return Write(TFlush::Yes);
}

bool TLocalDownloadInfo::SaveUnflushed()
{
    return Write(TFlush::No);
}

void TLocalDownloadInfo::SaveLater()
{
    // With no stem or no record file yet, the save is done at once and flushed.
    if (TempFileName.empty() || !std::filesystem::exists(DatFileName()))
        SaveToFile();
    else
        PendingRecordSaves().Add(this);
}

bool TLocalDownloadInfo::Write(TFlush flush)
{
    // Removed first, so this write replaces a waiting save, even when this write then fails.
    PendingRecordSaves().Remove(this);
    // The result is what Contain returns for this body, including the throw below for an empty
    // stem.
    return Contain("procedure TLocalDownloadInfo.SaveToFile", [&] {
        if (TempFileName.empty())
            throw std::runtime_error("the record has no file name");
        IniFile ini(DatFileName());
        WriteText(ini, "URL", Url ? Url->Url : std::string());
        WriteText(ini, "LocalFileName", LocalFileName);
        WriteText(ini, "Status", StatusForDisk(status_));
        ini.WriteInteger(kSection, "FileSize", FileSize);
        ini.WriteInteger(kSection, "NumOfParts", NumOfParts);
        WriteText(ini, "Category", Category ? Category->Name() : std::string());
        // Stored as regional text, which ReadDateTime parses back with RegionalTextToDateTime.
        ini.WriteString(kSection, "LastActivity", DateTimeToRegionalText(LastActivity));
        ini.WriteString(kSection, "Created", DateTimeToRegionalText(Created));
        WriteText(ini, "Description", Description);
        WriteOptionalText(ini, "Checksum", Checksum);
        // Addresses hold no spaces (they are percent-encoded).
        QStringList mirrors;
        for (const std::string& mirror : Mirrors)
            mirrors << QString::fromStdString(mirror);
        WriteOptionalText(ini, "Mirrors", mirrors.join(' ').toStdString());
        WriteOptionalText(ini, "Validators", ValidatorsText(Validators));
        WriteOptionalText(ini, "Referrer", Referrer);
        // Written with mode 0600. `flush` decides whether the disk is waited for, and the shared
        // exchange writer swaps the new file in.
        ini.Save(0600, flush, &RecordExchange());
        // A record file written by an older run may still be readable by all.
        std::filesystem::permissions(DatFileName(),
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::replace);
    });
}

std::string SharedLockFileIn(const std::string& folder)
{
    // WithSlash supplies the separator between folder and name.
    return WithSlash(folder) + kSharedLockFile;
}

std::string TLocalDownloadInfo::SharedLockFileName() const
{
    // The stem's folder, so every record in one partial-downloads folder uses the same lock file.
    return SharedLockFileIn(std::filesystem::path(TempFileName).parent_path().string());
}

// The stem's file name hashed (64-bit FNV-1a) into 62 bits: a lock byte no
// other record of the folder meets in practice, and the same in every process.
int64_t TLocalDownloadInfo::LockByte() const
{
    // The shift keeps 62 bits, so the value is never negative as int64_t. It depends only on the
    // stem's file name, not its folder.
    uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : std::filesystem::path(TempFileName).filename().string())
        hash = (hash ^ c) * 1099511628211ull;
    return int64_t(hash >> 2);
}

bool TLocalDownloadInfo::Lock()
{
    // Returns true at once when the lock is already held. No byte is tried while another process
    // holds an older per-record lock file.
    if (!lock_ && !TempFileName.empty() && !TFileLock::HeldElsewhere(LockFileName()))
        lock_ = TFileLock::TryLockByte(SharedLockFileName(), LockByte());
    return lock_ != nullptr;
}

bool TLocalDownloadInfo::LockedElsewhere() const
{
    // Opens a fresh probe for this one question and also checks for an older lock file.
    return !TempFileName.empty() && LockedElsewhere(TLockProbe(SharedLockFileName()), true);
}

bool TLocalDownloadInfo::LockedElsewhere(const TLockProbe& probe, bool olderLockFile) const
{
    // A lock this record holds itself never counts as held elsewhere.
    return !lock_ && !TempFileName.empty() &&
           (probe.ByteHeldElsewhere(LockByte()) || (olderLockFile && TFileLock::HeldElsewhere(LockFileName())));
}

void TLocalDownloadInfo::DeleteDatFile()
{
    // A waiting save would bring the deleted record file back.
    PendingRecordSaves().Remove(this);
    Contain("procedure TLocalDownloadInfo.DeleteDatFile", [&] {
        if (TempFileName.empty())
            return;
        std::filesystem::remove(DatFileName());  // a file already gone is no error
        // Also removes a per-record lock file from an older version.
        std::filesystem::remove(LockFileName());
    });
}

void TLocalDownloadInfo::DeletePartFiles()
{
    Contain("procedure TLocalDownloadInfo.DeletePartFiles", [&] {
        const QFileInfo stem(QString::fromStdString(TempFileName));
        // With no file name, the pattern would be bare ".*" and would match every dot-file of the
        // folder.
        if (TempFileName.empty() || stem.fileName().isEmpty())
            return;
        QDir folder = stem.dir();
        const QStringList names =
            folder.entryList({stem.fileName() + QStringLiteral(".*")}, QDir::Files | QDir::Hidden | QDir::System);
        for (const QString& name : names) {
            // The wildcard ignores case on some file systems: check the stem exactly.
            if (!name.startsWith(stem.fileName() + QLatin1Char('.'), Qt::CaseSensitive))
                continue;
            // Only the text after the last dot counts. "a.bin.3" is removed and "a.bin.dat" is
            // kept.
            if (name.mid(name.lastIndexOf(QLatin1Char('.'))) != QLatin1String(".dat"))
                folder.remove(name);
        }
    });
}

void TLocalDownloadInfo::SetStatus(const std::string& value)
{
    Contain("procedure TLocalDownloadInfo.SetStatus(Value : string)", [&] {
        // Stamps only a change away from an active state. Downloading to Paused sets LastActivity
        // to now; Paused to Downloading does not.
        if (IsActive(status_) && value != status_)
            LastActivity = NowDayCount();
        status_ = value;
    });
}

// --- TLDIList ------------------------------------------------------------------

void TLDIList::Remove(TLocalDownloadInfo* info)
{
    // Removes only the first match; an absent record is ignored.
    const auto it = std::find(items_.begin(), items_.end(), info);
    if (it != items_.end())
        items_.erase(it);
}

TLocalDownloadInfo* TLDIList::Get(int index) const
{
    // Negative or too-large indices give null instead of reading outside the vector.
    return index >= 0 && index < Count() ? items_[size_t(index)] : nullptr;
}

bool TLDIList::FileInUse(const std::string& FileName) const
{
    bool inUse = false;
    // Compares with SameText against each record's LocalFileName and stops at the first match.
    Contain("function TLDIList.FileInUse(FileName : string): boolean", [&] {
        inUse = std::any_of(items_.begin(), items_.end(),
                            [&](const TLocalDownloadInfo* i) { return SameText(i->LocalFileName, FileName); });
    });
    return inUse;
}

template <class Pred>
TLDIList TLDIList::Filter(const char* declaration, Pred pred) const
{
    TLDIList result;
    // Keeps the source order, and the result borrows the same records.
    Contain(declaration, [&] {
        for (TLocalDownloadInfo* info : items_)
            if (pred(*info))
                result.Add(info);
    });
    return result;
}

TLDIList TLDIList::FilterByCategory(const TCategory* category) const
{
    return Filter("function TLDIList.FilterByCategory(Category : TCategory): TLDIList",
                  [&](const TLocalDownloadInfo& i) { return i.Category == category; });
}

TLDIList TLDIList::FilterWithCategory() const
{
    return Filter("function TLDIList.FilterWithCategory: TLDIList",
                  [](const TLocalDownloadInfo& i) { return i.Category != nullptr; });
}

TLDIList TLDIList::FilterNotDone() const
{
    return Filter("function TLDIList.FilterNotDone: TLDIList",
                  [](const TLocalDownloadInfo& i) { return i.Status() != StatusDone; });
}

TLDIList TLDIList::FilterByStatus(const std::string& status) const
{
    return Filter("function TLDIList.FilterByStatus(Status : string): TLDIList",
                  [&](const TLocalDownloadInfo& i) { return i.Status() == status; });
}

TLDIList TLDIList::FilterDoneSince(double moment) const
{
    // The moment is inclusive: a record done exactly at `moment` is kept.
    return Filter("function TLDIList.FilterDoneSince(Moment : TDateTime): TLDIList",
                  [&](const TLocalDownloadInfo& i) { return i.Status() == StatusDone && i.LastActivity >= moment; });
}

TLocalDownloadInfo* TLDIList::FindByRetryTimer(const QTimer* timer) const
{
    TLocalDownloadInfo* found = nullptr;
    // The loop does not stop at a match, so the last match wins. A null timer finds nothing, even
    // beside records with no timer.
    for (TLocalDownloadInfo* info : items_)
        if (timer && info->RetryTimer == timer)
            found = info;
    return found;
}

}  // namespace kalvo
