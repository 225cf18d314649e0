/*
 * Decodes the HTTP/1.1 chunked coding one slice at a time. Feed runs a state machine that goes
 * from a size line to the payload, then to the line end after the data, and back to a size line. A
 * zero size leads through the trailer lines to Done. TakeLine collects partial lines in line_
 * across calls, and left_ holds the unread part of a chunk between calls.
 */
#include "net/HttpChunks.h"

#include <algorithm>
#include <cstring>

namespace kalvo {

namespace {

// Value 0-15 of a hex digit, or -1 for anything else; setting bit 0x20 folds 'A'-'F' onto 'a'-'f',
// so 'C' gives 12.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = char(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

}  // namespace

size_t THttpChunkDecoder::Feed(const char* data, size_t len, const TSink& sink)
{
    const char* p = data;
    const char* const end = data + len;
    while (p < end && state_ != csDone && state_ != csFailed) {
        switch (state_) {
        case csSize:
            if (TakeLine(p, end))
                SizeLine();
            break;
        case csData: {
            // Takes the smaller of what the chunk still owes and what this slice holds: left_ 10
            // with 4 bytes available delivers 4 and leaves 6 for the next Feed.
            const size_t n = size_t(std::min<int64_t>(left_, end - p));
            left_ -= int64_t(n);
            const char* run = p;
            p += n;
            // State and p move before the sink runs, so a stop leaves the decoder ready to resume
            // after the bytes already handed over.
            if (left_ == 0)
                state_ = csDataEnd;
            if (!sink(run, n))
                return size_t(p - data);
            break;
        }
        case csDataEnd:
            // The CR LF that closes a chunk's data; a bare LF is accepted too.
            if (TakeLine(p, end)) {
                state_ = line_.empty() ? csSize : csFailed;
                line_.clear();
            }
            break;
        case csTrailer:
            if (TakeLine(p, end))
                TrailerLine();
            break;
        default: break;
        }
    }
    return size_t(p - data);
}

bool THttpChunkDecoder::TakeLine(const char*& p, const char* end)
{
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    const char* stop = lf ? lf : end;
    line_.append(p, size_t(stop - p));
    p = lf ? lf + 1 : end;
    // The limit applies to the gathered text before its LF arrives too, so a line that never ends
    // still fails once it passes kMaxLine.
    if (line_.size() > kMaxLine) {
        state_ = csFailed;
        return false;
    }
    if (!lf)
        return false;
    if (!line_.empty() && line_.back() == '\r')
        line_.pop_back();
    return true;
}

// "1a2b" optionally followed by blanks and ";extensions".
void THttpChunkDecoder::SizeLine()
{
    int64_t size = 0;
    size_t i = 0;
    for (; i < line_.size() && HexValue(line_[i]) >= 0; ++i) {
        // Checked before each step, so size * 16 plus one digit stays well inside int64_t.
        if (size > (int64_t(1) << 58)) {
            state_ = csFailed;
            return;
        }
        size = size * 16 + HexValue(line_[i]);
    }
    const size_t digits = i;
    while (i < line_.size() && (line_[i] == ' ' || line_[i] == '\t'))
        ++i;
    if (digits == 0 || (i < line_.size() && line_[i] != ';')) {
        state_ = csFailed;
        return;
    }
    line_.clear();
    left_ = size;
    // A zero size marks the last chunk; trailer lines follow it.
    state_ = size == 0 ? csTrailer : csData;
}

void THttpChunkDecoder::TrailerLine()
{
    if (line_.empty())
        state_ = csDone;
    line_.clear();
}

}  // namespace kalvo
