#include "engine/MirrorPing.h"

#include "core/ReportError.h"

#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

namespace kalvo {

std::atomic<int> TMirrorPing::liveCount_{0};

namespace {

// The port the TCP connect stand-in uses: the mirror's own, or the web port
// when the address carries none that a socket accepts.
uint16_t PingPort(const TUrl& url)
{
    return (url.Port > 0 && url.Port <= 65535) ? static_cast<uint16_t>(url.Port) : 80;
}

struct TKeptPing {
    int32_t pingTime;
    std::chrono::steady_clock::time_point until;
};

// Used on the main thread only.
std::map<std::pair<std::string, uint16_t>, TKeptPing>& KeptPings()
{
    static std::map<std::pair<std::string, uint16_t>, TKeptPing> kept;
    return kept;
}

std::pair<std::string, uint16_t> PingKey(const TFileMirror& mirror)
{
    return {mirror.Url.Host, PingPort(mirror.Url)};
}

}  // namespace

void ForgetPingTimes()
{
    KeptPings().clear();
}

TMirrorPing::TMirrorPing(TFileMirror* theMirror, TPingFactory factory)
    : Mirror(theMirror), factory_(std::move(factory)), host_(theMirror->Url.Host), port_(PingPort(theMirror->Url))
{
    ++liveCount_;
    // finished is emitted on the worker thread; this object lives on the main
    // thread, so the handler runs there, after Execute has returned.
    connect(this, &QThread::finished, this, [this] { OnTerminateProc(); });
    start();
}

TMirrorPing::~TMirrorPing()
{
    --liveCount_;
}

void TMirrorPing::Execute()
{
    Contain("procedure TMirrorPing.Execute", [&] {
        bool echoed = false;  // an echo went out, answered or not
        Ping = Prepared(factory_ ? factory_() : std::make_unique<TPing>(), echoed);
        Ping->Ping();
        // A host that drops ICMP echo may still answer on its own port: the
        // time to open a TCP connection there stands in; 9999 only when that
        // fails too.
        if (echoed && replies_ == 0 && Ping->Method() != TPingMethod::pmTcpConnect) {
            echoed = false;
            Ping = Prepared(std::make_unique<TPing>(TPingMethod::pmTcpConnect), echoed);
            Ping->Ping();
        }
        if (echoed)
            PingEchoReply();
    });
}

std::unique_ptr<TPing> TMirrorPing::Prepared(std::unique_ptr<TPing> ping, bool& echoed)
{
    ping->SetTimeout(kPingTimeout);
    ping->SetTTL(kPingTTL);
    ping->SetAddress(host_);
    ping->SetPort(port_);
    ping->OnEchoReply = [this, &echoed](TPing&, TICMP&, int replies) {
        replies_ = replies;
        echoed = true;
    };
    return ping;
}

void TMirrorPing::PingEchoReply()
{
    Contain("procedure TMirrorPing.PingEchoReply", [&] {
        // The synchronous hand-over: runs on the main thread while this one waits.
        QMetaObject::invokeMethod(
            this, [this] { UpdatePingTime(); }, Qt::BlockingQueuedConnection);
    });
}

void TMirrorPing::UpdatePingTime()
{
    Contain("procedure TMirrorPing.UpdatePingTime", [&] {
        if (!Mirror)
            return;  // nobody waits for this result any more
        const auto rtt = static_cast<int64_t>(Ping->Reply().RoundTripTime);
        int32_t pingTime = static_cast<int32_t>(std::min<int64_t>(rtt, PingNotMeasured));
        // No reply in time reads as a round-trip time of 0; it must not rank the
        // mirror as the fastest, so it counts as "no answer".
        if (replies_ == 0 || rtt > Ping->Timeout())
            pingTime = PingNotMeasured;
        if (pingTime == 0)
            pingTime = 5;
        Mirror->PingTime = pingTime;
        // A copy: the handler may detach this ping, clearing OnPingReply.
        if (auto report = OnPingReply)
            report(*this);
    });
}

void TMirrorPing::OnTerminateProc()
{
    Contain("procedure TMirrorPing.OnTerminateProc", [&] {
        wait();
        Ping.reset();
        if (auto ended = std::exchange(OnPingEnded, nullptr))
            ended(*this);
    });
    deleteLater();
}

TPingSystem::TPingSystem(int32_t MaxSimPings, TPingFactory factory)
    : maxSimPings_(MaxSimPings), factory_(std::move(factory))
{}

TPingSystem::~TPingSystem()
{
    for (TMirrorPing* ping : running_) {
        ping->Mirror = nullptr;
        ping->OnPingReply = nullptr;
        ping->OnPingEnded = nullptr;
    }
}

void TPingSystem::AddMirror(TFileMirror* FileMirror)
{
    Contain("procedure TPingSystem.AddMirror(FileMirror: TFileMirror)", [&] {
        // Each mirror is queued once: a second add while it waits is ignored.
        if (!FileMirror || pending_.IndexOf(FileMirror) >= 0 || TakeKeptPingTime(FileMirror))
            return;
        pending_.Add(FileMirror);
        StartNewPings();
    });
}

bool TPingSystem::TakeKeptPingTime(TFileMirror* mirror)
{
    if (factory_)
        return false;
    const auto kept = KeptPings().find(PingKey(*mirror));
    if (kept == KeptPings().end() || kept->second.until < std::chrono::steady_clock::now())
        return false;
    mirror->PingTime = kept->second.pingTime;
    QMetaObject::invokeMethod(
        context_.get(),
        [this, mirror] {
            if (OnMirrorPinged)
                OnMirrorPinged(mirror);
        },
        Qt::QueuedConnection);
    return true;
}

void TPingSystem::AddMirrors(const TMirrorList& NewMirrors)
{
    Contain("procedure TPingSystem.AddMirrors(NewMirrors: TMirrorList)", [&] {
        for (TFileMirror* mirror : NewMirrors)
            AddMirror(mirror);
    });
}

void TPingSystem::StartNewPings()
{
    Contain("procedure TPingSystem.StartNewPings", [&] {
        while (std::ssize(running_) < maxSimPings_ && std::ssize(running_) < pending_.Count()) {
            auto* ping = new TMirrorPing(pending_.Get(static_cast<int>(running_.size())), factory_);
            ping->OnPingReply = [this](TMirrorPing& p) { OnPingReply(p); };
            ping->OnPingEnded = [this](TMirrorPing& p) { OnPingEnded(p); };
            running_.push_back(ping);
        }
    });
}

void TPingSystem::OnPingReply(TMirrorPing& MirrorPing)
{
    Contain("procedure TPingSystem.OnPingReply(MirrorPing: TMirrorPing)", [&] {
        TFileMirror* mirror = MirrorPing.Mirror;
        if (!factory_ && mirror && mirror->PingTime != PingNotMeasured)
            KeptPings()[PingKey(*mirror)] = {mirror->PingTime, std::chrono::steady_clock::now() +
                                                                   std::chrono::milliseconds(kPingAnswerLifetime)};
        Forget(MirrorPing);
        StartNewPings();
        // Reported last: the handler may re-sort the job's lists freely.
        if (OnMirrorPinged)
            OnMirrorPinged(mirror);
    });
}

// A ping that ended without a reply (its host could not be resolved, or the
// echo could not be sent): its mirror keeps its ping time, is not reported,
// and its place goes to the next mirror.
void TPingSystem::OnPingEnded(TMirrorPing& MirrorPing)
{
    Contain("procedure TPingSystem.OnPingEnded(MirrorPing: TMirrorPing)", [&] {
        Forget(MirrorPing);
        StartNewPings();
    });
}

// Takes a ping and its mirror out of both lists and detaches it from this system.
void TPingSystem::Forget(TMirrorPing& MirrorPing)
{
    pending_.Remove(MirrorPing.Mirror);
    std::erase(running_, &MirrorPing);
    MirrorPing.Mirror = nullptr;
    MirrorPing.OnPingReply = nullptr;
    MirrorPing.OnPingEnded = nullptr;
}

}  // namespace kalvo
