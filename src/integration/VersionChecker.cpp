/*
 * Fetches the version file and reports whether it names a newer release. Each CheckNewVersions
 * builds a TCheck (a client with a capped body buffer) parented to context_, sets proxy and
 * certificate options from the settings and starts an asynchronous GET. Its completion calls
 * GetPageRequestDone, which schedules the TCheck for deletion, lowers running_, parses the first
 * line and calls OnNewVersion or OnLatestVersion. Destroying the checker destroys context_ and
 * with it every TCheck still waiting.
 */
#include "integration/VersionChecker.h"

#include "core/Constants.h"
#include "core/ReportError.h"
#include "manager/DateTimeText.h"
#include "net/HttpCli.h"
#include "platform/Settings.h"

#include <QBuffer>
#include <QObject>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace kalvo {

namespace {

// A memory stream that refuses to grow beyond its limit, so the client ends
// the request instead of collecting a body of any size.
class TCappedBuffer : public QBuffer {
public:
    explicit TCappedBuffer(qint64 limit) : limit_(limit) { open(QIODevice::WriteOnly); }

protected:
    qint64 writeData(const char* data, qint64 len) override
    {
        // Returning -1 reports a write error to the client. With the 64 KiB limit, a body already
        // at 65000 bytes refuses a 1000-byte chunk, since 66000 > 65536.
        if (size() + len > limit_)
            return -1;
        return QBuffer::writeData(data, len);
    }

private:
    qint64 limit_;
};

// The fields of a line: each text that a "#" ends; the text after the last "#" is none.
std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t end = line.find('#'); end != std::string::npos; end = line.find('#', start)) {
        fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

std::vector<long long> VersionNumbers(const std::string& version)
{
    std::vector<long long> numbers;
    for (const QString& field : QString::fromStdString(version).split('.'))
        numbers.push_back(field.toLongLong());
    while (!numbers.empty() && numbers.back() == 0)
        numbers.pop_back();
    return numbers;
}

}  // namespace

// One request with its client and body; a child of the checker's context,
// released from the event loop once it ended.
struct TVersionChecker::TCheck : QObject {
    std::unique_ptr<THttpCli> Client = std::make_unique<THttpCli>();
    TCappedBuffer Body{kMaxBodyBytes};
};

std::optional<TReleasedVersion> ParseVersionFile(const std::string& body)
{
    const std::string line = body.substr(0, body.find_first_of("\r\n"));
    const std::vector<std::string> fields = Fields(line);
    // At most eight fields of at most nine digits each, so every number fits a long long.
    static const QRegularExpression version("^\\d{1,9}(\\.\\d{1,9}){0,7}$");
    static const QRegularExpression address("^(https?|ftp)://[^\\s]+$");
    if (fields.size() < 3 || !version.match(QString::fromStdString(fields[0])).hasMatch() ||
        !address.match(QString::fromStdString(fields[1])).hasMatch())
        return std::nullopt;
    return TReleasedVersion{fields[0], fields[1], fields[2]};
}

int CompareVersions(const std::string& a, const std::string& b)
{
    const std::vector<long long> left = VersionNumbers(a), right = VersionNumbers(b);
    for (size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        // The shorter version is padded with zeros. "2" against "2.0.1" compares 0 with 1 at the
        // third field and gives -1; "1.10" against "1.9" gives 1 at the second field.
        const long long l = i < left.size() ? left[i] : 0, r = i < right.size() ? right[i] : 0;
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

std::string VersionFileAddress()
{
    const QByteArray overridden = qgetenv("KALVO_UPDATE_URL");
    if (!overridden.isEmpty())
        return overridden.toStdString();
    return std::string(ProductWebSite) + "kv_ver.txt";
}

TVersionChecker::TVersionChecker(std::string runningVersion)
    : runningVersion_(std::move(runningVersion)), context_(std::make_unique<QObject>())
{}

size_t TVersionChecker::Allocated() const
{
    // Counts the TCheck children not yet deleted. After deleteLater a check stays counted here,
    // although Running has already dropped, until the event loop deletes it.
    return size_t(context_->children().size());
}

TVersionChecker::~TVersionChecker() = default;

void TVersionChecker::CheckNewVersions()
{
    Contain("TVersionChecker.CheckNewVersions", [&] {
        auto* check = new TCheck;
        check->setParent(context_.get());
        THttpCli& client = *check->Client;
        if (ReadSetting(setting::UseHTTPProxy)) {
            client.Proxy = ReadSetting(setting::HTTPProxyAddress);
            if (const std::string port = ReadSetting(setting::HTTPProxyPort); !port.empty())
                client.ProxyPort = port;
            client.ProxyUsername = ReadSetting(setting::HTTPProxyUser);
            client.ProxyPassword = ReadSetting(setting::HTTPProxyPass);
        }
        client.TlsCaFile = ReadSetting(setting::CertificateFile);
        client.TlsVerify = !ReadSetting(setting::IgnoreCertificateErrors);
        client.URL = VersionFileAddress();
        client.RcvdStream = &check->Body;
        client.OnRequestDone = [this, check](THttpCli*, THttpRequest, int error) { GetPageRequestDone(*check, error); };
        // The check is counted before GetAsync, so a completion reported within GetAsync still
        // finds it counted.
        ++running_;
        client.GetAsync();
    });
}

bool TVersionChecker::CheckOncePerDay()
{
    bool checked = false;
    Contain("TVersionChecker.CheckOncePerDay", [&] {
        const int today = int(std::floor(NowDayCount()));
        if (!ReadBool(section::Options, key::CheckForUpdates, true) ||
            today <= ReadInteger(section::Options, key::LastCheckedForUpdate, 0))
            return;
        // Today is stored before the check starts, so a failed check is not retried the same day.
        // With stored day 45000, a start on day 45000 skips and one on day 45001 checks.
        WriteInteger(section::Options, key::LastCheckedForUpdate, today);
        CheckNewVersions();
        checked = true;
    });
    return checked;
}

void TVersionChecker::GetPageRequestDone(TCheck& check, int error)
{
    Contain("TVersionChecker.GetPageRequestDone(Sender : TObject; RqType : THttpRequest; Error  : Word)", [&] {
        // The client is released from the event loop, after its completion returned.
        check.deleteLater();
        --running_;
        // Only a whole version file is read: an error page or a cut or
        // oversized body tells nothing about a release.
        if (error != 0 || check.Client->StatusCode != 200)
            return;
        const std::optional<TReleasedVersion> released = ParseVersionFile(check.Body.data().toStdString());
        if (!released)
            return;
        // An equal or older released version counts as the latest.
        if (CompareVersions(released->Version, runningVersion_) > 0) {
            if (OnNewVersion)
                OnNewVersion(*released);
        } else if (OnLatestVersion) {
            OnLatestVersion();
        }
    });
}

}  // namespace kalvo
