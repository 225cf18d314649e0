// A plain TCP socket listening on 127.0.0.1 that accepts only when asked: the
// kernel completes connects into its backlog, which is all a connect-timing
// peer needs; a scripted peer takes a connection with Accept. With a backlog of 0 and FillBacklog() the listener stops
// answering new connection requests, which gives an unanswered connect on loopback.
#pragma once

#include <cstdint>
#include <vector>

namespace kalvo::test {

class LoopbackListener {
public:
    explicit LoopbackListener(int backlog = 16);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    uint16_t Port() const { return port_; }
    // Stops listening; the port then refuses connects.
    void Close();
    // Starts `count` connects that are never accepted and keeps them open.
    void FillBacklog(int count = 2);
    // Takes the next completed connection, waiting up to `timeoutMs` for one:
    // its (blocking) handle, or -1.
    int Accept(int timeoutMs = 10000);

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    std::vector<int> held_;
};

}  // namespace kalvo::test
