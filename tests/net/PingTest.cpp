// TPing against this machine only: the raw ICMP socket (tests run as root),
// the ICMP datagram socket where the system allows it, and the TCP connect
// stand-in against listening sockets on 127.0.0.1. No probe leaves 127.0.0.0/8.
#include "net/Ping.h"
#include "support/LoopbackListener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace kalvo;

namespace {

// The loopback address in network byte order, which is the form Reply().Address and
// Icmp().IPAddress() are compared in; htonl turns the host-order INADDR_LOOPBACK into it.
const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

// Opens an ICMP socket of the given type and closes it at once, to learn whether this process may
// use that kind. A failing socket() call gives false, and nothing stays open either way.
bool SystemAllows(int type)
{
    const int fd = ::socket(AF_INET, type, IPPROTO_ICMP);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Every callback of one TPing, in the order they fired.
struct Recorder {
    std::vector<std::string> events;
    std::vector<std::string> displays;
    // -1 means OnEchoReply never fired, because a fired callback always overwrites it with its
    // error argument; the resolution test relies on this sentinel.
    int replyError = -1;

    // Replaces any handlers already set on the ping. The lambdas capture this, so the Recorder
    // must outlive every Ping() on that TPing.
    void Attach(TPing& ping)
    {
        ping.OnEchoRequest = [this](TPing&, TICMP&) { events.push_back("request"); };
        ping.OnEchoReply = [this](TPing&, TICMP&, int error) {
            events.push_back("reply");
            replyError = error;
        };
        ping.OnDisplay = [this](TPing&, TICMP&, const std::string& msg) {
            events.push_back("display");
            displays.push_back(msg);
        };
    }
};

// Copies DataSize bytes from the reply's Data pointer. A null Data gives the empty string, so a
// record without payload compares equal to "".
std::string DataOf(const TIcmpEchoReply& reply)
{
    const auto* bytes = static_cast<const char*>(reply.Data);
    return bytes ? std::string(bytes, reply.DataSize) : std::string();
}

}  // namespace

TEST(PingTest, DefaultsAreThoseOfTheEchoComponent)
{
    // The TCP connect method is forced because a forced ICMP method throws TICMPException where
    // the system forbids its socket, and the defaults must be checked on every machine.
    TPing ping(TPingMethod::pmTcpConnect);
    EXPECT_EQ(ping.Address(), "");
    EXPECT_EQ(ping.Size(), 56);
    EXPECT_EQ(ping.Timeout(), 4000);
    EXPECT_EQ(ping.TTL(), 64);
    EXPECT_EQ(ping.Flags(), 0);
    EXPECT_EQ(ping.Reply().RoundTripTime, 0u);
    EXPECT_EQ(ping.Reply().Data, nullptr);
}

// Each ICMP socket kind, forced in turn: where the system allows it the echo to
// 127.0.0.1 comes back with our data; where it does not, opening it fails with
// the component's text, and the automatic choice passes over it.
TEST(PingTest, IcmpSocketsAnswerOnLoopbackOrAreRefusedCleanly)
{
    struct Case {
        TPingMethod method;
        int socketType;
    };
    // Each forced method is paired with the socket type that SystemAllows probes for it, so the
    // expectation follows what this machine permits.
    for (const Case& c : {Case{TPingMethod::pmDatagram, SOCK_DGRAM}, Case{TPingMethod::pmRaw, SOCK_RAW}}) {
        SCOPED_TRACE(c.socketType == SOCK_RAW ? "raw" : "datagram");
        // Forbidden here, so construction must throw with the component's text, and the automatic
        // constructor TPing() must settle on some other method.
        if (!SystemAllows(c.socketType)) {
            try {
                TPing ping(c.method);
                ADD_FAILURE() << "a socket the system forbids was opened";
            } catch (const TICMPException& e) {
                EXPECT_STREQ(e.what(), "Unable to get ping handle");
            }
            EXPECT_NE(TPing().Method(), c.method);
            continue;
        }
        TPing ping(c.method);
        ASSERT_EQ(ping.Method(), c.method);
        Recorder recorder;
        recorder.Attach(ping);
        ping.SetAddress("127.0.0.1");
        ping.SetTimeout(2000);
        // 255 is the largest value an IP TTL can hold.
        ping.SetTTL(255);
        ASSERT_EQ(ping.Ping(), 1);
        EXPECT_EQ(ping.LastError(), 0u);
        EXPECT_EQ(recorder.events, (std::vector<std::string>{"request", "reply"}));
        // OnEchoReply's error argument carries 1 for an answered echo here and 0 on the time-out
        // path.
        EXPECT_EQ(recorder.replyError, 1);
        EXPECT_EQ(ping.Reply().Status, 0u);
        EXPECT_EQ(ping.Reply().Address, kLoopback);
        EXPECT_LT(ping.Reply().RoundTripTime, 1000u);
        // Worked example: the default Size is 56 and the identifying text is 29 bytes, so the
        // echoed payload is the text followed by 56 - 29 = 27 blanks.
        EXPECT_EQ(DataOf(ping.Reply()), "Kalvo Downloader echo request" + std::string(56 - 29, ' '));
        if (c.method == TPingMethod::pmRaw) {
            EXPECT_GT(ping.Reply().Options.Ttl, 0);
        }
        // A second echo on the same object is answered too (a new sequence number).
        EXPECT_EQ(ping.Ping(), 1);
    }
}

TEST(PingTest, AutomaticChoiceTakesTheFirstSocketTheSystemAllows)
{
    const TPingMethod expected = SystemAllows(SOCK_DGRAM) ? TPingMethod::pmDatagram
                                 : SystemAllows(SOCK_RAW) ? TPingMethod::pmRaw
                                                          : TPingMethod::pmTcpConnect;
    EXPECT_EQ(TPing().Method(), expected);
}

TEST(PingTest, RequestDataIsBlanksOverwrittenByTheIdentifyingText)
{
    if (!SystemAllows(SOCK_RAW))
        GTEST_SKIP() << "no raw ICMP socket for this user";
    struct Case {
        int size;
        std::string data;
    };
    // Worked sizes: 0 gives no data, 5 cuts the text to "Kalvo", 29 is the text exactly, 40 adds
    // 11 blanks, and the negative -3 is treated like 0.
    const std::vector<Case> cases = {
        {0, ""},
        {5, "Kalvo"},
        {29, "Kalvo Downloader echo request"},
        {40, "Kalvo Downloader echo request" + std::string(11, ' ')},
        {-3, ""},
    };
    // One object serves every size, so each case also shows that SetSize between pings takes
    // effect on the next echo.
    TPing ping(TPingMethod::pmRaw);
    ping.SetAddress("127.0.0.1");
    ping.SetTimeout(2000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        ping.SetSize(c.size);
        ASSERT_EQ(ping.Ping(), 1);
        EXPECT_EQ(ping.Reply().DataSize, c.data.size());
        EXPECT_EQ(DataOf(ping.Reply()), c.data);
    }
}

TEST(PingTest, TcpConnectStandsInForTheEcho)
{
    test::LoopbackListener listener;
    TPing ping(TPingMethod::pmTcpConnect);
    Recorder recorder;
    recorder.Attach(ping);
    ping.SetAddress("127.0.0.1");
    ping.SetPort(listener.Port());
    ping.SetTimeout(2000);
    ASSERT_EQ(ping.Ping(), 1);
    EXPECT_EQ(ping.LastError(), 0u);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"request", "reply"}));
    EXPECT_EQ(recorder.replyError, 1);
    EXPECT_EQ(ping.Reply().Address, kLoopback);
    EXPECT_LT(ping.Reply().RoundTripTime, 1000u);
    EXPECT_EQ(ping.Reply().DataSize, 0u);
}

TEST(PingTest, RefusedTcpConnectCountsAsAnAnswer)
{
    test::LoopbackListener listener;
    const uint16_t port = listener.Port();
    // The listener is closed after its port is read, so the connect to that port is refused. A
    // refusal still proves the host answered, hence one reply and no error.
    listener.Close();
    TPing ping(TPingMethod::pmTcpConnect);
    ping.SetAddress("127.0.0.1");
    ping.SetPort(port);
    ping.SetTimeout(2000);
    EXPECT_EQ(ping.Ping(), 1);
    EXPECT_EQ(ping.LastError(), 0u);
    EXPECT_LT(ping.Reply().RoundTripTime, 1000u);
}

// A listener whose backlog is full drops further connection requests, so the
// connect is never answered: the time-out path, without leaving this machine.
TEST(PingTest, UnansweredEchoTimesOutWithZeroReplies)
{
    // A backlog of 0 is filled at once, so later connection requests go unanswered and the connect
    // can only time out.
    test::LoopbackListener listener(0);
    listener.FillBacklog();
    TPing ping(TPingMethod::pmTcpConnect);
    Recorder recorder;
    recorder.Attach(ping);
    ping.SetAddress("127.0.0.1");
    ping.SetPort(listener.Port());
    // A short time-out keeps this path quick; the time-out is in milliseconds.
    ping.SetTimeout(300);
    EXPECT_EQ(ping.Ping(), 0);
    EXPECT_EQ(ping.LastError(), icmp_status::ReqTimedOut);
    // Both callbacks fire even when no answer comes; only the error argument (0) tells the two
    // outcomes apart.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"request", "reply"}));
    EXPECT_EQ(recorder.replyError, 0);
    EXPECT_EQ(ping.Reply().RoundTripTime, 0u);
    EXPECT_EQ(ping.Reply().Address, 0u);
}

TEST(PingTest, AddressThatCannotBeResolvedFiresNoEcho)
{
    struct Case {
        std::string address;
        std::vector<std::string> displays;
    };
    // Each case lists the display texts in order. A failed lookup adds "Unable to resolve <name>",
    // even for the empty name; the all-ones address skips the lookup and shows only the second
    // text.
    const std::vector<Case> cases = {
        {"nonexistent.invalid", {"Unable to resolve nonexistent.invalid", "Invalid host address"}},
        {"", {"Unable to resolve ", "Invalid host address"}},
        // The all-ones address is what "unresolved" looks like: no lookup, no echo.
        {"255.255.255.255", {"Invalid host address"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        TPing ping(TPingMethod::pmTcpConnect);
        Recorder recorder;
        recorder.Attach(ping);
        ping.SetAddress(c.address);
        EXPECT_EQ(ping.Ping(), 0);
        EXPECT_EQ(ping.LastError(), icmp_status::BadDestination);
        EXPECT_EQ(recorder.displays, c.displays);
        EXPECT_EQ(recorder.replyError, -1) << "OnEchoReply fired";
        // Every recorded event is a display, so equal counts prove that OnEchoRequest never fired.
        EXPECT_EQ(recorder.events.size(), c.displays.size()) << "OnEchoRequest fired";
    }
}

TEST(PingTest, ResolutionIsKeptUntilTheAddressChanges)
{
    test::LoopbackListener listener;
    TPing ping(TPingMethod::pmTcpConnect);
    ping.SetPort(listener.Port());
    ping.SetTimeout(2000);

    // Setting an address drops any earlier resolution; the lookup happens inside Ping().
    ping.SetAddress("localhost");
    EXPECT_FALSE(ping.Icmp().AddressResolved());
    ASSERT_EQ(ping.Ping(), 1);
    EXPECT_TRUE(ping.Icmp().AddressResolved());
    EXPECT_EQ(ping.Icmp().IPAddress(), kLoopback);
    EXPECT_EQ(ping.Icmp().HostIP(), "127.0.0.1");
    EXPECT_FALSE(ping.Icmp().HostName().empty());

    // The old resolution is cleared as soon as the address changes, before any ping, and
    // IPAddress() falls back to kUnresolved.
    ping.SetAddress("nonexistent.invalid");
    EXPECT_FALSE(ping.Icmp().AddressResolved());
    EXPECT_EQ(ping.Icmp().IPAddress(), TICMP::kUnresolved);
    EXPECT_EQ(ping.Ping(), 0);
    EXPECT_EQ(ping.LastError(), icmp_status::BadDestination);

    ping.SetAddress("127.0.0.1");
    ASSERT_EQ(ping.Ping(), 1);
    // A dotted address is kept as the host name too.
    EXPECT_EQ(ping.Icmp().HostName(), "127.0.0.1");
    EXPECT_EQ(ping.Icmp().HostIP(), "127.0.0.1");
}

// A transport that answers at once with a fixed answer, to check what TICMP
// makes of answers the loopback cannot produce.
class FixedAnswer : public TEchoTransport {
public:
    // Keeps one answer and hands it back from every Echo call, so TPing can be fed replies the
    // loopback cannot produce.
    explicit FixedAnswer(TEchoAnswer answer) : answer_(std::move(answer)) {}
    TPingMethod Method() const override { return TPingMethod::pmRaw; }
    TEchoAnswer Echo(const TEchoRequest& request) override
    {
        // The last request is kept so the test can read exactly what TPing passed down.
        last = request;
        return answer_;
    }
    TEchoRequest last;

private:
    TEchoAnswer answer_;
};

TEST(PingTest, OptionsReachTheTransportAndTheAnswerFillsTheReplyRecord)
{
    TEchoAnswer answer;
    answer.Replies = 1;
    answer.Address = htonl(0x7F000005);
    answer.RoundTripTime = 42;
    answer.Data = {'a', 'b', 'c'};
    answer.TTL = 61;
    auto transport = std::make_unique<FixedAnswer>(answer);
    FixedAnswer& fixed = *transport;
    TPing ping(std::move(transport));
    ping.SetAddress("127.0.0.5");
    ping.SetTimeout(1000);
    ping.SetTTL(255);
    ping.SetFlags(2);
    ping.SetPort(8080);
    ASSERT_EQ(ping.Ping(), 1);
    EXPECT_EQ(fixed.last.Address, htonl(0x7F000005));
    EXPECT_EQ(fixed.last.TTL, 255);
    EXPECT_EQ(fixed.last.Flags, 2);
    EXPECT_EQ(fixed.last.Port, 8080);
    EXPECT_EQ(fixed.last.Timeout, std::chrono::milliseconds(1000));
    // The request still carries the default 56 bytes, while the reply record takes its data from
    // the answer ("abc"), not from the request.
    EXPECT_EQ(fixed.last.Data.size(), 56u);
    EXPECT_EQ(ping.Reply().RoundTripTime, 42u);
    EXPECT_EQ(ping.Reply().Options.Ttl, 61);
    EXPECT_EQ(DataOf(ping.Reply()), "abc");
}

TEST(PingTest, LostReplyLeavesAZeroedRecordAfterAnEarlierAnswer)
{
    // First an answer, then a lost echo: the record must not keep the old values.
    struct Sequence : TEchoTransport {
        int calls = 0;
        TPingMethod Method() const override { return TPingMethod::pmRaw; }
        TEchoAnswer Echo(const TEchoRequest&) override
        {
            TEchoAnswer a;
            // Only the first call answers; every later call reports a time-out with no reply.
            if (calls++ == 0) {
                a.Replies = 1;
                a.RoundTripTime = 17;
                a.Address = kLoopback;
            } else {
                a.LastError = icmp_status::ReqTimedOut;
            }
            return a;
        }
    };
    TPing ping(std::make_unique<Sequence>());
    ping.SetAddress("127.0.0.1");
    ASSERT_EQ(ping.Ping(), 1);
    EXPECT_EQ(ping.Reply().RoundTripTime, 17u);
    EXPECT_EQ(ping.Ping(), 0);
    EXPECT_EQ(ping.LastError(), icmp_status::ReqTimedOut);
    // The second ping must zero the time and address rather than leave the 17 ms and loopback of
    // the first answer.
    EXPECT_EQ(ping.Reply().RoundTripTime, 0u);
    EXPECT_EQ(ping.Reply().Address, 0u);
}
