/*
 * Turns SIGINT and SIGTERM into calls in the event loop. The handler only writes the signal number
 * to a non-blocking pipe. A QSocketNotifier then wakes the loop, and ReadSignals drains the pipe
 * and calls OnSignal for each number outside signal context. The global writeFd allows one watcher
 * at a time.
 */
#include "app/SignalWatcher.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace kalvo {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};
int writeFd = -1;

void WriteSignal(int signal)
{
    // errno is restored because the handler can interrupt code that is about to read it.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe means plenty of signals are already waiting to be read.
    [[maybe_unused]] const ssize_t written = ::write(writeFd, &number, 1);
    errno = saved;
}

}  // namespace

TSignalWatcher::TSignalWatcher()
{
    if (writeFd != -1)
        throw std::logic_error("only one signal watcher may exist");
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("cannot create the signal pipe");
    writeFd = fds_[1];
    notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { ReadSignals(); });
    struct sigaction action {};
    action.sa_handler = WriteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
}

TSignalWatcher::~TSignalWatcher()
{
    // The default actions are restored before the pipe closes, so no handler can write to a closed
    // descriptor.
    for (int signal : kSignals)
        std::signal(signal, SIG_DFL);
    writeFd = -1;
    notifier_.reset();
    ::close(fds_[0]);
    ::close(fds_[1]);
}

void TSignalWatcher::ReadSignals()
{
    unsigned char numbers[16];
    ssize_t count;
    // The pipe is non-blocking, so the loop ends once it is empty instead of waiting.
    while ((count = ::read(fds_[0], numbers, sizeof numbers)) > 0)
        for (ssize_t i = 0; i < count; ++i)
            if (OnSignal)
                OnSignal(numbers[i]);
}

}  // namespace kalvo
