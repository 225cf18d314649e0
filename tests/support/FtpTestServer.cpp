#include "support/FtpTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace kalvo::test {

namespace {

// This poll timeout bounds how long a thread can take to notice that stop_ has been set.
constexpr int kPollSliceMs = 50;

// Waits until `fd` is ready for `events` or the server stops.
bool WaitReady(int fd, short events, const std::atomic<bool>& stop)
{
    // EINTR and timeouts loop back; any other poll error, or stop_ being set, reports not ready.
    while (!stop) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, kPollSliceMs);
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
    return false;
}

bool SendAll(int fd, const char* data, size_t size, const std::atomic<bool>& stop)
{
    while (size > 0) {
        if (!WaitReady(fd, POLLOUT, stop))
            return false;
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of SIGPIPE, and
        // MSG_DONTWAIT keeps a full buffer from blocking past stop_. A partial send advances the
        // pointer and the loop sends the rest.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Closes a data connection in order: the client sees every byte, then the end.
void FinishData(int& fd)
{
    if (fd >= 0)
        ::shutdown(fd, SHUT_WR);
    CloseFd(fd);
}

sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// A listening socket on 127.0.0.1 at a port chosen by the system; -1 on failure.
int ListenLoopback(uint16_t* port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // SO_REUSEADDR lets a port still in TIME_WAIT be bound again. Binding to port 0 makes the
    // system choose the port, and getsockname reads back which one it chose.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = Loopback(0);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

std::string WithLineEnd(const std::string& text)
{
    // Text that already ends in a newline, including text built by Lines, is sent unchanged. Empty
    // text stays empty, so an empty reply sends nothing.
    if (text.empty() || text.back() == '\n')
        return text;
    return text + "\r\n";
}

std::string Upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}

// Parses "h1,h2,h3,h4,p1,p2" of a PORT command.
bool ParsePort(const std::string& arg, sockaddr_in* out)
{
    unsigned v[6];
    char tail;
    if (std::sscanf(arg.c_str(), "%u,%u,%u,%u,%u,%u%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) != 6)
        return false;
    for (unsigned x : v)
        if (x > 255)
            return false;
    *out = sockaddr_in{};
    out->sin_family = AF_INET;
    out->sin_addr.s_addr = htonl((v[0] << 24) | (v[1] << 16) | (v[2] << 8) | v[3]);
    out->sin_port = htons(uint16_t(v[4] * 256 + v[5]));
    return true;
}

}  // namespace

// One control connection, served on its own thread.
class FtpTestServer::Session {
public:
    Session(FtpTestServer& server, int fd) : server_(server), fd_(fd) {}
    // The session owns all three descriptors, and each one is closed once and reset to -1.
    ~Session()
    {
        CloseFd(pasvFd_);
        CloseFd(earlyFd_);
        CloseFd(fd_);
    }

    void Run()
    {
        if (!Reply(server_.Greeting()))
            return;
        std::string line;
        while (ReadLine(&line)) {
            server_.Record(line);
            if (!Handle(line))
                return;
        }
    }

private:
    bool ReadLine(std::string* line)
    {
        for (;;) {
            // Complete lines are taken from buffer_ first, and any bytes after the newline stay
            // there for the next call. Trailing CR and LF are stripped, so clients sending CRLF
            // and clients sending a bare LF both work.
            const size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                *line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                while (!line->empty() && (line->back() == '\r' || line->back() == '\n'))
                    line->pop_back();
                return true;
            }
            if (!WaitReady(fd_, POLLIN, server_.stop_))
                return false;
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            buffer_.append(chunk, size_t(n));
        }
    }

    bool Reply(const std::string& text)
    {
        const std::string wire = WithLineEnd(text);
        const size_t piece = server_.PieceSize();
        // A piece size of zero sends the reply whole. Otherwise TCP_NODELAY stops the kernel from
        // merging the pieces, and the 2 ms pause spreads one reply over several reads. With a
        // piece size of 4, a 20-byte reply goes out as five sends.
        if (piece == 0)
            return SendAll(fd_, wire.data(), wire.size(), server_.stop_);
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        for (size_t at = 0; at < wire.size(); at += piece) {
            if (!SendAll(fd_, wire.data() + at, std::min(piece, wire.size() - at), server_.stop_))
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Answers one command; false ends the session.
    bool Handle(const std::string& line)
    {
        // The verb is uppercased before lookup, so scripted replies and close-after verbs only
        // match when given in uppercase. Everything after the first space is the argument, which
        // is empty when there is no space.
        const size_t space = line.find(' ');
        const std::string verb = Upper(line.substr(0, space));
        const std::string arg = space == std::string::npos ? std::string() : line.substr(space + 1);

        std::string scripted;
        bool ok;
        if (server_.ScriptedReply(verb, &scripted))
            ok = ScriptedAnswer(verb, scripted);
        else
            ok = DefaultAnswer(verb, arg);
        if (!ok || server_.ClosesAfter(verb) || verb == "QUIT")
            return false;
        return true;
    }

    bool ScriptedAnswer(const std::string& verb, const std::string& text)
    {
        // A scripted PASV reply still opens a listener, so that a well-formed
        // reply naming its port can be followed by a real transfer.
        if (verb == "PASV")
            OpenPasvListener();
        return Reply(text);
    }

    bool DefaultAnswer(const std::string& verb, const std::string& arg)
    {
        std::string content;
        if (verb == "USER")
            return Reply("331 Please specify the password.");
        if (verb == "PASS")
            return Reply("230 Login successful.");
        if (verb == "TYPE")
            return Reply("200 Switching to Binary mode.");
        if (verb == "CWD")
            return Reply("250 Directory successfully changed.");
        if (verb == "SIZE")
            return Reply(server_.File(arg, &content) ? "213 " + std::to_string(content.size())
                                                     : "550 Could not get file size.");
        // The REST offset is kept until the next RETR, which clamps it and resets it to 0. Input
        // that is not a number parses as 0.
        if (verb == "REST") {
            restAt_ = std::strtoll(arg.c_str(), nullptr, 10);
            return Reply("350 Restart position accepted (" + std::to_string(restAt_) + ").");
        }
        if (verb == "PASV")
            return Pasv();
        // PORT drops any passive listener and any earlier early connection. With connectOnPort
        // set, the data connection is opened immediately, before any RETR arrives.
        if (verb == "PORT") {
            CloseFd(pasvFd_);
            CloseFd(earlyFd_);
            havePort_ = ParsePort(arg, &portAddr_);
            if (havePort_ && server_.RetrScript().connectOnPort)
                earlyFd_ = OpenData();
            return Reply(havePort_ ? "200 PORT command successful." : "500 Illegal PORT command.");
        }
        if (verb == "RETR")
            return Retrieve(arg);
        if (verb == "QUIT")
            return Reply("221 Goodbye.");
        return Reply("502 Command not implemented.");
    }

    void OpenPasvListener()
    {
        // Any earlier PORT is forgotten, so if the new listener cannot be opened, RETR answers 425
        // instead of connecting out.
        CloseFd(pasvFd_);
        havePort_ = false;
        pasvFd_ = ListenLoopback(&pasvPort_);
    }

    bool Pasv()
    {
        OpenPasvListener();
        std::string address = server_.PasvAddress();
        // Without a scripted address the reply names loopback. The port is split into high and low
        // bytes, so port 50000 gives 195,80.
        if (address.empty())
            address = "127,0,0,1";
        return Reply("227 Entering Passive Mode (" + address + "," + std::to_string(pasvPort_ / 256) + "," +
                     std::to_string(pasvPort_ % 256) + ").");
    }

    // Accepts (passive) or opens (active) the data connection; -1 on failure.
    int OpenData()
    {
        // Order of preference: a connection opened early on PORT, then the passive listener (which
        // accepts one client and is then closed), then an active connect to the PORT address.
        if (earlyFd_ >= 0)
            return std::exchange(earlyFd_, -1);
        if (pasvFd_ >= 0) {
            if (!WaitReady(pasvFd_, POLLIN, server_.stop_))
                return -1;
            const int fd = ::accept4(pasvFd_, nullptr, nullptr, SOCK_CLOEXEC);
            CloseFd(pasvFd_);
            return fd;
        }
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&portAddr_), sizeof portAddr_) == 0)
            return fd;
        if (fd >= 0)
            ::close(fd);
        return -1;
    }

    bool Retrieve(const std::string& name)
    {
        std::string content;
        if (!server_.File(name, &content))
            return Reply("550 Failed to open file.");
        if (pasvFd_ < 0 && !havePort_)
            return Reply("425 Use PORT or PASV first.");
        const Retr retr = server_.RetrScript();
        if (!Reply(retr.startReply))
            return false;
        // A transfer follows only a 1xx preliminary reply. An empty start reply sends nothing and
        // is treated as a refusal.
        if (retr.startReply.empty() || retr.startReply[0] != '1')
            return true;  // refused: no transfer follows
        if (!retr.connectData)
            return true;  // the transfer never comes; keep answering commands
        int data = OpenData();
        // A PORT address serves one transfer, just as a passive listener does; the next RETR needs
        // a new PORT or PASV.
        havePort_ = false;
        if (data < 0)
            return Reply("425 Failed to establish connection.");
        ++server_.dataConnections_;

        // The REST offset is clamped to [0, size]. With a 10-byte file, REST 4 sends bytes 4 to 9
        // and REST 99 sends nothing; a closeDataAfter of 3 then caps the first case to bytes 4 to
        // 6.
        const size_t from = size_t(std::clamp<int64_t>(restAt_, 0, int64_t(content.size())));
        restAt_ = 0;
        size_t count = content.size() - from;
        if (retr.closeDataAfter >= 0)
            count = std::min(count, size_t(retr.closeDataAfter));
        // A client that closes the data connection early ends the sending; the
        // final reply still follows.
        SendAll(data, content.data() + from, count, server_.stop_);
        // With finalBeforeDataClose set, the final reply goes out while the data connection is
        // still open, so the client receives the two events in the reverse of the usual order.
        if (retr.finalBeforeDataClose) {
            const bool ok = Reply(retr.finalReply);
            FinishData(data);
            return ok;
        }
        FinishData(data);
        return Reply(retr.finalReply);
    }

    FtpTestServer& server_;
    int fd_;
    std::string buffer_;
    // The passive listener from the last PASV; it is -1 once a client has been accepted or the
    // listener has been replaced.
    int pasvFd_ = -1;
    int earlyFd_ = -1;  // a data connection opened on PORT, before RETR
    uint16_t pasvPort_ = 0;
    bool havePort_ = false;
    sockaddr_in portAddr_{};
    int64_t restAt_ = 0;
};

FtpTestServer::FtpTestServer()
{
    listenFd_ = ListenLoopback(&port_);
    if (listenFd_ < 0)
        throw std::runtime_error("FtpTestServer: cannot listen on 127.0.0.1");
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

FtpTestServer::~FtpTestServer()
{
    // Setting stop_ makes every WaitReady return false within one poll slice, so the accept loop
    // and the sessions finish and can be joined.
    stop_ = true;
    acceptThread_.join();
    for (std::thread& t : sessionThreads_)
        t.join();
    ::close(listenFd_);
}

void FtpTestServer::AcceptLoop()
{
    // sessionThreads_ is changed only on this thread, and the destructor reads it only after
    // joining this thread, so it needs no lock.
    while (WaitReady(listenFd_, POLLIN, stop_)) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++sessions_;
        // The shared_ptr captured by the thread keeps the session alive until Run returns; the
        // session's destructor then closes its sockets.
        auto session = std::make_shared<Session>(*this, fd);
        sessionThreads_.emplace_back([session] { session->Run(); });
    }
}

void FtpTestServer::Record(const std::string& line)
{
    std::lock_guard lock(mutex_);
    commands_.push_back(line);
}

std::vector<std::string> FtpTestServer::Commands() const
{
    std::lock_guard lock(mutex_);
    return commands_;
}

std::vector<std::string> FtpTestServer::Verbs() const
{
    // Verbs are derived from the recorded lines in the same way Handle splits them, so they come
    // back uppercase and without arguments.
    std::vector<std::string> verbs;
    for (const std::string& line : Commands())
        verbs.push_back(Upper(line.substr(0, line.find(' '))));
    return verbs;
}

// Joins lines into one multi-line reply. Its final CRLF makes WithLineEnd send the reply
// unchanged.
std::string FtpTestServer::Lines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

void FtpTestServer::SetGreeting(const std::string& text)
{
    std::lock_guard lock(mutex_);
    script_.greeting = text;
}

void FtpTestServer::SetReply(const std::string& verb, const std::string& text)
{
    std::lock_guard lock(mutex_);
    script_.replies[verb] = text;
}

void FtpTestServer::CloseAfter(const std::string& verb)
{
    std::lock_guard lock(mutex_);
    script_.closeAfter.insert(verb);
}

void FtpTestServer::SetFile(const std::string& name, const std::string& content)
{
    std::lock_guard lock(mutex_);
    script_.files[name] = content;
}

void FtpTestServer::SetRetr(const Retr& retr)
{
    std::lock_guard lock(mutex_);
    script_.retr = retr;
}

void FtpTestServer::SetPasvAddress(const std::string& commaSeparated)
{
    std::lock_guard lock(mutex_);
    script_.pasvAddress = commaSeparated;
}

void FtpTestServer::SetPieceSize(size_t bytes)
{
    std::lock_guard lock(mutex_);
    script_.pieceSize = bytes;
}

std::string FtpTestServer::Greeting() const
{
    std::lock_guard lock(mutex_);
    return script_.greeting;
}

// The reply is copied out under the lock, so the session thread never holds a reference into
// script_ while a test changes it.
bool FtpTestServer::ScriptedReply(const std::string& verb, std::string* text) const
{
    std::lock_guard lock(mutex_);
    const auto it = script_.replies.find(verb);
    if (it == script_.replies.end())
        return false;
    *text = it->second;
    return true;
}

bool FtpTestServer::ClosesAfter(const std::string& verb) const
{
    std::lock_guard lock(mutex_);
    return script_.closeAfter.count(verb) > 0;
}

bool FtpTestServer::File(const std::string& name, std::string* content) const
{
    std::lock_guard lock(mutex_);
    const auto it = script_.files.find(name);
    if (it == script_.files.end())
        return false;
    *content = it->second;
    return true;
}

FtpTestServer::Retr FtpTestServer::RetrScript() const
{
    std::lock_guard lock(mutex_);
    return script_.retr;
}

std::string FtpTestServer::PasvAddress() const
{
    std::lock_guard lock(mutex_);
    return script_.pasvAddress;
}

size_t FtpTestServer::PieceSize() const
{
    std::lock_guard lock(mutex_);
    return script_.pieceSize;
}

}  // namespace kalvo::test
