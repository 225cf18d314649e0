/*
 * Keeps one process-wide SettingsStore that loads the settings file on first use and loads it
 * again whenever SettingsFilePath() starts naming another file, with run-only overrides layered
 * above the loaded document. The typed Read functions go through Stored, which checks the value's
 * kind, and keep the caller's default unless a stored value of that kind is found. The Write
 * functions go through Store().Update, which saves a changed copy of the document before adopting
 * it. SettingsWriteBatch wraps BeginBatch and EndBatch so that the writes inside it change the
 * document directly and are saved once, when the outermost batch ends. The proxy functions reduce
 * the http_proxy and ftp_proxy environment variables to host:port.
 */
#include "platform/Registry.h"

#include "core/AtomicFile.h"
#include "core/IndependentGeneralFunctions.h"
#include "core/ReportError.h"
#include "platform/Locations.h"
#include "platform/SettingsFile.h"
#include "platform/SettingsKeys.h"

#include <QDateTime>
#include <QDir>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace kalvo {

namespace {

std::string Env(const char* name)
{
    // qgetenv gives an empty array for an unset variable, so unset and set-but-empty both read as
    // "".
    return qgetenv(name).toStdString();
}

// The one settings document of the process, bound to the file it came from.
class SettingsStore {
public:
    // The in-memory values of this run, never saved.
    SettingsFile& Overrides() { return overrides_; }

    // The override of the value when there is one, else the stored value.
    const SettingsFile::Value* Find(const std::string& section, const std::string& keyname)
    {
        // Overrides are consulted before Document(), so they are not touched by Follow() and
        // survive a change of the settings path.
        if (const auto* value = overrides_.Find(section, keyname))
            return value;
        return Document().Find(section, keyname);
    }

    const SettingsFile& Document()
    {
        Follow();
        return document_;
    }

    // Applies `change` to a copy, saves the copy, and only then keeps it, so
    // a failed save leaves every value as it was.
    template <class Change>
    void Update(Change&& change)
    {
        Follow();
        // writable_ is false only after a damaged file could not be renamed, so every write then
        // fails instead of replacing the file.
        if (!writable_)
            throw std::runtime_error("the settings file " + path_ + " could not be kept aside; not overwriting it");
        // Inside a batch the live document is changed directly; batchStart_ keeps the copy to
        // restore, and the outermost EndBatch does the single save.
        if (batchDepth_ > 0) {
            change(document_);
            dirty_ = true;
            return;
        }
        // Copy, change, save, then adopt: if Save throws, document_ is never assigned and reads
        // keep returning the old values.
        SettingsFile next = document_;
        change(next);
        Save(next);
        document_ = std::move(next);
    }

    int Saves() const { return saves_; }

    void BeginBatch()
    {
        Follow();
        // Only the outermost batch takes the rollback snapshot; nested batches just deepen the
        // count. Clearing dirty_ lets a batch with no writes end without a save.
        if (batchDepth_++ == 0) {
            batchStart_ = document_;
            dirty_ = false;
        }
    }

    void EndBatch()
    {
        // Inner batches and batches without writes end here; only the outermost batch with writes
        // reaches the save.
        if (--batchDepth_ > 0 || !dirty_)
            return;
        dirty_ = false;
        try {
            Save(document_);
        } catch (...) {
            // The whole batch is undone back to the snapshot taken when the outermost batch began,
            // and the error is passed on to the caller.
            document_ = std::move(batchStart_);
            throw;
        }
    }

private:
    // A batch stays with the file it began on.
    void Follow()
    {
        // While a batch is open the path is not rechecked, so its save goes to the file the batch
        // began on even if the environment changed meanwhile.
        if (batchDepth_ > 0)
            return;
        const std::string path = SettingsFilePath();
        // path_ starts empty and SettingsFilePath() never returns an empty string, so the first
        // access always loads.
        if (path != path_)
            Load(path);
    }

    void Save(const SettingsFile& file)
    {
        // The settings folder may not exist before the first write; the file is written with mode
        // 0600.
        QDir().mkpath(QString::fromStdString(FolderOf(path_)));
        WriteFileAtomic(path_, file.Text(), 0600);
        ++saves_;
    }

    void Load(const std::string& path)
    {
        path_ = path;
        // Reset first, so a missing file gives an empty, writable document and a failed read
        // leaves nothing from the previous file.
        document_ = SettingsFile();
        writable_ = true;
        std::error_code ec;
        // A missing file is not damage, and nothing is created here: reading alone never writes
        // the file.
        if (!std::filesystem::exists(path, ec))
            return;
        bool damaged = false;
        try {
            // Parse returns whatever lines it could read even when it sets damaged, and those
            // values are served.
            document_ = SettingsFile::Parse(ReadWholeFile(path), damaged);
        } catch (const std::exception& e) {
            ReportError("settings file unreadable", e.what());
            damaged = true;
        }
        if (damaged)
            writable_ = KeepAside(path);
    }

    // Renames a damaged file out of the way so that the next write starts a
    // clean one instead of destroying what the user may want to recover.
    static bool KeepAside(const std::string& path)
    {
        const std::string stamp = QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss").toStdString();
        std::string aside = path + ".damaged-" + stamp;
        std::error_code ec;
        // Stamps have one-second resolution; when that name is taken, "-2", "-3" and so on are
        // appended until an unused name is found.
        for (int n = 2; std::filesystem::exists(aside, ec); ++n)
            aside = path + ".damaged-" + stamp + "-" + std::to_string(n);
        if (std::rename(path.c_str(), aside.c_str()) != 0) {
            ReportError("settings file damaged and cannot be kept aside", path + ": " + std::strerror(errno));
            return false;
        }
        ReportError("settings file damaged, kept as", aside);
        return true;
    }

    std::string path_;
    SettingsFile document_;
    bool writable_ = true;
    int saves_ = 0;
    int batchDepth_ = 0;
    bool dirty_ = false;
    SettingsFile batchStart_;  // the document before the outermost batch began
    SettingsFile overrides_;
};

SettingsStore& Store()
{
    // A function-local static, built on first use.
    static SettingsStore store;
    return store;
}

// The stored value when it has the expected kind; nullptr when absent.
// A value of another kind is a failure: the caller's default applies.
const SettingsFile::Value* Stored(const std::string& section, const std::string& keyname,
                                  SettingsFile::Value::Kind kind, const char* typeName)
{
    const SettingsFile::Value* value = Store().Find(section, keyname);
    // An absent value gives nullptr; a value of another kind throws before the caller assigns
    // anything, so the caller keeps its default.
    if (value && value->kind != kind)
        throw std::runtime_error("\"" + keyname + "\" in \"" + section + "\" is not " + typeName);
    return value;
}

// The host:port of a proxy variable such as "http://user:pw@proxy:3128/".
std::string ProxyHostPort(std::string value)
{
    const auto scheme = value.find("://");
    if (scheme != std::string::npos)
        value.erase(0, scheme + 3);
    // find_first_of gives npos when there is no "/", "?" or "#"; min turns that into size(), so
    // nothing is erased.
    value.erase(std::min(value.find_first_of("/?#"), value.size()));
    // rfind takes the last "@", so a password that itself contains "@" is removed whole.
    const auto at = value.rfind('@');
    if (at != std::string::npos)
        value.erase(0, at + 1);
    return std::string(TrimBlanks(value));
}

std::string ProxyFromEnvironment(const char* lower, const char* upper)
{
    const std::string value = Env(lower);
    // The lowercase variable wins; the uppercase one is used only when the lowercase one is unset
    // or empty.
    return ProxyHostPort(value.empty() ? Env(upper) : value);
}

}  // namespace

SettingsWriteBatch::SettingsWriteBatch()
{
    Store().BeginBatch();
}

SettingsWriteBatch::~SettingsWriteBatch()
{
    // A batch already ended by Commit is not ended a second time, so the depth count stays
    // balanced.
    if (!ended_)
        Contain("destructor SettingsWriteBatch.Destroy", [] { Store().EndBatch(); });
}

bool SettingsWriteBatch::Commit()
{
    // A repeated Commit reports success without touching the store again.
    if (ended_)
        return true;
    ended_ = true;
    return Contain("function SettingsWriteBatch.Commit: boolean", [] { Store().EndBatch(); });
}

void OverrideBool(const std::string& section, const std::string& keyname, bool value)
{
    Store().Overrides().SetDword(section, keyname, value ? 1 : 0);
}

void OverrideInteger(const std::string& section, const std::string& keyname, int32_t value)
{
    // The cast wraps negative values, e.g. -1 is stored as dword ffffffff, and ReadInteger's
    // int32_t cast turns it back into -1.
    Store().Overrides().SetDword(section, keyname, uint32_t(value));
}

void OverrideString(const std::string& section, const std::string& keyname, const std::string& value)
{
    Store().Overrides().SetString(section, keyname, value);
}

void ClearSettingsOverrides()
{
    // Assigning an empty document drops every override at once.
    Store().Overrides() = SettingsFile();
}

int SettingsFileSaves()
{
    return Store().Saves();
}

std::string SettingsFilePath()
{
    const std::string config = Env("KALVO_CONFIG_DIR");
    if (!config.empty())
        return config + "/registry.reg";
    std::string base = Env("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rule asks for absolute
    // paths.
    if (base.empty() || base.front() != '/')
        base = QDir::homePath().toStdString() + "/.config";
    return base + "/kalvo-downloader/registry.reg";
}

bool ReadBool(const std::string& section, const std::string& keyname, bool value)
{
    Contain("function ReadBool(Section, Keyname: String; Value: boolean): boolean", [&] {
        // Any nonzero dword reads as true, not just the 1 that WriteBool stores.
        if (const auto* stored = Stored(section, keyname, SettingsFile::Value::Dword, "an integer"))
            value = stored->dword != 0;
    });
    return value;
}

void WriteBool(const std::string& section, const std::string& keyname, bool value)
{
    Contain("procedure WriteBool(Section, Keyname: String; Value: boolean)",
            [&] { Store().Update([&](SettingsFile& file) { file.SetDword(section, keyname, value ? 1 : 0); }); });
}

int32_t ReadInteger(const std::string& section, const std::string& keyname, int32_t value)
{
    Contain("function ReadInteger(Section, Keyname: String; Value: integer): integer", [&] {
        if (const auto* stored = Stored(section, keyname, SettingsFile::Value::Dword, "an integer"))
            value = int32_t(stored->dword);
    });
    return value;
}

void WriteInteger(const std::string& section, const std::string& keyname, int32_t value)
{
    Contain("procedure WriteInteger(Section, Keyname: String; Value: integer)",
            [&] { Store().Update([&](SettingsFile& file) { file.SetDword(section, keyname, uint32_t(value)); }); });
}

std::string ReadString(const std::string& section, const std::string& keyname, const std::string& value)
{
    std::string result = value;
    Contain("function ReadString(Section, Keyname: String; Value: string): string", [&] {
        const auto* stored = Stored(section, keyname, SettingsFile::Value::String, "a string");
        // An empty stored string reads as the caller's default, so an empty value cannot be read
        // back as such.
        if (stored && !stored->text.empty())
            result = stored->text;
    });
    return result;
}

void WriteString(const std::string& section, const std::string& keyname, const std::string& value)
{
    Contain("procedure WriteString(Section, Keyname: String; Value: string)",
            [&] { Store().Update([&](SettingsFile& file) { file.SetString(section, keyname, value); }); });
}

double ReadDateTime(const std::string& section, const std::string& keyname, double value)
{
    Contain("function ReadDateTime(Section, Keyname: String; Value: TDateTime): TDateTime", [&] {
        const auto* stored = Stored(section, keyname, SettingsFile::Value::Binary, "binary");
        if (!stored)
            return;
        // Exactly eight bytes are needed for a double; any other length throws and the default is
        // kept.
        if (stored->bytes.size() != sizeof(double))
            throw std::runtime_error("\"" + keyname + "\" in \"" + section + "\" is not 8 bytes long");
        uint64_t bits = 0;
        // The bytes are assembled least significant first, whatever the host's byte order,
        // matching the order WriteDateTime stores them in.
        for (size_t i = 0; i < sizeof bits; ++i)
            bits |= uint64_t(stored->bytes[i]) << (8 * i);
        value = std::bit_cast<double>(bits);
    });
    return value;
}

void WriteDateTime(const std::string& section, const std::string& keyname, double value)
{
    Contain("procedure WriteDateTime(Section, Keyname: String; Value: TDateTime)", [&] {
        // The double's IEEE bits are split into eight bytes, least significant first, the inverse
        // of ReadDateTime.
        const uint64_t bits = std::bit_cast<uint64_t>(value);
        std::vector<uint8_t> bytes(sizeof bits);
        for (size_t i = 0; i < sizeof bits; ++i)
            bytes[i] = uint8_t(bits >> (8 * i));
        Store().Update([&](SettingsFile& file) { file.SetBinary(section, keyname, bytes); });
    });
}

void SetProgramPath()
{
    Contain("procedure SetProgramPath", [&] {
        const std::string path = ProgramPath();
        Store().Update([&](SettingsFile& file) { file.SetString(section::ProductKey, key::Path, path); });
    });
}

void SetDllPath()
{
    Contain("procedure SetDllPath", [&] {
        // ProgramFolder() already ends in "/", so the name is appended directly.
        const std::string path = ProgramFolder() + "ZEDUZiz.dll";
        Store().Update([&](SettingsFile& file) { file.SetString(section::ProductKey, key::DllPath, path); });
    });
}

std::string ReadProxySettings()
{
    std::string result;
    Contain("function ReadProxySettings: string", [&] {
        const std::string http = ProxyFromEnvironment("http_proxy", "HTTP_PROXY");
        const std::string ftp = ProxyFromEnvironment("ftp_proxy", "FTP_PROXY");
        // http only gives "http=a:1", ftp only gives "ftp=b:2", and both give "http=a:1;ftp=b:2".
        if (!http.empty())
            result = "http=" + http;
        if (!ftp.empty())
            result += (result.empty() ? "ftp=" : ";ftp=") + ftp;
    });
    return result;
}

bool UseProxySettings()
{
    bool result = false;
    // True when either variable yields a non-empty host:port.
    Contain("function UseProxySettings: boolean", [&] { result = !ReadProxySettings().empty(); });
    return result;
}

}  // namespace kalvo
