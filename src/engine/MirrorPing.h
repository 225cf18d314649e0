// Pinging a job's mirrors: every mirror once, a limited number at a time, each
// echo in its own short-lived worker thread. Results reach the main thread by a
// synchronous hand-over and are written into the mirror's PingTime.
#pragma once

#include "engine/FileMirror.h"
#include "net/Ping.h"

#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kalvo {

// Makes the TPing a ping worker uses; called on the worker thread. Empty means
// a TPing with the automatic choice of echo method.
using TPingFactory = std::function<std::unique_ptr<TPing>()>;

// One mirror's echo in a worker thread. Created and driven on the main thread;
// frees itself (deleteLater) once its thread has ended and OnTerminateProc has run.
class TMirrorPing : public QThread {
public:
    static constexpr int kPingTimeout = 1000;
    static constexpr int kPingTTL = 255;

    // Starts the thread at once. The mirror's host and port are copied here, so
    // the worker thread never reads the mirror.
    explicit TMirrorPing(TFileMirror* theMirror, TPingFactory factory = {});
    ~TMirrorPing() override;

    // Result report, on the main thread.
    std::function<void(TMirrorPing&)> OnPingReply;
    // The thread has ended (with or without a reply), on the main thread.
    std::function<void(TMirrorPing&)> OnPingEnded;

    std::unique_ptr<TPing> Ping;  // created by Execute, destroyed by OnTerminateProc
    TFileMirror* Mirror;          // not owned; cleared by whoever stops caring for the result

    // Worker objects not yet freed, in the whole process.
    static int LiveCount() { return liveCount_.load(); }

protected:
    void run() override { Execute(); }

private:
    void Execute();
    // The ping set up for this mirror; `echoed` is set when its echo went out.
    std::unique_ptr<TPing> Prepared(std::unique_ptr<TPing> ping, bool& echoed);
    void PingEchoReply();
    void UpdatePingTime();
    void OnTerminateProc();

    TPingFactory factory_;
    std::string host_;
    uint16_t port_;
    int replies_ = 0;  // written by the worker before the hand-over
    static std::atomic<int> liveCount_;
};

// Ping times of this run's automatic pings, by host and port, are kept for
// kPingAnswerLifetime: a mirror of the same server added meanwhile takes the
// kept time (reported from the event loop like a ping) and costs no thread,
// name lookup or connection. Pings made by a TPingFactory are never kept.
inline constexpr int kPingAnswerLifetime = 30000;  // milliseconds
// Forgets every kept ping time.
void ForgetPingTimes();

// The ping queue of one job.
// Invariant: the mirrors being pinged are exactly the first Running().size()
// entries of Pending().
class TPingSystem {
public:
    explicit TPingSystem(int32_t MaxSimPings, TPingFactory factory = {});
    // Pings still running are detached: their late results touch neither this
    // system nor the mirrors. The mirrors and the threads are not destroyed here.
    ~TPingSystem();
    TPingSystem(const TPingSystem&) = delete;
    TPingSystem& operator=(const TPingSystem&) = delete;

    // Queues a mirror (once; null and an already queued mirror are ignored).
    void AddMirror(TFileMirror* FileMirror);
    void AddMirrors(const TMirrorList& NewMirrors);
    void StartNewPings();
    void OnPingReply(TMirrorPing& MirrorPing);

    const TMirrorList& Pending() const { return pending_; }
    const std::vector<TMirrorPing*>& Running() const { return running_; }
    int32_t MaxSimPings() const { return maxSimPings_; }

    // Called once for each mirror whose ping came back (or whose server's ping time was kept).
    std::function<void(TFileMirror*)> OnMirrorPinged;

private:
    // True when the mirror took a kept ping time; its report is posted.
    bool TakeKeptPingTime(TFileMirror* mirror);
    void OnPingEnded(TMirrorPing& MirrorPing);
    void Forget(TMirrorPing& MirrorPing);

    TMirrorList pending_;
    std::vector<TMirrorPing*> running_;
    int32_t maxSimPings_;
    TPingFactory factory_;
    std::unique_ptr<QObject> context_ = std::make_unique<QObject>();  // posted reports go with the system
};

}  // namespace kalvo
