/*
 * Implements an asynchronous FTP download client. Each public operation picks a set of step bits,
 * and Start and RunNextStep run them from the lowest bit up. Each step sends one command, and
 * HandleLine passes that command's ending reply line to the stored reply handler, which calls
 * StepDone to continue or Finish to end the request. Finish posts OnRequestDone through the Qt
 * event loop, so the outcome arrives after the current call stack unwinds. A retrieval ends only
 * once both the final RETR reply and the close of the data connection have been seen, in either
 * order. Watches on alive_ guard each path that runs user callbacks, because a callback may
 * destroy the client.
 */
#include "net/FtpCli.h"

#include <QObject>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>

namespace kalvo {

namespace {

constexpr int kDataReadSize = 4096;
// Cap used when reading a reply code, so a long run of digits saturates instead of overflowing.
constexpr int kLargestReplyCode = 99999;

bool IsDigit(char c)
{
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// The decimal number at `pos`, saturated at `limit`; `pos` moves past its digits.
int64_t ReadNumber(const std::string& s, size_t& pos, int64_t limit)
{
    int64_t value = 0;
    while (pos < s.size() && IsDigit(s[pos])) {
        const int digit = s[pos] - '0';
        // Saturates when value*10+digit would pass limit. For example, with limit 1000, value 100
        // and digit 5: (1000-5)/10 is 99, and 100 > 99, so the value becomes 1000. Later digits
        // keep it at limit, but they are still consumed.
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
        ++pos;
    }
    return value;
}

// The size in "213 <size>": the second number on the line; 0 when there is
// none or it does not fit.
int64_t SizeFromReply(const std::string& line)
{
    size_t pos = 0;
    // Skips the reply code first. For example, "213 1048576" yields 1048576, while "213" alone or
    // "213 x" yields 0.
    ReadNumber(line, pos, kLargestReplyCode);
    while (pos < line.size() && line[pos] == ' ')
        ++pos;
    if (pos >= line.size() || !IsDigit(line[pos]))
        return 0;
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    const int64_t size = ReadNumber(line, pos, kMax);
    // A value that saturated at the int64 maximum counts as not fitting.
    return size == kMax ? 0 : size;
}

// Supplies the class name used in the synthetic "500 Class: message" responses.
std::string ExceptionClass(const std::exception& e)
{
    if (dynamic_cast<const FtpException*>(&e))
        return "FtpException";
    if (dynamic_cast<const ESocketException*>(&e))
        return "ESocketException";
    return "Exception";
}

std::string Dotted(in_addr a)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

std::string WinsockText(int code)
{
    return WSocketErrorDesc(code) + " (Winsock error #" + std::to_string(code) + ")";
}

// A refused reply is a failure even when the server sent the code 0.
int FailureCode(int code)
{
    // For example, 550 stays 550, while 0 becomes 500, so the request still reports a failure.
    return code != 0 ? code : 500;
}

// Loops over partial writes and retries after EINTR. On any other error it returns false and
// leaves errno from the failed write for the caller to read.
bool WriteAll(int fd, const char* data, int len)
{
    while (len > 0) {
        const ssize_t n = ::write(fd, data, size_t(len));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        len -= int(n);
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------- helpers

bool ParsePasvReply(const std::string& line, std::string& address, uint16_t& port)
{
    const size_t open = line.find('(');
    // When there is no '(', close stays npos and the reply is rejected.
    const size_t close = open == std::string::npos ? open : line.find(')', open);
    if (close == std::string::npos)
        return false;
    const std::string inner = line.substr(open + 1, close - open - 1);
    int numbers[6];
    size_t pos = 0;
    for (int i = 0; i < 6; ++i) {
        while (pos < inner.size() && inner[pos] == ' ')
            ++pos;
        const size_t start = pos;
        // Any value of four or more digits saturates at 1000, which the check below rejects like
        // any other value over 255. A value with pos == start had no digits at all.
        const int64_t value = ReadNumber(inner, pos, 1000);
        if (pos == start || value > 255)
            return false;
        numbers[i] = int(value);
        while (pos < inner.size() && inner[pos] == ' ')
            ++pos;
        const char expected = i < 5 ? ',' : '\0';
        // The first five numbers must be followed by a comma; after the sixth, only spaces may
        // remain before ')'.
        if (expected == '\0' ? pos != inner.size() : pos >= inner.size() || inner[pos] != expected)
            return false;
        ++pos;
    }
    port = uint16_t(numbers[4] * 256 + numbers[5]);
    if (port == 0)
        return false;
    address = std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." + std::to_string(numbers[2]) + "." +
              std::to_string(numbers[3]);
    return true;
}

std::string PortArgument(const sockaddr_in& local)
{
    const uint32_t a = ntohl(local.sin_addr.s_addr);
    const uint16_t p = ntohs(local.sin_port);
    return std::to_string(a >> 24) + "," + std::to_string((a >> 16) & 255) + "," + std::to_string((a >> 8) & 255) +
           "," + std::to_string(a & 255) + "," + std::to_string(p >> 8) + "," + std::to_string(p & 255);
}

bool TFtpLineBuffer::TakeLine(std::string& line)
{
    // With acceptLF, a bare LF ends a line. Without it, only CR LF does, and a lone LF stays
    // inside the line.
    const size_t end = acceptLF_ ? text_.find('\n') : text_.find("\r\n");
    if (end == std::string::npos)
        return false;
    line = text_.substr(0, end);
    // Removes the line together with its one- or two-byte terminator.
    text_.erase(0, end + (acceptLF_ ? 1 : 2));
    // Removes the CR that is left over when a CR LF line was split at the LF.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    return true;
}

// ---------------------------------------------------------------- life

TFtpClient::TFtpClient()
    : control_(std::make_unique<TWSocket>()), data_(std::make_unique<TWSocket>()),
      listen_(std::make_unique<TWSocket>()), context_(std::make_unique<QObject>())
{
    // Control callbacks are bound once here; data and listen callbacks are set for each transfer.
    control_->OnDnsLookupDone = [this](TWSocket*, uint16_t error) { ControlLookupDone(error); };
    control_->OnSessionConnected = [this](TWSocket*, uint16_t error) { ControlConnected(error); };
    control_->OnDataAvailable = [this](TWSocket*, uint16_t) { ControlDataAvailable(); };
    control_->OnSessionClosed = [this](TWSocket*, uint16_t error) { ControlClosed(error); };
    // The handler is copied before the call so that it may replace or clear OnBgException while it
    // runs; the same pattern is used for every user callback below.
    const auto forward = [this](TWSocket*, const std::exception& e, bool& canClose) {
        if (OnBgException) {
            const TFtpBgException f = OnBgException;
            f(this, e, canClose);
        }
    };
    control_->OnBgException = forward;
    data_->OnBgException = forward;
    listen_->OnBgException = forward;
}

TFtpClient::~TFtpClient()
{
    // The sockets fire nothing while they are destroyed; the posted
    // completions die with their context.
    alive_.End();
    // Closes the local file and any early data connection directly, because no socket event
    // follows.
    CloseLocalFile();
    CloseEarlyData();
}

bool TFtpClient::Connected() const
{
    // The client counts as connected whenever the control socket is not in wsClosed.
    return control_->State() != wsClosed;
}

// ---------------------------------------------------------------- operations

void TFtpClient::ConnectAsync()
{
    if (Connected())
        throw FtpException("FTP component already connected");
    // Runs DNS lookup, connect, USER and PASS; only this operation may start without a connection.
    Start(ftpConnectAsync, stOpen | stUser | stPass, false);
}

void TFtpClient::TypeBinaryAsync()
{
    Start(ftpTypeSetAsync, stType, true);
}

void TFtpClient::CwdAsync()
{
    Start(ftpCwdAsync, stCwd, true);
}

void TFtpClient::SizeAsync()
{
    Start(ftpSizeAsync, stSize, true);
}

void TFtpClient::RestAsync()
{
    Start(ftpRestAsync, stRest, true);
}

void TFtpClient::GetAsync()
{
    // Sets up the data connection, then sends RETR; no REST is sent.
    Start(ftpGetAsync, stData | stRetr, true);
}

void TFtpClient::RestGetAsync()
{
    // REST comes after PASV/PORT and before RETR, because the steps run in bit order.
    Start(ftpRestGetAsync, stData | stRest | stRetr, true);
}

void TFtpClient::Abort()
{
    // control_->Abort can fire handlers that destroy the client, so the watch is taken first.
    const TAliveToken::TWatch alive = alive_.Watch();
    // ftpAbort stops ControlClosed from showing ftpNotConnected and stops StepDone from showing
    // ftpInternalReady.
    SetState(ftpAbort);
    // Cleared before the sockets close, so any data callbacks raised meanwhile are ignored.
    transferOpen_ = false;
    CloseData();
    CloseLocalFile();
    // Ends a pending lookup or closes the control connection; either ends
    // the open request through its handler.
    control_->Abort();
    if (alive.Gone())
        return;
    // If no handler ended the request, it ends here with the stored result, or 500 when none was
    // stored.
    if (requestOpen_)
        Finish(result_ != 0 ? result_ : 500);
    SetState(ftpReady);
}

// ---------------------------------------------------------------- requests

void TFtpClient::Start(TFtpRequest request, unsigned steps, bool needsConnection)
{
    // A request may only begin from an idle state and while no other request is open.
    const bool idle = state_ == ftpReady || state_ == ftpInternalReady || state_ == ftpNotConnected;
    if (requestOpen_ || !idle)
        throw FtpException("FTP component not ready");
    if (needsConnection && !Connected())
        throw FtpException("FTP component not connected");
    request_ = request;
    steps_ = steps;
    requestOpen_ = true;
    result_ = 0;
    errorMessage_.clear();
    // An FtpException from the first step is rethrown after the request is reset, and no
    // OnRequestDone follows. Any other exception becomes a 500 failure reported through
    // OnRequestDone.
    try {
        RunNextStep();
    } catch (const FtpException&) {
        // Misuse found by the first step: nothing was sent, nothing is reported.
        requestOpen_ = false;
        steps_ = 0;
        handler_ = nullptr;
        SetState(ftpReady);
        throw;
    } catch (const std::exception& e) {
        FailLocally(500, "500 " + ExceptionClass(e) + ": " + e.what());
    }
}

void TFtpClient::RunNextStep()
{
    // Steps run in ascending bit order. Each bit is cleared before its step runs, so a completion
    // that arrives synchronously continues with the next step.
    for (unsigned bit = stOpen; bit <= stRetr; bit <<= 1) {
        if (steps_ & bit) {
            steps_ &= ~bit;
            lastStep_ = Step(bit);
            RunStep(Step(bit));
            return;
        }
    }
    // With no steps left, the request succeeds.
    Finish(0);
}

void TFtpClient::RunStep(Step step)
{
    switch (step) {
    case stOpen: return OpenStep();
    case stUser:
        if (UserName.empty())
            throw FtpException("UserName emtpy");
        // USER accepts 331 or 230; UserReply records a 230 so that PASS can be skipped.
        return SendCommand("USER " + UserName, {331, 230}, &TFtpClient::UserReply);
    case stPass:
        if (userGot230_)
            return StepDone(0);
        if (PassWord.empty())
            throw FtpException("Password emtpy");
        return SendCommand("PASS " + PassWord, {230}, &TFtpClient::CommandReply);
    case stCwd:
        if (HostDirName.empty())
            throw FtpException("HostDirName emtpy");
        return SendCommand("CWD " + HostDirName, {200, 250, 257}, &TFtpClient::CommandReply);
    case stType:
        Binary = true;
        return SendCommand(std::string("TYPE ") + (Binary ? "I" : "A"), {200}, &TFtpClient::CommandReply);
    // SIZE result is cleared first, so a failed SIZE leaves SizeResult at 0.
    case stSize: sizeResult_ = 0; return SendCommand("SIZE " + HostFileName, {213}, &TFtpClient::CommandReply);
    case stData: return DataStep();
    case stRest: return RestStep();
    case stRetr: return RetrStep();
    }
}

// One step ended; only the first completion of a request counts.
void TFtpClient::StepDone(int result)
{
    // Completions that arrive after the request ended are ignored.
    if (!requestOpen_)
        return;
    // A failure or the last step ends the request.
    if (result != 0 || steps_ == 0)
        return Finish(result);
    // An abort in progress and a pending PASV address keep their state; otherwise the state shows
    // the client is between steps.
    if (state_ != ftpAbort && state_ != ftpPasvReady)
        SetState(ftpInternalReady);
    // There is no caller left to throw to, so even misuse found here ends the request as a 500
    // failure.
    try {
        RunNextStep();
    } catch (const std::exception& e) {
        ExceptionInCallback(e);
    }
}

void TFtpClient::Finish(int result)
{
    if (!requestOpen_)
        return;
    // Marked closed before anything else, so any completion set off by closing the sockets below
    // returns at once.
    requestOpen_ = false;
    steps_ = 0;
    handler_ = nullptr;
    result_ = result;
    transferOpen_ = false;
    CloseData();
    CloseLocalFile();
    const TFtpRequest request = request_;
    // Queued so that OnRequestDone runs from the event loop. Request and result are captured by
    // value because the members may change before the call. Posts are dropped if context_ is
    // destroyed first.
    QMetaObject::invokeMethod(
        context_.get(),
        [this, request, result] {
            if (OnRequestDone) {
                const TFtpRequestDone f = OnRequestDone;
                f(this, request, result);
            }
        },
        Qt::QueuedConnection);
    SetState(ftpReady);
}

void TFtpClient::FailLocally(int code, const std::string& response)
{
    lastResponse_ = response;
    statusCode_ = code;
    // Keeps the first error message of the request.
    if (errorMessage_.empty())
        errorMessage_ = response;
    Finish(code);
}

void TFtpClient::ExceptionInCallback(const std::exception& e)
{
    Display(std::string("! ") + e.what());
    if (requestOpen_)
        FailLocally(500, "500 " + ExceptionClass(e) + ": " + e.what());
}

void TFtpClient::SetState(TFtpState state)
{
    if (state == state_)
        return;
    state_ = state;
    if (OnStateChange) {
        const TFtpNotify f = OnStateChange;
        f(this);
    }
}

void TFtpClient::Display(std::string text)
{
    if (OnDisplay) {
        const TFtpText f = OnDisplay;
        f(this, text);
    }
}

// ---------------------------------------------------------------- commands

void TFtpClient::SendCommand(const std::string& command, std::vector<int> accepted, ReplyHandler handler)
{
    // ABOR, STAT and QUIT skip the connection check.
    const bool unchecked = command == "ABOR" || command == "STAT" || command == "QUIT";
    if (!unchecked && !Connected())
        throw FtpException("FTP component not connected");
    // An empty list means any code below 500 is accepted.
    acceptBelow500_ = accepted.empty();
    accepted_ = std::move(accepted);
    handler_ = handler;
    errorMessage_.clear();
    SetState(ftpWaitingResponse);
    SendLine(command);
}

void TFtpClient::SendLine(std::string command)
{
    // OnCommand receives the command by reference and may rewrite it before it is traced and sent.
    if (OnCommand) {
        const TFtpText f = OnCommand;
        f(this, command);
    }
    // The password stays out of the trace.
    Display(command.rfind("PASS ", 0) == 0 ? std::string("> PASS ***") : "> " + command);
    // When the socket is not connected, the command is traced but not sent.
    if (control_->State() == wsConnected)
        control_->SendStr(command + "\r\n");
}

// The reply to a command with a list of accepted codes (or, without a list,
// any code below 500).
void TFtpClient::CommandReply()
{
    const int code = statusCode_;
    int result;
    if (acceptBelow500_)
        result = code < 500 ? 0 : code;
    else
        result = std::find(accepted_.begin(), accepted_.end(), code) != accepted_.end() ? 0 : FailureCode(code);
    if (result != 0 && errorMessage_.empty())
        errorMessage_ = lastResponse_;
    // The 227 text is kept for ConnectPassiveData, which opens the data connection during the RETR
    // step.
    if (code == 227 && Passive) {
        pasvReply_ = lastResponse_;
        SetState(ftpPasvReady);
    }
    if (result == 0 && lastStep_ == stSize)
        sizeResult_ = SizeFromReply(lastResponse_);
    StepDone(result);
}

void TFtpClient::UserReply()
{
    // Only an immediate 230 to USER skips PASS.
    userGot230_ = statusCode_ == 230;
    CommandReply();
}

// ---------------------------------------------------------------- control connection

void TFtpClient::OpenStep()
{
    // Resets the flag, so a new login sends PASS unless USER is answered with 230.
    userGot230_ = false;
    SetState(ftpDnsLookup);
    control_->DnsLookup(HostName);
}

void TFtpClient::ControlLookupDone(uint16_t error)
{
    // Ignores lookups that do not belong to an open step, and lookups that arrive after the
    // connect has begun.
    if (!requestOpen_ || lastStep_ != stOpen || state_ == ftpWaitingBanner)
        return;
    if (error != 0) {
        lastResponse_ = "500 " + WinsockText(error);
        statusCode_ = 500;
        // The lookup error code itself becomes the request's result.
        return Finish(error);
    }
    try {
        control_->MultiThreaded = MultiThreaded;
        control_->SetProto("tcp");
        control_->SetAddr(control_->DnsResult());
        control_->SetPort(Port);
        control_->SetLocalAddr(LocalAddr);
        // Drops bytes left over from an earlier connection.
        lines_.Clear();
        lines_.SetAcceptLF((Options & ftpAcceptLF) != 0);
        // Set before connecting, so the banner's ending line reaches BannerReply.
        handler_ = &TFtpClient::BannerReply;
        SetState(ftpWaitingBanner);
        control_->Connect();
    } catch (const std::exception& e) {
        result_ = 500;
        lastResponse_ = "500 " + ExceptionClass(e) + ": " + e.what();
        statusCode_ = 500;
        if (control_->State() != wsClosed)
            control_->Abort();
        Finish(500);
    }
}

void TFtpClient::ControlConnected(uint16_t error)
{
    // On success the request waits for the banner; only failures are handled here.
    if (error == 0 || !requestOpen_)
        return;
    lastResponse_ = "500 " + WinsockText(error);
    statusCode_ = 500;
    result_ = error;
    control_->Close();
    Finish(error);
}

void TFtpClient::ControlDataAvailable()
{
    const TAliveToken::TWatch alive = alive_.Watch();
    try {
        char buffer[TFtpLineBuffer::kCapacity];
        // Reads at most Room() bytes, so the buffer never holds more than kCapacity.
        const int n = control_->Receive(buffer, lines_.Room());
        if (n <= 0)
            return;  // the end of the connection and errors arrive as OnSessionClosed
        lines_.Append(buffer, n);
        std::string line;
        // Any line may end the request or destroy the client, so the watch is checked after each
        // one.
        while (lines_.TakeLine(line)) {
            HandleLine(line);
            if (alive.Gone())
                return;
        }
        // Room() is 0 only when 4095 bytes are held without a line end.
        if (lines_.Room() > 0)
            return;
        // A line longer than the buffer: the reply cannot be read.
        lines_.Clear();
        // The result is set here so that ControlClosed, which follows the close, reports a
        // failure.
        if (requestOpen_ && result_ == 0) {
            result_ = 500;
            statusCode_ = 500;
            lastResponse_ = "500 Reply line longer than " + std::to_string(TFtpLineBuffer::kCapacity) + " bytes";
        }
        Display("! Reply line too long; closing the control connection");
        control_->Close();
    } catch (const std::exception& e) {
        if (!alive.Gone())
            ExceptionInCallback(e);
    }
}

void TFtpClient::HandleLine(const std::string& line)
{
    const bool waiting = state_ == ftpWaitingBanner || state_ == ftpWaitingResponse;
    bool ending = false;
    if (waiting && !line.empty() && IsDigit(line[0])) {
        size_t pos = 0;
        const int code = int(ReadNumber(line, pos, kLargestReplyCode));
        // "230-" starts a multi-line reply; "230 text" and a bare "220" end one.
        ending = pos >= line.size() || line[pos] != '-';
        if (ending) {
            statusCode_ = code;
            lastResponse_ = line;
        }
    }
    // Display and OnResponse may destroy the client.
    const TAliveToken::TWatch alive = alive_.Watch();
    Display("< " + line);
    if (OnResponse) {
        const TFtpNotify f = OnResponse;
        f(this);
    }
    if (!ending || alive.Gone())
        return;
    // The handler is cleared before the call, so the handler can install the next one, as
    // RetrFirstReply does.
    const ReplyHandler handler = handler_;
    handler_ = nullptr;
    if (handler)
        (this->*handler)();
}

void TFtpClient::BannerReply()
{
    if (statusCode_ == 220) {
        SetState(ftpConnected);
        const TAliveToken::TWatch alive = alive_.Watch();
        if (OnSessionConnected) {
            const TFtpSessionNotify f = OnSessionConnected;
            f(this, 0);
        }
        if (!alive.Gone())
            StepDone(0);
        return;
    }
    // The request is not ended here: closing raises ControlClosed, which finishes the request with
    // this result.
    result_ = FailureCode(statusCode_);
    errorMessage_ = lastResponse_;
    control_->Close();
}

void TFtpClient::ControlClosed(uint16_t error)
{
    const TAliveToken::TWatch alive = alive_.Watch();
    lines_.Clear();
    // During an abort the state stays ftpAbort.
    if (state_ != ftpAbort)
        SetState(ftpNotConnected);
    if (OnSessionClosed) {
        const TFtpSessionNotify f = OnSessionClosed;
        f(this, error);
        if (alive.Gone())
            return;
    }
    SetState(ftpInternalReady);
    if (error != 0) {
        lastResponse_ = "500 Control connection closed. " + WinsockText(error);
        statusCode_ = 500;
        result_ = 500;
    }
    if (!requestOpen_)
        return;
    // The final reply is in: the data connection ends the transfer.
    if (transferOpen_ && finalReply_ && !dataClosed_)
        return;
    // A request whose reply never came is a failure, not a success.
    if (result_ == 0) {
        result_ = 500;
        statusCode_ = 500;
        lastResponse_ = "500 Control connection closed.";
    }
    if (errorMessage_.empty())
        errorMessage_ = lastResponse_;
    Finish(result_);
}

// ---------------------------------------------------------------- data connection

void TFtpClient::DataStep()
{
    // Drops the previous PASV address and closes any data sockets left from an earlier transfer.
    pasvReply_.clear();
    CloseData();
    if (Passive)
        return SendCommand("PASV", {200, 227}, &TFtpClient::CommandReply);
    try {
        // Listen on the address the server already reaches us at.
        sockaddr_in local{};
        // Gets the local address of the control connection.
        if (control_->GetSockName(local) != 0)
            throw ESocketException("GetSockName: " + WSocketErrorDesc(control_->LastError()));
        listen_->SetProto("tcp");
        listen_->SetAddr(Dotted(local.sin_addr));
        // Port 0 lets the system choose a port, which GetSockName reads back below.
        listen_->SetPort("0");
        listen_->OnSessionAvailable = [this](TWSocket*, uint16_t) { DataAccept(); };
        listen_->Listen();
        sockaddr_in bound{};
        if (listen_->GetSockName(bound) != 0)
            throw ESocketException("GetSockName: " + WSocketErrorDesc(listen_->LastError()));
        local.sin_port = bound.sin_port;
        SendCommand("PORT " + PortArgument(local), {200, 227}, &TFtpClient::CommandReply);
    } catch (const FtpException&) {
        throw;
    } catch (const std::exception& e) {
        FailLocally(550, "550 " + ExceptionClass(e) + ": " + e.what());
    }
}

void TFtpClient::RestStep()
{
    if (!(Options & ftpNoAutoResumeAt)) {
        struct stat st {};
        // Unless disabled, the resume offset is the local file's size, or -1 when the file is
        // missing. For example, a 1000-byte file sends "REST 1000".
        ResumeAt = LocalResumeAt = ::stat(LocalFileName.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
    }
    // A negative offset skips REST.
    if (ResumeAt < 0)
        return StepDone(0);
    SendCommand("REST " + std::to_string(ResumeAt), {}, &TFtpClient::CommandReply);
}

void TFtpClient::RetrStep()
{
    if (!Connected())
        throw FtpException("RETR: not connected");
    if (LocalFileName.empty())
        throw FtpException("LocalFileName empty");
    byteCount_ = 0;
    // Resets the per-transfer flags; both finalReply_ and dataClosed_ must become true for the
    // transfer to complete.
    finalReply_ = dataClosed_ = false;
    dataError_ = writeFailure_ = 0;
    if (!OpenLocalFile())
        return FailLocally(550, "Unable to open local file " + LocalFileName);
    transferOpen_ = true;
    transferStart_ = std::chrono::steady_clock::now();
    if (Passive) {
        try {
            ConnectPassiveData();
        } catch (const std::exception& e) {
            return FailLocally(550, "550 " + ExceptionClass(e) + ": " + e.what());
        }
        // A connect failure reported synchronously through DataConnected may already have ended
        // the request.
        if (!requestOpen_)
            return;
    } else if (earlyData_ >= 0) {
        try {
            AdoptData(std::exchange(earlyData_, -1));
        } catch (const std::exception& e) {
            return FailLocally(550, "550 " + ExceptionClass(e) + ": " + e.what());
        }
    }
    SendCommand(HostFileName.empty() ? std::string("RETR") : "RETR " + HostFileName, {}, &TFtpClient::RetrFirstReply);
}

void TFtpClient::ConnectPassiveData()
{
    std::string address;
    uint16_t port = 0;
    if (!ParsePasvReply(pasvReply_, address, port))
        throw FtpException("no data address in reply \"" + pasvReply_ + "\"");
    // The data connection goes to the server we are talking to, whatever
    // address the reply names: a server must not aim it at a third machine.
    const std::string peer = control_->Addr();
    if (address != peer)
        Display("! Reply names " + address + "; connecting to the server's own address " + peer);
    data_->MultiThreaded = MultiThreaded;
    data_->SetProto("tcp");
    data_->SetAddr(peer);
    data_->SetPort(std::to_string(port));
    data_->SetLocalAddr(LocalAddr);
    // A connected passive socket has linger off; an accepted active socket has linger on with a 10
    // timeout.
    data_->LingerOnOff = wsLingerOff;
    data_->ComponentOptions = wsoNoReceiveLoop;
    data_->OnSessionConnected = [this](TWSocket*, uint16_t error) { DataConnected(error); };
    data_->OnDataAvailable = [this](TWSocket*, uint16_t) { DataAvailable(); };
    data_->OnSessionClosed = [this](TWSocket*, uint16_t error) { DataClosed(error); };
    data_->Connect();
}

void TFtpClient::DataAccept()
{
    try {
        const int handle = listen_->Accept();
        // A negative handle means nothing was accepted; the listener waits for the next event.
        if (handle < 0)
            return;
        // Only one data connection is taken per transfer, so the listener is closed after the
        // first.
        listen_->OnSessionAvailable = nullptr;
        listen_->Close();
        // A server may connect as soon as it has the PORT, before RETR opened
        // the transfer: the connection is kept and taken up by RetrStep.
        if (!transferOpen_) {
            // Replaces any connection kept from before.
            CloseEarlyData();
            earlyData_ = handle;
            return;
        }
        AdoptData(handle);
    } catch (const std::exception& e) {
        ExceptionInCallback(e);
    }
}

// Takes an accepted data connection as the transfer's.
void TFtpClient::AdoptData(int handle)
{
    data_->MultiThreaded = MultiThreaded;
    data_->LingerOnOff = wsLingerOn;
    data_->LingerTimeout = 10;
    data_->ComponentOptions = wsoNoReceiveLoop;
    data_->OnSessionConnected = nullptr;
    data_->OnDataAvailable = [this](TWSocket*, uint16_t) { DataAvailable(); };
    data_->OnSessionClosed = [this](TWSocket*, uint16_t error) { DataClosed(error); };
    data_->Dup(handle);
}

void TFtpClient::DataConnected(uint16_t error)
{
    // Only connect failures during an open transfer are handled.
    if (error == 0 || !transferOpen_)
        return;
    FailLocally(550, "Unable to establish data connection, error #" + std::to_string(error));
}

void TFtpClient::DataAvailable()
{
    if (!transferOpen_)
        return;
    bool abort = false;
    if (OnProgress) {
        const TAliveToken::TWatch alive = alive_.Watch();
        const TFtpProgress f = OnProgress;
        // OnProgress receives the bytes counted so far and may set abort.
        f(this, byteCount_, abort);
        if (alive.Gone() || !transferOpen_)
            return;
    }
    // Closing the data socket raises DataClosed, which completes the transfer once the final reply
    // is in.
    if (abort) {
        Display("! Abort requested");
        data_->Close();
        return;
    }
    char buffer[kDataReadSize];
    const int n = data_->Receive(buffer, sizeof buffer);
    if (n > 0) {
        byteCount_ += n;
        // After the first write failure, data is still read and counted but no longer written, and
        // the socket is shut down.
        if (writeFailure_ == 0 && !WriteAll(localFile_, buffer, n)) {
            writeFailure_ = errno;
            Display("! Error writing local file");
            data_->Shutdown(2);
        }
    } else if (n < 0 && data_->LastError() != WSAEWOULDBLOCK && data_->State() == wsConnected) {
        Display("! Data: Receive error " + std::to_string(data_->LastError()));
        data_->Shutdown(2);
    }
}

void TFtpClient::DataClosed(uint16_t error)
{
    // Ignores a second close, and any close outside an open transfer.
    if (!transferOpen_ || dataClosed_)
        return;
    CloseLocalFile();
    dataClosed_ = true;
    dataError_ = error;
    // Completes the transfer only if the final reply already arrived; otherwise RetrFinalReply
    // completes it.
    if (finalReply_)
        TransferComplete();
}

void TFtpClient::RetrFirstReply()
{
    const int code = statusCode_;
    // A 125 or 15x reply is preliminary; the final reply for the same RETR follows.
    if (code == 125 || (code >= 150 && code <= 159)) {
        handler_ = &TFtpClient::RetrFinalReply;
        return;
    }
    // On a failure, the resume offset is reset.
    ResumeAt = 0;
    if (errorMessage_.empty())
        errorMessage_ = lastResponse_;
    Finish(FailureCode(code));
}

void TFtpClient::RetrFinalReply()
{
    const int code = statusCode_;
    // A 125 reply is also accepted as final here.
    if (code == 125 || code == 226 || code == 250) {
        finalReply_ = true;
        if (dataClosed_)
            TransferComplete();
        return;
    }
    Display("! RETR/LIST/NLST Failed");
    if (errorMessage_.empty())
        errorMessage_ = lastResponse_;
    Finish(FailureCode(code));
}

void TFtpClient::TransferComplete()
{
    transferOpen_ = false;
    const auto elapsed = std::chrono::steady_clock::now() - transferStart_;
    const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    std::string trace =
        "! " + std::to_string(byteCount_) + " bytes received/sent in " + std::to_string(seconds) + " seconds";
    // Skips the rate for transfers under one second. For example, 8000 bytes in 4 s gives 2000
    // Bytes/sec.
    if (seconds != 0)
        trace += " (" + std::to_string(byteCount_ / seconds) + " Bytes/sec)";
    Display(trace);
    ResumeAt = 0;
    // The error with which the data connection closed becomes the result.
    int result = dataError_;
    if (writeFailure_ != 0) {
        // Data that could not be stored is a failed transfer, whatever the server says.
        result = 550;
        statusCode_ = 550;
        lastResponse_ = "550 Error writing local file " + LocalFileName + ": " + std::strerror(writeFailure_);
    }
    if (result != 0 && errorMessage_.empty())
        errorMessage_ = lastResponse_;
    StepDone(result);
}

bool TFtpClient::OpenLocalFile()
{
    CloseLocalFile();
    // An offset of 0 or below creates the file, or truncates an existing one.
    if (LocalResumeAt <= 0) {
        localFile_ = ::open(LocalFileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        return localFile_ >= 0;
    }
    // Without O_CREAT, resuming requires an existing file.
    localFile_ = ::open(LocalFileName.c_str(), O_WRONLY | O_CLOEXEC);
    if (localFile_ < 0)
        return false;
    // Writing past the end would leave a hole of zeros counted as received data.
    struct stat st {};
    // For example, a 500-byte file with LocalResumeAt 1000 is rejected rather than padded.
    if (::fstat(localFile_, &st) != 0 || st.st_size < LocalResumeAt ||
        ::lseek(localFile_, LocalResumeAt, SEEK_SET) != LocalResumeAt) {
        CloseLocalFile();
        return false;
    }
    return true;
}

void TFtpClient::CloseLocalFile()
{
    if (localFile_ >= 0)
        ::close(localFile_);
    localFile_ = -1;
}

void TFtpClient::CloseEarlyData()
{
    if (earlyData_ >= 0)
        ::close(std::exchange(earlyData_, -1));
}

void TFtpClient::CloseData()
{
    CloseEarlyData();
    // Callbacks are cleared before Close, so closing does not raise DataClosed or DataAvailable.
    data_->OnSessionConnected = nullptr;
    data_->OnDataAvailable = nullptr;
    data_->OnSessionClosed = nullptr;
    data_->Close();
    listen_->OnSessionAvailable = nullptr;
    listen_->Close();
}

}  // namespace kalvo
