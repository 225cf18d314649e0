// TFtpClient: downloads one remote file, from a given offset, into a local
// file over FTP, asynchronously on the owner thread's event loop.
//
// One TWSocket carries the control connection, a second one the data
// connection (passive: PASV and connect; active: PORT and accept). Every
// operation returns at once; its outcome arrives once in OnRequestDone, posted
// from the event loop. Misuse raises FtpException synchronously. Destroying the
// client closes both connections and the local file without any callback.
#pragma once

#include "core/AliveToken.h"
#include "net/WSocket.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class QObject;

namespace kalvo {

enum TFtpState {
    ftpNotConnected,
    ftpReady,
    ftpInternalReady,
    ftpDnsLookup,
    ftpConnected,
    ftpAbort,
    ftpWaitingBanner,
    ftpWaitingResponse,
    ftpPasvReady
};

// The request kinds reported by OnRequestDone.
enum TFtpRequest {
    ftpNone,
    ftpConnectAsync,
    ftpTypeSetAsync,
    ftpCwdAsync,
    ftpSizeAsync,
    ftpRestAsync,
    ftpGetAsync,
    ftpRestGetAsync
};

enum TFtpOption : unsigned { ftpAcceptLF = 1u, ftpNoAutoResumeAt = 2u };

// Kept for callers that set it; Linux has no mandatory file sharing modes, so
// the local file is opened the same way for each.
enum TFtpShareMode { ftpShareCompat, ftpShareExclusive, ftpShareDenyWrite, ftpShareDenyRead, ftpShareDenyNone };

enum TFtpConnectionType { ftpDirect };

class FtpException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The address and port of a 227 reply: six numbers 0..255 between "(" and ")".
// False when they cannot be read or the port is 0.
bool ParsePasvReply(const std::string& line, std::string& address, uint16_t& port);

// The text after "PORT ": four address bytes and the port's high and low byte.
std::string PortArgument(const sockaddr_in& local);

// Splits received control bytes into lines. A line ends at LF (acceptLF) or at
// CR LF; trailing CR and LF characters are removed. At most 4095 bytes without
// a line end are held.
class TFtpLineBuffer {
public:
    static constexpr int kCapacity = 4095;
    explicit TFtpLineBuffer(bool acceptLF = true) : acceptLF_(acceptLF) {}
    void SetAcceptLF(bool on) { acceptLF_ = on; }
    // Free room for the next read; 0 when a line has outgrown the buffer.
    int Room() const { return kCapacity - int(text_.size()); }
    void Append(const char* data, int len) { text_.append(data, size_t(len)); }
    // Takes the next complete line off; false when none is complete.
    bool TakeLine(std::string& line);
    void Clear() { text_.clear(); }

private:
    bool acceptLF_;
    std::string text_;
};

class TFtpClient {
public:
    using TFtpNotify = std::function<void(TFtpClient* sender)>;
    using TFtpSessionNotify = std::function<void(TFtpClient* sender, int error)>;
    using TFtpRequestDone = std::function<void(TFtpClient* sender, TFtpRequest rqType, int error)>;
    using TFtpProgress = std::function<void(TFtpClient* sender, int64_t count, bool& abort)>;
    using TFtpText = std::function<void(TFtpClient* sender, std::string& text)>;
    using TFtpBgException = std::function<void(TFtpClient* sender, const std::exception& e, bool& canClose)>;

    TFtpClient();
    ~TFtpClient();
    TFtpClient(const TFtpClient&) = delete;
    TFtpClient& operator=(const TFtpClient&) = delete;

    // Set by the caller.
    std::string HostName;
    std::string Port = "ftp";
    std::string UserName, PassWord;
    std::string HostDirName, HostFileName, LocalFileName;
    unsigned Options = ftpAcceptLF;
    int64_t ResumeAt = 0;
    int64_t LocalResumeAt = 0;
    bool Passive = false;
    bool Binary = true;
    TFtpShareMode ShareMode = ftpShareExclusive;
    TFtpConnectionType ConnectionType = ftpDirect;
    std::string LocalAddr = "0.0.0.0";
    bool MultiThreaded = false;
    int Timeout = 15;  // only for blocking operations, which this client does not offer

    // Read by the caller.
    int StatusCode() const { return statusCode_; }
    const std::string& LastResponse() const { return lastResponse_; }
    const std::string& ErrorMessage() const { return errorMessage_; }
    int64_t SizeResult() const { return sizeResult_; }
    bool Connected() const;
    TFtpState State() const { return state_; }

    TFtpNotify OnStateChange;
    TFtpSessionNotify OnSessionConnected;
    TFtpSessionNotify OnSessionClosed;
    TFtpRequestDone OnRequestDone;
    TFtpProgress OnProgress;
    TFtpText OnCommand;  // may change the command before it is sent
    TFtpNotify OnResponse;
    TFtpText OnDisplay;  // trace: "> " commands, "< " replies, "! " notes
    TFtpBgException OnBgException;

    void ConnectAsync();
    void TypeBinaryAsync();
    void CwdAsync();
    void SizeAsync();
    void RestAsync();
    void GetAsync();
    void RestGetAsync();
    // Closes both connections at once; an open request ends with its result.
    void Abort();

private:
    // The steps of an operation, run in this order; the bits of a step set.
    enum Step : unsigned {
        stOpen = 1,
        stUser = 2,
        stPass = 4,
        stCwd = 8,
        stType = 16,
        stSize = 32,
        stData = 64,
        stRest = 128,
        stRetr = 256
    };
    using ReplyHandler = void (TFtpClient::*)();

    void Start(TFtpRequest request, unsigned steps, bool needsConnection);
    void RunNextStep();
    void RunStep(Step step);
    void StepDone(int result);
    void Finish(int result);
    void EndRequest(int result);
    void FailLocally(int code, const std::string& response);

    void SetState(TFtpState state);
    void Display(std::string text);
    void SendCommand(const std::string& command, std::vector<int> accepted, ReplyHandler handler);
    void SendLine(std::string command);

    // Control connection.
    void OpenStep();
    void ControlLookupDone(uint16_t error);
    void ControlConnected(uint16_t error);
    void ControlDataAvailable();
    void ControlClosed(uint16_t error);
    void HandleLine(const std::string& line);
    void BannerReply();
    void CommandReply();
    void UserReply();

    // Data connection and transfer.
    void DataStep();
    void RestStep();
    void RetrStep();
    void ConnectPassiveData();
    void DataAccept();
    void AdoptData(int handle);
    void CloseEarlyData();
    void DataConnected(uint16_t error);
    void DataAvailable();
    void DataClosed(uint16_t error);
    void RetrFirstReply();
    void RetrFinalReply();
    void TransferComplete();
    bool OpenLocalFile();
    void CloseLocalFile();
    void CloseData();
    void ExceptionInCallback(const std::exception& e);

    std::unique_ptr<TWSocket> control_;
    std::unique_ptr<TWSocket> data_;
    std::unique_ptr<TWSocket> listen_;
    int earlyData_ = -1;                // a data connection the server opened before RETR; taken up by RetrStep
    std::unique_ptr<QObject> context_;  // receiver of posted completions; destroyed with the client
    TAliveToken alive_;

    TFtpState state_ = ftpReady;
    int statusCode_ = 0;
    std::string lastResponse_, errorMessage_;
    int64_t sizeResult_ = 0;

    TFtpLineBuffer lines_;
    std::vector<int> accepted_;  // accepted codes of the command in progress; empty: below 500
    bool acceptBelow500_ = false;
    ReplyHandler handler_ = nullptr;  // for the next ending reply line
    TFtpRequest request_ = ftpNone;
    bool requestOpen_ = false;
    int result_ = 0;
    unsigned steps_ = 0;
    Step lastStep_ = stOpen;
    bool userGot230_ = false;
    std::string pasvReply_;

    int localFile_ = -1;
    int64_t byteCount_ = 0;
    bool finalReply_ = false;
    bool dataClosed_ = false;
    int dataError_ = 0;     // error with which the data connection closed
    int writeFailure_ = 0;  // the local file could not be written
    bool transferOpen_ = false;
    std::chrono::steady_clock::time_point transferStart_;
};

}  // namespace kalvo
