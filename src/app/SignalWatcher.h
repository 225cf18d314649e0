// Turns SIGINT and SIGTERM into a call on the Qt event loop. The signal
// handler only writes the signal number into a pipe; a socket notifier reads
// it on the main thread, where everything else runs.
#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace kalvo {

class TSignalWatcher : public QObject {
public:
    // Installs the handlers; only one watcher may exist at a time.
    TSignalWatcher();
    ~TSignalWatcher() override;
    TSignalWatcher(const TSignalWatcher&) = delete;
    TSignalWatcher& operator=(const TSignalWatcher&) = delete;

    // Called on the event loop with the signal's number, once per signal.
    std::function<void(int)> OnSignal;

private:
    void ReadSignals();

    int fds_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace kalvo
