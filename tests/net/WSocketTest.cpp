#include "net/WSocket.h"
#include "net/NameLookup.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kalvo;
using test::WaitFor;

namespace {

// A raw blocking listener on 127.0.0.1 for the peer side of a test.
class RawListener {
public:
    // Binding to port 0 lets the kernel pick a free port, which getsockname then reads back. A
    // backlog of 4 lets the kernel complete a connect before Accept is called, so tests connect
    // first and accept afterwards.
    RawListener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 4);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        // sin_port comes back in network order and is converted for SetPort.
        port_ = ntohs(a.sin_port);
    }
    // Closing the fd stops listening, so a later connect to the same port is refused.
    ~RawListener() { ::close(fd_); }
    int Port() const { return port_; }
    // Blocks until a connection is queued and returns its fd, or -1 on failure.
    int Accept() { return ::accept(fd_, nullptr, nullptr); }

private:
    int fd_ = -1, port_ = 0;
};

// Records the callbacks of one socket as text.
struct Events {
    // Each entry is a callback name followed by its code, e.g. "closed 10054".
    std::vector<std::string> log;
    std::string received;
    void Attach(TWSocket& s)
    {
        s.OnSessionConnected = [this](TWSocket*, uint16_t e) { log.push_back("connected " + std::to_string(e)); };
        s.OnSessionClosed = [this](TWSocket*, uint16_t e) { log.push_back("closed " + std::to_string(e)); };
        s.OnDataSent = [this](TWSocket*, uint16_t e) { log.push_back("sent " + std::to_string(e)); };
        s.OnError = [this](TWSocket* s) { log.push_back("error " + std::to_string(s->LastError())); };
        // Reads at most 1000 bytes per notification into received; a result of 0 or less is
        // ignored.
        s.OnDataAvailable = [this](TWSocket* s, uint16_t) {
            char buf[1000];
            const int n = s->Receive(buf, sizeof buf);
            if (n > 0)
                received.append(buf, size_t(n));
        };
    }
    // rfind(prefix, 0) == 0 is a starts-with test, so "closed" counts both "closed 0" and "closed
    // 10054".
    int Count(const std::string& prefix) const
    {
        return int(
            std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }
};

// The port is passed as text, and Connect returns before the connection is made; results come
// through the callbacks.
void ConnectTo(TWSocket& s, int port)
{
    s.SetAddr("127.0.0.1");
    s.SetPort(std::to_string(port));
    s.Connect();
}

}  // namespace

TEST(WSocketErrorDescTest, GivesTheFixedTexts)
{
    // Known WinSock codes map to fixed texts; an unknown code such as 12345, or a negative one,
    // gives "Not a WinSock error".
    const std::pair<int, const char*> cases[] = {
        {0, "No Error"},
        {10004, "Interrupted system call"},
        {10035, "Operation would block"},
        {10053, "Connection aborted"},
        {10054, "Connection reset by peer"},
        {10060, "Connection timed out"},
        {10061, "Connection refused"},
        {10093, "WinSock not initialized"},
        {11001, "Host not found"},
        {11004, "No Data"},
        {12345, "Not a WinSock error"},
        {-1, "Not a WinSock error"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(WSocketErrorDesc(code), text) << code;
}

TEST(WSocketErrorDescTest, MapsErrnoToWinSockCodes)
{
    // Each errno maps to its WinSock code, e.g. ECONNREFUSED to 10061, whose text above is
    // "Connection refused".
    const std::pair<int, int> cases[] = {
        {0, 0},         {EAGAIN, 10035},    {EINPROGRESS, 10036}, {ECONNREFUSED, 10061}, {ECONNRESET, 10054},
        {EPIPE, 10053}, {ETIMEDOUT, 10060}, {ENOTCONN, 10057},    {EADDRINUSE, 10048},   {EHOSTUNREACH, 10065},
    };
    for (const auto& [err, code] : cases)
        EXPECT_EQ(WSocketErrorFromErrno(err), code) << err;
}

TEST(WSocketTest, DottedAddressAnswersBeforeDnsLookupReturns)
{
    TWSocket s;
    int error = -1;
    s.OnDnsLookupDone = [&](TWSocket*, uint16_t e) { error = e; };
    // A dotted address needs no resolver, so OnDnsLookupDone fires inside DnsLookup itself.
    s.DnsLookup("10.0.0.1");
    EXPECT_EQ(error, 0);
    EXPECT_EQ(s.DnsResult(), "10.0.0.1");
    EXPECT_EQ(s.DnsResultList(), std::vector<std::string>{"10.0.0.1"});
}

TEST(WSocketTest, HostNameIsLookedUpFromTheEventLoop)
{
    TWSocket s;
    int error = -1;
    s.OnDnsLookupDone = [&](TWSocket*, uint16_t e) { error = e; };
    s.DnsLookup("localhost");
    // A name, unlike a dotted address, is answered only from the event loop.
    EXPECT_EQ(error, -1) << "a name lookup must not answer inside DnsLookup";
    ASSERT_TRUE(WaitFor([&] { return error != -1; }));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(s.DnsResult(), "127.0.0.1");
}

TEST(WSocketTest, UnknownHostReportsResolverError)
{
    TWSocket s;
    int error = -1;
    s.OnDnsLookupDone = [&](TWSocket*, uint16_t e) { error = e; };
    s.DnsLookup("no-such-host.invalid");
    // A longer wait is allowed because the resolver may take a while to fail; any code from 11001
    // to 11004 is accepted.
    ASSERT_TRUE(WaitFor([&] { return error != -1; }, std::chrono::seconds(30)));
    EXPECT_GE(error, 11001);
    EXPECT_LE(error, 11004);
    EXPECT_TRUE(s.DnsResult().empty());
}

TEST(WSocketTest, EmptyHostNameAndCancelledLookupReportErrors)
{
    TWSocket s;
    std::vector<int> errors;
    std::string message;
    s.OnDnsLookupDone = [&](TWSocket*, uint16_t e) { errors.push_back(e); };
    s.OnError = [&](TWSocket* sock) { message = sock->LastErrorMessage(); };
    // An empty name fails inside the call: OnError gets the message and OnDnsLookupDone the code
    // 10022.
    s.DnsLookup("");
    EXPECT_EQ(message, "DNS lookup: invalid host name.");
    EXPECT_EQ(errors, std::vector<int>{10022});

    // A second lookup replaces the first without a report for it.
    errors.clear();
    s.DnsLookup("localhost");
    // The second call replaces the first, and the extra 100 ms of events would expose a late
    // report for the replaced lookup.
    s.DnsLookup("localhost");
    ASSERT_TRUE(WaitFor([&] { return !errors.empty(); }));
    test::RunEventsFor(std::chrono::milliseconds(100));
    EXPECT_EQ(errors, std::vector<int>{0});

    errors.clear();
    s.DnsLookup("localhost");
    // Cancelling reports 10004 at once, and the 200 ms that follow check that the resolver's
    // answer is dropped.
    s.CancelDnsLookup();
    EXPECT_EQ(errors, std::vector<int>{10004});
    test::RunEventsFor(std::chrono::milliseconds(200));
    EXPECT_EQ(errors, std::vector<int>{10004}) << "a cancelled lookup must not report again";
}

TEST(WSocketTest, DestroyingDuringLookupReportsNothing)
{
    int calls = 0;
    {
        TWSocket s;
        s.OnDnsLookupDone = [&](TWSocket*, uint16_t) { ++calls; };
        s.DnsLookup("localhost");
    }
    // The socket is destroyed while its lookup is pending, and the answer that arrives later must
    // not reach the callback.
    test::RunEventsFor(std::chrono::milliseconds(200));
    EXPECT_EQ(calls, 0);
}

// Listen, Accept and Dup on one side, Connect on the other; data both ways.
TEST(WSocketTest, ListenAcceptDupAndExchangeData)
{
    TWSocket listener, server, client;
    Events serverEvents, clientEvents;
    listener.SetAddr("127.0.0.1");
    listener.SetPort("0");
    // Dup hands the accepted connection to server, so server's callbacks, attached below, fire for
    // that connection.
    listener.OnSessionAvailable = [&](TWSocket* l, uint16_t) { server.Dup(l->Accept()); };
    listener.Listen();
    ASSERT_EQ(listener.State(), wsListening);
    // The port was given as "0", so GetXPort reads the port the kernel chose.
    const int port = listener.GetXPort();
    ASSERT_GT(port, 0);

    serverEvents.Attach(server);
    clientEvents.Attach(client);
    std::vector<TSocketState> states;
    client.OnChangeState = [&](TWSocket*, TSocketState, TSocketState n) { states.push_back(n); };
    ConnectTo(client, port);
    ASSERT_TRUE(WaitFor([&] { return clientEvents.Count("connected") == 1 && server.State() == wsConnected; }));
    EXPECT_EQ(clientEvents.log.front(), "connected 0");
    EXPECT_EQ(states, (std::vector<TSocketState>{wsOpened, wsConnecting, wsConnected}));

    // OnDataSent comes from the event loop, never inside Send.
    EXPECT_EQ(client.SendStr("hello"), 5);
    EXPECT_EQ(clientEvents.Count("sent"), 0);
    ASSERT_TRUE(WaitFor([&] { return serverEvents.received == "hello" && clientEvents.Count("sent") == 1; }));

    // A peer that sends and closes at once: all data first, then one close.
    std::string big(300000, 'x');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char('a' + i % 26);
    server.SendStr(big);
    bool allBeforeClose = false;
    // Replaces the recorder's handler, to check that every byte had arrived when the close was
    // reported.
    client.OnSessionClosed = [&](TWSocket*, uint16_t e) {
        clientEvents.log.push_back("closed " + std::to_string(e));
        allBeforeClose = clientEvents.received == big;
    };
    // The server closes only after OnDataSent says its buffer is drained, so the test checks
    // delivery, not what Close does with unsent data.
    ASSERT_TRUE(WaitFor([&] { return serverEvents.Count("sent") == 1; }));
    server.Close();
    ASSERT_TRUE(WaitFor([&] { return clientEvents.Count("closed") > 0; }));
    // Runs events a little longer so that a second close report would be seen.
    test::RunEventsFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(allBeforeClose);
    EXPECT_EQ(clientEvents.Count("closed"), 1);
    EXPECT_EQ(client.State(), wsClosed);
    // The client read only the large payload, since "hello" went the other way.
    EXPECT_EQ(client.ReadCount(), int64_t(5 * 0 + big.size()));
}

TEST(WSocketTest, RefusedConnectionReportsErrorThenClosed)
{
    int port;
    {
        // The listener is closed when this scope ends, so the connect is refused:
        // OnSessionConnected gets 10061, then the close reports 0.
        RawListener closedSoon;
        port = closedSoon.Port();
    }
    TWSocket s;
    Events ev;
    ev.Attach(s);
    ConnectTo(s, port);
    ASSERT_TRUE(WaitFor([&] { return ev.Count("closed") == 1; }));
    EXPECT_EQ(ev.log, (std::vector<std::string>{"connected 10061", "closed 0"}));
    EXPECT_EQ(s.State(), wsClosed);
}

TEST(WSocketTest, PortsOutsideTheRangeAreRefusedNotWrapped)
{
    // Out-of-range or empty ports are refused, not wrapped modulo 65536. With OnError set, Connect
    // reports the error instead of throwing. The code is checked only for non-empty ports.
    for (const std::string port : {"65536", "70000", "-1", "99999999999", ""}) {
        TWSocket s;
        std::string message;
        s.OnError = [&](TWSocket* sock) { message = sock->LastErrorMessage(); };
        s.SetAddr("127.0.0.1");
        s.SetPort(port);
        s.Connect();
        EXPECT_EQ(s.State(), wsClosed) << port;
        EXPECT_NE(message, "") << port;
        if (!port.empty()) {
            EXPECT_EQ(s.LastError(), WSAEINVAL) << port;
        }
    }
    // Without an OnError handler the same refusal is thrown as ESocketException, with the caller's
    // name in front of the text.
    TWSocket s;
    s.SetAddr("127.0.0.1");
    s.SetPort("65536");
    try {
        s.Connect();
        FAIL() << "expected ESocketException";
    } catch (const ESocketException& e) {
        EXPECT_STREQ(e.what(), "connect: WSocketResolvePort: Invalid Port.");
    }
}

TEST(WSocketTest, MisuseIsRefusedWithItsMessage)
{
    TWSocket s;
    // No OnError handler is set, so the missing port is thrown rather than reported.
    EXPECT_THROW(s.Connect(), ESocketException);  // no port
    s.SetPort("80");
    try {
        s.Connect();
        FAIL();
    } catch (const ESocketException& e) {
        EXPECT_STREQ(e.what(), "Connect: No IP Address Specified");
    }
    try {
        s.SetLocalAddr("1.2.3");
        FAIL();
    } catch (const ESocketException& e) {
        EXPECT_STREQ(e.what(), "SetLocalAddr(): Invalid IP address");
    }
    try {
        s.Accept();
        FAIL();
    } catch (const ESocketException& e) {
        EXPECT_STREQ(e.what(), "not a listening socket");
    }
    // Send on an unconnected socket: -1 and 10057 through OnError.
    int lastError = 0;
    // Once OnError is set, a send on an unconnected socket returns -1 and reports 10057; an empty
    // send returns 0.
    s.OnError = [&](TWSocket* sock) { lastError = sock->LastError(); };
    EXPECT_EQ(s.SendStr("x"), -1);
    EXPECT_EQ(lastError, WSAENOTCONN);
    EXPECT_EQ(s.SendStr(""), 0);
}

TEST(WSocketTest, SettingsAreRefusedWhileConnectedAndResetByClose)
{
    RawListener peer;
    TWSocket s;
    Events ev;
    ev.Attach(s);
    s.SetLocalAddr("127.0.0.1");
    ConnectTo(s, peer.Port());
    const int fd = peer.Accept();
    ASSERT_TRUE(WaitFor([&] { return s.State() == wsConnected; }));
    try {
        s.SetPort("81");
        FAIL();
    } catch (const ESocketException& e) {
        EXPECT_STREQ(e.what(), "Cannot change Port if not closed");
    }
    // The refused SetPort leaves the old port in place.
    EXPECT_EQ(s.Port(), std::to_string(peer.Port()));
    EXPECT_THROW(s.SetAddr("127.0.0.2"), ESocketException);
    s.Close();
    EXPECT_EQ(ev.log.back(), "closed 0");
    EXPECT_EQ(s.LocalAddr(), "0.0.0.0");
    // Addr and Port must be assigned again before the next Connect.
    s.Connect();
    EXPECT_EQ(s.LastErrorMessage(), "Connect: No Port Specified");
    EXPECT_EQ(s.State(), wsClosed);
    ::close(fd);
}

TEST(WSocketTest, DestroyingAConnectedSocketFiresNothing)
{
    RawListener peer;
    int closed = 0;
    auto s = std::make_unique<TWSocket>();
    s->OnSessionClosed = [&](TWSocket*, uint16_t) { ++closed; };
    ConnectTo(*s, peer.Port());
    const int fd = peer.Accept();
    ASSERT_TRUE(WaitFor([&] { return s->State() == wsConnected; }));
    // Destroying a connected socket ends the connection without firing OnSessionClosed; the peer's
    // recv returning 0 or less shows that it ended.
    s.reset();
    test::RunEventsFor(std::chrono::milliseconds(50));
    EXPECT_EQ(closed, 0);
    char c;
    EXPECT_LE(::recv(fd, &c, 1, 0), 0) << "the peer must see the connection end";
    ::close(fd);
}

TEST(WSocketTest, PeerResetReportsConnectionReset)
{
    RawListener peer;
    TWSocket s;
    Events ev;
    ev.Attach(s);
    ConnectTo(s, peer.Port());
    const int fd = peer.Accept();
    ASSERT_TRUE(WaitFor([&] { return s.State() == wsConnected; }));
    ::send(fd, "abc", 3, 0);
    // Linger on with a zero time makes close send a reset, which the socket reports as 10054.
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
    ASSERT_TRUE(WaitFor([&] { return ev.Count("closed") == 1; }));
    EXPECT_EQ(ev.log.back(), "closed 10054");
    EXPECT_EQ(s.State(), wsClosed);
}

TEST(WSocketTest, ExceptionInCallbackIsOfferedAndAbortsTheSocket)
{
    RawListener peer;
    TWSocket s;
    std::string offered;
    int closed = 0;
    s.OnSessionConnected = [](TWSocket*, uint16_t) { throw std::runtime_error("boom"); };
    // The handler leaves canClose true, so the socket is aborted after the throw and
    // OnSessionClosed fires once.
    s.OnBgException = [&](TWSocket*, const std::exception& e, bool& canClose) {
        offered = e.what();
        EXPECT_TRUE(canClose);
    };
    s.OnSessionClosed = [&](TWSocket*, uint16_t) { ++closed; };
    ConnectTo(s, peer.Port());
    const int fd = peer.Accept();
    ASSERT_TRUE(WaitFor([&] { return closed == 1; }));
    EXPECT_EQ(offered, "boom");
    EXPECT_EQ(s.State(), wsClosed);
    ::close(fd);
}

TEST(WSocketTest, ExceptionInDataCallbackKeepsTheConnection)
{
    RawListener peer;
    TWSocket s;
    std::string received;
    bool thrown = false;
    // The 4-byte buffer forces several notifications for 10 bytes. Only the first one throws, and
    // the later ones must still deliver the rest on the same connection.
    s.OnDataAvailable = [&](TWSocket* sock, uint16_t) {
        char buf[4];
        const int n = sock->Receive(buf, sizeof buf);
        if (n > 0)
            received.append(buf, size_t(n));
        if (!thrown) {
            thrown = true;
            throw std::runtime_error("ignored");
        }
    };
    ConnectTo(s, peer.Port());
    const int fd = peer.Accept();
    ASSERT_TRUE(WaitFor([&] { return s.State() == wsConnected; }));
    ::send(fd, "0123456789", 10, 0);
    ASSERT_TRUE(WaitFor([&] { return received == "0123456789"; }));
    EXPECT_EQ(s.State(), wsConnected);
    ::close(fd);
}

TEST(WSocketTest, SendBufferKeepsOrderAcrossBlocks)
{
    TSendBuffer b;
    std::string data(5000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(i % 251);
    // Worked example: 5000 bytes in 1460-byte blocks is 3 full blocks (4380 bytes) plus 620, so 4
    // blocks. The i % 251 pattern does not repeat with the block size, so a misplaced boundary
    // would show.
    b.Append(data.data(), int64_t(data.size()));
    EXPECT_EQ(b.BlockCount(), 4u);  // 1460-byte blocks
    std::string out;
    while (!b.Empty()) {
        int len = 0;
        const char* p = b.Front(len);
        // Taking at most 1000 bytes per Front/Consume leaves reads that cross block boundaries.
        const int take = std::min(len, 1000);
        out.append(p, size_t(take));
        b.Consume(take);
    }
    EXPECT_EQ(out, data);
    EXPECT_EQ(b.BlockCount(), 1u) << "the last drained block is kept for reuse";
}

TEST(WSocketTest, ShutdownClosesFromTheEventLoop)
{
    RawListener peer;
    TWSocket s;
    Events ev;
    ev.Attach(s);
    ConnectTo(s, peer.Port());
    const int fd = peer.Accept();
    ASSERT_TRUE(WaitFor([&] { return s.State() == wsConnected; }));
    // The close happens later from the event loop and is reported with code 0.
    s.Shutdown();
    EXPECT_EQ(s.State(), wsConnected) << "Shutdown closes later, not inside the call";
    ASSERT_TRUE(WaitFor([&] { return s.State() == wsClosed; }));
    EXPECT_EQ(ev.log.back(), "closed 0");
    ::close(fd);
}

// Connections to one host in a row, or at once, cost one lookup: the second
// waits for the first one's answer, the third takes the kept answer. Every
// answer still arrives from the event loop.
TEST(WSocketTest, LookupsOfOneHostMakeOneResolverCall)
{
    // Clearing the kept answers forces the first lookup to reach the resolver, and NameLookupsMade
    // counts resolver calls from here.
    ForgetNameAnswers();
    const int64_t before = NameLookupsMade();
    std::vector<std::unique_ptr<TWSocket>> sockets;
    int answered = 0;
    auto lookUp = [&] {
        sockets.push_back(std::make_unique<TWSocket>());
        // A success adds 1 and a failure 100, so any failed lookup keeps the waits for 2 and 3
        // from being met.
        sockets.back()->OnDnsLookupDone = [&](TWSocket*, uint16_t e) { answered += e == 0 ? 1 : 100; };
        const int earlier = answered;
        sockets.back()->DnsLookup("localhost");
        EXPECT_EQ(answered, earlier) << "a lookup must not answer inside DnsLookup";
    };
    lookUp();
    lookUp();
    // The second lookup waits on the first one's answer; the third, made after that answer, takes
    // the kept one. Only one resolver call is allowed in all.
    ASSERT_TRUE(test::WaitFor([&] { return answered == 2; }));
    lookUp();
    ASSERT_TRUE(test::WaitFor([&] { return answered == 3; }));
    EXPECT_EQ(NameLookupsMade() - before, 1);
    for (const auto& socket : sockets)
        EXPECT_EQ(socket->DnsResult(), "127.0.0.1");
}
