/*
 * Talks to NetworkManager's nmcli, whose path comes from KALVO_NMCLI or defaults to "nmcli". The
 * constructor lists connection names synchronously. Watch starts a timer whose Poll runs an
 * asynchronous "--active" listing. Polled compares that answer with the watched entry and calls
 * OnConnect when it has just come up. Only one poll process (poll_) exists at a time, and
 * wasActive_ carries the last answer between polls.
 */
#include "manager/ModemConnection.h"

#include "core/ReportError.h"

#include <QProcess>
#include <QStringList>

#include <cstdlib>
#include <utility>

namespace kalvo {

namespace {

constexpr int kNmcliTimeoutMs = 15000;

// Runs nmcli with `arguments`; its standard output, or nothing when it could
// not run or failed.
bool RunNmcli(const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess process;
    process.start(QString::fromStdString(TModemConnection::Nmcli()), arguments);
    // After 15 seconds without an exit, the process is killed and reaped so it does not outlive
    // the call.
    if (!process.waitForFinished(kNmcliTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    // Success needs a normal exit with code 0; output is captured even for a failed run.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

}  // namespace

std::string TModemConnection::Nmcli()
{
    const char* program = std::getenv("KALVO_NMCLI");
    // An empty KALVO_NMCLI counts as unset.
    return program && *program ? program : "nmcli";
}

std::vector<std::string> SplitTerseLine(const std::string& line)
{
    // Starts with one empty field, so "" gives [""]. A backslash escapes the next character:
    // "a\:b:c" gives ["a:b","c"]. A backslash at the very end is kept as text.
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size())
            fields.back() += line[++i];
        else if (line[i] == ':')
            fields.emplace_back();
        else
            fields.back() += line[i];
    }
    return fields;
}

TModemConnection::TModemConnection()
{
    Contain("constructor TModemConnection.Create", [&] {
        QByteArray output;
        if (!RunNmcli({"--terse", "--fields", "NAME", "connection", "show"}, &output))
            return;
        for (const QByteArray& line : output.split('\n'))
            if (!line.trimmed().isEmpty())
                entries_.push_back(SplitTerseLine(line.toStdString()).front());
    });
}

TModemConnection::~TModemConnection()
{
    if (poll_) {
        // Disconnected first so a finish during the kill cannot call Polled on this destroyed
        // object.
        poll_->disconnect();
        poll_->kill();
        poll_->waitForFinished(1000);
    }
}

void TModemConnection::Watch(std::function<std::string()> shouldWatch, int intervalMs)
{
    shouldWatch_ = std::move(shouldWatch);
    pollTimer_.setInterval(intervalMs);
    // Queued on context_, so the handler goes when context_ does.
    QObject::connect(&pollTimer_, &QTimer::timeout, &context_, [this] { Poll(); });
    pollTimer_.start();
}

void TModemConnection::Poll()
{
    Contain("procedure TModemConnection.DialUpActiveConnection", [&] {
        const std::string entry = shouldWatch_ ? shouldWatch_() : std::string();
        if (entry.empty()) {
            // Marking it active means an entry already up when watching starts does not fire
            // OnConnect.
            wasActive_ = true;
            return;
        }
        if (poll_)
            return;  // the last answer is still out
        poll_ = new QProcess(&context_);
        QObject::connect(poll_, &QProcess::finished, &context_, [this, entry] { Polled(entry); });
        poll_->start(QString::fromStdString(Nmcli()),
                     {"--terse", "--fields", "NAME", "connection", "show", "--active"});
    });
}

void TModemConnection::Polled(const std::string& entry)
{
    Contain("procedure TModemConnection.DialUpConnect", [&] {
        // Clearing poll_ here lets the next Poll start a process. deleteLater is needed because
        // this runs inside that process's own signal.
        QProcess* process = std::exchange(poll_, nullptr);
        process->deleteLater();
        // A failed listing leaves wasActive_ as it was.
        if (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0)
            return;
        bool active = false;
        for (const QByteArray& line : process->readAllStandardOutput().split('\n'))
            active = active || (!line.isEmpty() && SplitTerseLine(line.toStdString()).front() == entry);
        // Fires only on the change from inactive to active, not on every poll that finds it up.
        const bool cameUp = active && !wasActive_;
        wasActive_ = active;
        if (cameUp && OnConnect)
            OnConnect();
    });
}

bool TModemConnection::Disconnect(const std::string& entry)
{
    bool done = false;
    Contain("procedure TModemConnection.Disconnect", [&] {
        // An empty entry runs nothing and returns false.
        if (!entry.empty())
            done = RunNmcli({"connection", "down", QString::fromStdString(entry)});
    });
    return done;
}

}  // namespace kalvo
