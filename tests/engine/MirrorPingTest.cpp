// The ping queue of a job: scheduling with echoes the test answers itself
// (no network), plus a few real echoes to this machine. No probe leaves
// 127.0.0.0/8.
#include "engine/MirrorPing.h"
#include "support/LoopbackListener.h"
#include "support/WaitFor.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using namespace kalvo;
using namespace std::chrono_literals;

namespace {

TEchoAnswer Reply(uint32_t rtt)
{
    TEchoAnswer a;
    a.Replies = 1;
    a.RoundTripTime = rtt;
    return a;
}

TEchoAnswer NoReply()
{
    TEchoAnswer a;
    a.LastError = icmp_status::ReqTimedOut;
    return a;
}

std::string Dotted(uint32_t address)
{
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{address};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// Echoes that wait until the test answers them. An answer given before the
// echo starts is used at once. Shared with the worker threads.
class EchoGate : public std::enable_shared_from_this<EchoGate> {
public:
    TPingFactory Factory()
    {
        auto self = shared_from_this();
        return [self] { return std::make_unique<TPing>(std::make_unique<GatedEcho>(self)); };
    }

    void Answer(const std::string& host, const TEchoAnswer& answer)
    {
        std::lock_guard lock(mutex_);
        answers_[host] = answer;
        changed_.notify_all();
    }

    // Hosts whose echo has started, in the order they started.
    std::vector<std::string> Started()
    {
        std::lock_guard lock(mutex_);
        std::vector<std::string> hosts;
        for (const TEchoRequest& r : requests_)
            hosts.push_back(Dotted(r.Address));
        return hosts;
    }

    std::vector<TEchoRequest> Requests()
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    class GatedEcho : public TEchoTransport {
    public:
        explicit GatedEcho(std::shared_ptr<EchoGate> gate) : gate_(std::move(gate)) {}
        TPingMethod Method() const override { return TPingMethod::pmRaw; }
        TEchoAnswer Echo(const TEchoRequest& request) override { return gate_->Wait(request); }

    private:
        std::shared_ptr<EchoGate> gate_;
    };

    TEchoAnswer Wait(const TEchoRequest& request)
    {
        const std::string host = Dotted(request.Address);
        std::unique_lock lock(mutex_);
        requests_.push_back(request);
        changed_.wait(lock, [&] { return answers_.count(host) > 0; });
        return answers_[host];
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, TEchoAnswer> answers_;
    std::vector<TEchoRequest> requests_;
};

std::string Host(int n)
{
    return "127.0.0." + std::to_string(n);
}

TOwnedMirrorList MakeMirrors(const std::vector<std::string>& addresses)
{
    TOwnedMirrorList mirrors;
    for (const std::string& a : addresses)
        mirrors.Add(std::make_unique<TFileMirror>(a));
    return mirrors;
}

TOwnedMirrorList NumberedMirrors(int first, int last)
{
    std::vector<std::string> addresses;
    for (int n = first; n <= last; ++n)
        addresses.push_back("http://" + Host(n) + "/file.zip");
    return MakeMirrors(addresses);
}

class MirrorPingTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Every worker has ended and freed itself before the next test.
        EXPECT_TRUE(test::WaitFor([] { return TMirrorPing::LiveCount() == 0; }, 10s));
    }

    // The mirrors being pinged are exactly the first Running entries of Pending.
    static void ExpectPrefixInvariant(const TPingSystem& system)
    {
        const auto& running = system.Running();
        ASSERT_LE(std::ssize(running), system.MaxSimPings());
        ASSERT_LE(std::ssize(running), system.Pending().Count());
        std::set<TFileMirror*> pinged, prefix;
        for (TMirrorPing* p : running)
            pinged.insert(p->Mirror);
        for (int i = 0; i < std::ssize(running); ++i)
            prefix.insert(system.Pending().Get(i));
        EXPECT_EQ(pinged, prefix);
    }

    std::shared_ptr<EchoGate> gate_ = std::make_shared<EchoGate>();
    std::vector<TFileMirror*> reported_;
};

}  // namespace

TEST_F(MirrorPingTest, TenMirrorsEightPlacesAnsweredInReverseOrder)
{
    TOwnedMirrorList mirrors = NumberedMirrors(1, 10);
    TPingSystem system(8, gate_->Factory());
    system.OnMirrorPinged = [&](TFileMirror* m) { reported_.push_back(m); };
    system.AddMirrors(mirrors.Mirrors());

    ASSERT_TRUE(test::WaitFor([&] { return gate_->Started().size() == 8; }));
    std::vector<std::string> started = gate_->Started();
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started,
              (std::vector<std::string>{Host(1), Host(2), Host(3), Host(4), Host(5), Host(6), Host(7), Host(8)}));
    ExpectPrefixInvariant(system);

    // A mirror added while all places are taken waits for a free place.
    auto late = std::make_unique<TFileMirror>("http://" + Host(11) + "/file.zip");
    TFileMirror* lateMirror = mirrors.Add(std::move(late));
    system.AddMirror(lateMirror);
    // Adding a queued mirror again, or no mirror, changes nothing.
    system.AddMirror(mirrors.Get(0));
    system.AddMirror(lateMirror);
    system.AddMirror(nullptr);
    EXPECT_EQ(system.Pending().Count(), 11);
    EXPECT_EQ(system.Running().size(), 8u);
    test::RunEventsFor(50ms);
    EXPECT_EQ(gate_->Started().size(), 8u);

    // Answers in reverse order; each frees a place for the first mirror not yet pinged.
    const std::vector<int> order = {8, 7, 6, 5, 4, 3, 2, 1, 11, 10, 9};
    for (size_t i = 0; i < order.size(); ++i) {
        gate_->Answer(Host(order[i]), Reply(10 * order[i]));
        ASSERT_TRUE(test::WaitFor([&] { return reported_.size() == i + 1; })) << "answer " << order[i];
        EXPECT_EQ(reported_.back()->Url.Host, Host(order[i]));
        ExpectPrefixInvariant(system);
        if (i < 3) {
            ASSERT_TRUE(test::WaitFor([&] { return gate_->Started().size() == 9 + i; }));
            EXPECT_EQ(gate_->Started().back(), Host(9 + int(i)));
        }
    }
    EXPECT_EQ(system.Pending().Count(), 0);
    EXPECT_TRUE(system.Running().empty());

    // Every mirror pinged once and reported once, with its own time.
    std::vector<std::string> all = gate_->Started();
    EXPECT_EQ(all.size(), 11u);
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 11u);
    EXPECT_EQ(std::set<TFileMirror*>(reported_.begin(), reported_.end()).size(), 11u);
    for (TFileMirror* m : mirrors.Mirrors()) {
        const int n = std::stoi(m->Url.Host.substr(m->Url.Host.rfind('.') + 1));
        EXPECT_EQ(m->PingTime, 10 * n) << m->Url.Host;
    }
    test::RunEventsFor(50ms);
    EXPECT_EQ(gate_->Started().size(), 11u) << "a mirror was pinged again";
}

TEST_F(MirrorPingTest, PingTimeFromTheEchoReply)
{
    struct Case {
        TEchoAnswer answer;
        int32_t pingTime;
    };
    const std::vector<Case> cases = {
        {Reply(0), 5},  // faster than a millisecond
        {Reply(1), 1},
        {Reply(999), 999},
        {Reply(1000), 1000},
        {Reply(1001), PingNotMeasured},  // beyond the one-second time-out
        {Reply(1200), PingNotMeasured},
        // No answer in time: see IcmpSilentMirrorIsTimedByATcpConnect.
    };
    TOwnedMirrorList mirrors = NumberedMirrors(1, int(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i)
        gate_->Answer(Host(int(i) + 1), cases[i].answer);
    TPingSystem system(8, gate_->Factory());
    system.OnMirrorPinged = [&](TFileMirror* m) { reported_.push_back(m); };
    system.AddMirrors(mirrors.Mirrors());
    ASSERT_TRUE(test::WaitFor([&] { return reported_.size() == cases.size(); }));
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(mirrors.Get(int(i))->PingTime, cases[i].pingTime) << i;
}

TEST_F(MirrorPingTest, EchoUsesOneSecondTimeoutTtl255AndTheMirrorsPort)
{
    TOwnedMirrorList mirrors = MakeMirrors({"http://127.0.0.1/a", "http://127.0.0.2:8080/b", "ftp://127.0.0.3/c"});
    for (int n = 1; n <= 3; ++n)
        gate_->Answer(Host(n), Reply(3));
    TPingSystem system(8, gate_->Factory());
    system.OnMirrorPinged = [&](TFileMirror* m) { reported_.push_back(m); };
    system.AddMirrors(mirrors.Mirrors());
    ASSERT_TRUE(test::WaitFor([&] { return reported_.size() == 3; }));
    std::map<std::string, uint16_t> ports;
    for (const TEchoRequest& r : gate_->Requests()) {
        EXPECT_EQ(r.Timeout, 1000ms);
        EXPECT_EQ(r.TTL, 255);
        ports[Dotted(r.Address)] = r.Port;
    }
    EXPECT_EQ(ports, (std::map<std::string, uint16_t>{{Host(1), 80}, {Host(2), 8080}, {Host(3), 21}}));
}

// A ping whose host has no address ends without an echo: nothing is reported,
// the mirror keeps 9999, and its place goes to the next mirror.
TEST_F(MirrorPingTest, HostWithoutAddressEndsAndFreesItsPlace)
{
    TOwnedMirrorList mirrors = MakeMirrors({"http://255.255.255.255/a", "http:///b", "http://127.0.0.3/c"});
    gate_->Answer(Host(3), Reply(20));
    TPingSystem system(1, gate_->Factory());
    system.OnMirrorPinged = [&](TFileMirror* m) { reported_.push_back(m); };
    system.AddMirrors(mirrors.Mirrors());
    ASSERT_TRUE(test::WaitFor([&] { return system.Pending().Count() == 0 && system.Running().empty(); }));
    ASSERT_EQ(reported_.size(), 1u);
    EXPECT_EQ(reported_[0], mirrors.Get(2));
    EXPECT_EQ(mirrors.Get(0)->PingTime, PingNotMeasured);
    EXPECT_EQ(mirrors.Get(1)->PingTime, PingNotMeasured);
    EXPECT_EQ(mirrors.Get(2)->PingTime, 20);
    EXPECT_EQ(gate_->Started(), std::vector<std::string>{Host(3)});
}

TEST_F(MirrorPingTest, EchoServiceThatCannotBeOpenedEndsEachPing)
{
    TOwnedMirrorList mirrors = NumberedMirrors(1, 3);
    TPingSystem system(2, []() -> std::unique_ptr<TPing> { throw TICMPException("Unable to get ping handle"); });
    system.OnMirrorPinged = [&](TFileMirror* m) { reported_.push_back(m); };
    system.AddMirrors(mirrors.Mirrors());
    ASSERT_TRUE(test::WaitFor([&] { return system.Pending().Count() == 0 && system.Running().empty(); }));
    EXPECT_TRUE(reported_.empty());
    for (TFileMirror* m : mirrors.Mirrors())
        EXPECT_EQ(m->PingTime, PingNotMeasured);
}

// The job and its mirrors go away while echoes are still out; the late
// answers must touch neither, and no further ping may start.
TEST_F(MirrorPingTest, LateResultsAfterTheOwnerIsDestroyedTouchNothing)
{
    int reports = 0;
    {
        TOwnedMirrorList mirrors = NumberedMirrors(1, 3);
        auto system = std::make_unique<TPingSystem>(2, gate_->Factory());
        system->OnMirrorPinged = [&](TFileMirror*) { ++reports; };
        system->AddMirrors(mirrors.Mirrors());
        ASSERT_TRUE(test::WaitFor([&] { return gate_->Started().size() == 2; }));
        system.reset();
        mirrors.DeleteAndFreeAllMirrors();
    }
    for (int n : {1, 2, 3})
        gate_->Answer(Host(n), Reply(7));
    ASSERT_TRUE(test::WaitFor([] { return TMirrorPing::LiveCount() == 0; }));
    test::RunEventsFor(50ms);
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(gate_->Started().size(), 2u) << "a ping started after its system was destroyed";
}

// A mirror that drops ICMP echo is timed by a real TCP connect to its port;
// a port that does not answer in time either leaves 9999, which does not
// rank the mirror as the fastest.
TEST_F(MirrorPingTest, IcmpSilentMirrorIsTimedByATcpConnect)
{
    test::LoopbackListener open;
    test::LoopbackListener full(0);
    full.FillBacklog();
    TOwnedMirrorList mirrors = MakeMirrors({"http://127.0.0.1:" + std::to_string(open.Port()) + "/f",
                                            "http://127.0.0.1:" + std::to_string(full.Port()) + "/f"});
    gate_->Answer(Host(1), NoReply());
    TPingSystem system(8, gate_->Factory());
    system.OnMirrorPinged = [&](TFileMirror* m) { reported_.push_back(m); };
    system.AddMirrors(mirrors.Mirrors());
    ASSERT_TRUE(test::WaitFor([&] { return system.Pending().Count() == 0 && system.Running().empty(); }, 5s));
    EXPECT_EQ(reported_.size(), 2u) << "one report per mirror";
    EXPECT_GE(mirrors.Get(0)->PingTime, 1);
    EXPECT_LE(mirrors.Get(0)->PingTime, 1000);
    EXPECT_EQ(mirrors.Get(1)->PingTime, PingNotMeasured);
}

// Real echoes to this machine: the automatic choice (an ICMP socket when
// allowed), and the TCP connect stand-in against a listener and against one
// that no longer answers.
TEST_F(MirrorPingTest, RealEchoesToLoopback)
{
    test::LoopbackListener open;
    test::LoopbackListener full(0);
    full.FillBacklog();
    TOwnedMirrorList automatic = MakeMirrors({"http://127.0.0.1:" + std::to_string(open.Port()) + "/f"});
    TOwnedMirrorList tcp = MakeMirrors({"http://127.0.0.1:" + std::to_string(open.Port()) + "/f",
                                        "http://127.0.0.1:" + std::to_string(full.Port()) + "/f"});
    TPingSystem autoSystem(8);
    TPingSystem tcpSystem(8, [] { return std::make_unique<TPing>(TPingMethod::pmTcpConnect); });
    autoSystem.OnMirrorPinged = [&](TFileMirror* m) { reported_.push_back(m); };
    tcpSystem.OnMirrorPinged = [&](TFileMirror* m) { reported_.push_back(m); };
    autoSystem.AddMirrors(automatic.Mirrors());
    tcpSystem.AddMirrors(tcp.Mirrors());
    ASSERT_TRUE(test::WaitFor([&] { return reported_.size() == 3; }, 5s));
    for (TFileMirror* m : {automatic.Get(0), tcp.Get(0)}) {
        EXPECT_GE(m->PingTime, 1);
        EXPECT_LE(m->PingTime, 1000);
    }
    EXPECT_EQ(tcp.Get(1)->PingTime, PingNotMeasured);
}

// A server pinged in this run is not pinged again for a while: the next
// mirror on it takes the kept time, reported from the event loop, without a
// ping thread. After ForgetPingTimes it is pinged again.
TEST_F(MirrorPingTest, AMirrorOfAServerPingedMomentsAgoTakesTheKeptTime)
{
    ForgetPingTimes();
    test::LoopbackListener open;
    const std::string server = "http://127.0.0.1:" + std::to_string(open.Port()) + "/";
    TOwnedMirrorList mirrors = MakeMirrors({server + "a", server + "b", server + "c"});
    TPingSystem first(8), second(8);
    first.OnMirrorPinged = [&](TFileMirror* m) { reported_.push_back(m); };
    second.OnMirrorPinged = [&](TFileMirror* m) { reported_.push_back(m); };
    first.AddMirror(mirrors.Get(0));
    ASSERT_TRUE(test::WaitFor([&] { return reported_.size() == 1; }, 5s));
    ASSERT_NE(mirrors.Get(0)->PingTime, PingNotMeasured);

    second.AddMirror(mirrors.Get(1));
    EXPECT_TRUE(second.Running().empty());
    EXPECT_EQ(reported_.size(), 1u) << "reported inside AddMirror";
    ASSERT_TRUE(test::WaitFor([&] { return reported_.size() == 2; }));
    EXPECT_EQ(reported_[1], mirrors.Get(1));
    EXPECT_EQ(mirrors.Get(1)->PingTime, mirrors.Get(0)->PingTime);

    ForgetPingTimes();
    second.AddMirror(mirrors.Get(2));
    EXPECT_EQ(second.Running().size(), 1u);
    ASSERT_TRUE(test::WaitFor([&] { return reported_.size() == 3; }, 5s));
    ForgetPingTimes();
}
