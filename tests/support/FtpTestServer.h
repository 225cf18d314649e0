// A scriptable FTP server for tests. It runs on its own threads with plain
// blocking POSIX sockets, independent of the event loop of the client under
// test, and listens on 127.0.0.1 at a port chosen by the system.
//
// Every command is recorded. Each command verb can be given any reply text
// (multi-line replies included, or no reply at all); without a script the
// server behaves like a small read-only server that serves the files set with
// SetFile over passive (PASV) or active (PORT) data connections, resuming at
// the offset of the last REST.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kalvo::test {

class FtpTestServer {
public:
    // How RETR behaves when a file is served.
    struct Retr {
        std::string startReply = "150 Opening BINARY mode data connection";
        std::string finalReply = "226 Transfer complete";
        // Close the data connection after this many bytes (-1: send the whole file).
        int64_t closeDataAfter = -1;
        // Send the final reply before closing the data connection (as many servers do).
        bool finalBeforeDataClose = false;
        // Open (active) or accept (passive) the data connection. When false the
        // start reply is sent and then nothing happens: a transfer that never comes.
        bool connectData = true;
        // Active mode: open the data connection as soon as PORT arrives, before
        // RETR (as pyftpdlib does), and use it for the transfer that follows.
        bool connectOnPort = false;
    };

    FtpTestServer();
    ~FtpTestServer();
    FtpTestServer(const FtpTestServer&) = delete;
    FtpTestServer& operator=(const FtpTestServer&) = delete;

    uint16_t Port() const { return port_; }

    // The text sent when a client connects. Replies and the greeting are sent
    // as given, with CR LF appended unless the text already ends with LF; an
    // empty text sends nothing (a silent server).
    void SetGreeting(const std::string& text);
    // The reply to every command with this verb (upper case, e.g. "CWD").
    // A scripted RETR or PASV reply replaces the transfer or the data listener.
    void SetReply(const std::string& verb, const std::string& text);
    // Close the control connection right after replying to this verb.
    void CloseAfter(const std::string& verb);
    // A file served by SIZE and RETR.
    void SetFile(const std::string& name, const std::string& content);
    void SetRetr(const Retr& retr);
    // Address text ("a,b,c,d") put into the 227 reply instead of the real one;
    // the port is still that of the real data listener.
    void SetPasvAddress(const std::string& commaSeparated);
    // Send every reply in pieces of this many bytes, each flushed on its own,
    // so that the client receives lines split across reads.
    void SetPieceSize(size_t bytes);

    // The command lines received so far, without line ends, in order.
    std::vector<std::string> Commands() const;
    // The verbs of Commands().
    std::vector<std::string> Verbs() const;
    // Control connections accepted so far.
    int Sessions() const { return sessions_; }
    // Data connections opened (active) or accepted (passive) so far.
    int DataConnections() const { return dataConnections_; }

    // Joins lines with CR LF, for multi-line replies.
    static std::string Lines(const std::vector<std::string>& lines);

private:
    class Session;

    void AcceptLoop();
    void Record(const std::string& line);

    struct Script {
        std::string greeting = "220 Test FTP server ready";
        std::map<std::string, std::string> replies;
        std::set<std::string> closeAfter;
        std::map<std::string, std::string> files;
        Retr retr;
        std::string pasvAddress;
        size_t pieceSize = 0;
    };
    // Thread-safe reads of the script for the session threads.
    std::string Greeting() const;
    bool ScriptedReply(const std::string& verb, std::string* text) const;
    bool ClosesAfter(const std::string& verb) const;
    bool File(const std::string& name, std::string* content) const;
    Retr RetrScript() const;
    std::string PasvAddress() const;
    size_t PieceSize() const;

    mutable std::mutex mutex_;
    Script script_;
    std::vector<std::string> commands_;

    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> sessions_{0};
    std::atomic<int> dataConnections_{0};
    std::thread acceptThread_;
    std::vector<std::thread> sessionThreads_;
};

}  // namespace kalvo::test
