/*
 * Implements the loopback listener. The constructor binds a system-chosen port and listens, and
 * Accept takes connections only when called. FillBacklog parks client sockets in held_, which the
 * destructor closes together with the listener.
 */
#include "support/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace kalvo::test {

namespace {

sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    return sa;
}

}  // namespace

LoopbackListener::LoopbackListener(int backlog)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = Loopback(0);
    socklen_t len = sizeof sa;
    // A failure at any step closes the socket before throwing.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), len) != 0 || ::listen(fd_, backlog) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        Close();
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(sa.sin_port);
}

LoopbackListener::~LoopbackListener()
{
    for (int fd : held_)
        ::close(fd);
    Close();
}

void LoopbackListener::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Resetting to -1 makes a later Accept return -1 and keeps the destructor from closing the
    // socket twice.
    fd_ = -1;
}

void LoopbackListener::FillBacklog(int count)
{
    const sockaddr_in sa = Loopback(port_);
    for (int i = 0; i < count; ++i) {
        // The socket is non-blocking, so a connect left unanswered by a full backlog does not hang
        // the test.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 100);  // the first completes at once; the rest stay pending
        held_.push_back(fd);
    }
}

int LoopbackListener::Accept(int timeoutMs)
{
    pollfd p{fd_, POLLIN, 0};
    if (fd_ < 0 || ::poll(&p, 1, timeoutMs) != 1)
        return -1;
    // No SOCK_NONBLOCK is passed here, so the returned handle blocks.
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

}  // namespace kalvo::test
