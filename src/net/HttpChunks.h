// THttpChunkDecoder: the chunked transfer coding of HTTP/1.1, decoded as the
// bytes arrive.
//
// Feed takes any slice of the coded body (a chunk boundary may fall anywhere,
// even inside a size line) and hands each run of payload bytes to the sink in
// order, without copying. Chunk extensions (";name=value") and the trailer
// fields after the last chunk are read and ignored. The decoder ends Done
// after the trailer's empty line; bytes fed after that are not part of the
// body and are left unread (Feed returns how many it took). A malformed size
// line, a size beyond 2^62, a missing CR LF after a chunk's data or a line
// longer than kMaxLine makes it Failed for good.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kalvo {

class THttpChunkDecoder {
public:
    enum TState { csSize, csData, csDataEnd, csTrailer, csDone, csFailed };
    using TSink = std::function<bool(const char* data, size_t len)>;
    static constexpr size_t kMaxLine = 4096;

    // Decodes up to `len` bytes; payload goes to `sink`, which returns false to
    // stop at once (Feed then returns what it had taken). Returns the number of
    // bytes consumed: all of them unless the body ended, failed or was stopped.
    size_t Feed(const char* data, size_t len, const TSink& sink);
    TState State() const { return state_; }
    bool Done() const { return state_ == csDone; }
    bool Failed() const { return state_ == csFailed; }
    void Reset() { *this = THttpChunkDecoder(); }

private:
    // Takes bytes into line_ up to a LF; true when a whole line is there.
    bool TakeLine(const char*& p, const char* end);
    void SizeLine();
    void TrailerLine();

    TState state_ = csSize;
    std::string line_;
    int64_t left_ = 0;  // payload bytes still to come in the current chunk
};

}  // namespace kalvo
