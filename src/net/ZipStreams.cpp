/*
 * Implements the out-of-line parts of the memory source, the bit reader and the output window. The
 * bit reader pulls kBlockSize-byte blocks from its source into a buffer and shifts them into a
 * 64-bit accumulator, padding with zeros once the source runs dry. The output window keeps decoded
 * bytes in a buffer of four histories plus slack, flushing to the sink and moving the last history
 * bytes to the front when full.
 */
#include "net/ZipStreams.h"

#include <algorithm>

namespace kalvo {

size_t TMemorySource::Read(uint8_t* buffer, size_t size)
{
    size_t n = std::min(size, left_);
    if (n)
        std::memcpy(buffer, data_, n);
    data_ += n;
    left_ -= n;
    return n;
}

TBitReader::TBitReader(TByteSource& source) : source_(source), buffer_(new uint8_t[kBlockSize])
{
    pos_ = end_ = buffer_.get();
}

bool TBitReader::FillBuffer()
{
    size_t n = source_.Read(buffer_.get(), kBlockSize);
    pos_ = buffer_.get();
    end_ = pos_ + n;
    read_ += static_cast<int64_t>(n);
    return n > 0;
}

void TBitReader::RefillSlow()
{
    // Loops until more than 56 bits are held, so count_ ends between 57 and 64 and every shift by
    // count_ stays below 64.
    while (count_ <= 56) {
        // Once padding has started, the source is not asked again; an empty read also starts
        // padding.
        if (pos_ == end_ && (pad_ || !FillBuffer())) {
            count_ += 8;  // zero padding past the end of the input
            pad_ += 8;
            continue;
        }
        bits_ |= uint64_t{*pos_++} << count_;
        count_ += 8;
    }
}

bool TBitReader::TryGet(unsigned n, uint32_t& value)
{
    Need(n);
    // Padding sits inside count_ but is not input: 3 real bits plus 8 padding bits with n = 5
    // gives 11 - 8 < 5, so it returns false without consuming anything.
    if (count_ - pad_ < n)
        return false;
    value = Get(n);
    return true;
}

void TBitReader::ReadBytes(uint8_t* dst, size_t n)
{
    // Whole bytes still in the accumulator come out first; only then are bytes copied straight
    // from the block buffer.
    while (n && count_ >= 8) {
        *dst++ = static_cast<uint8_t>(Get(8));
        --n;
    }
    while (n) {
        if (pos_ == end_ && (pad_ || !FillBuffer()))
            throw TZipDataError(kZipReadError);
        size_t k = std::min(n, static_cast<size_t>(end_ - pos_));
        std::memcpy(dst, pos_, k);
        pos_ += k;
        dst += k;
        n -= k;
    }
}

TOutputWindow::TOutputWindow(TByteSink& sink, size_t history, size_t presetZeros)
    : sink_(sink), history_(std::max(history, presetZeros)), size_(4 * history_ + kMaxMatch + 8),
      buf_(new uint8_t[size_]()), pos_(presetZeros), flushed_(presetZeros), limit_(size_ - kMaxMatch - 8)
{}

void TOutputWindow::Flush()
{
    if (pos_ > flushed_) {
        sink_.Write(buf_.get() + flushed_, pos_ - flushed_);
        total_ += static_cast<int64_t>(pos_ - flushed_);
        flushed_ = pos_;
    }
}

void TOutputWindow::Slide()
{
    Flush();
    // When everything written is within the history, nothing can be dropped.
    if (pos_ <= history_)
        return;
    // Both positions then point just past the kept bytes, since those were already flushed.
    std::memmove(buf_.get(), buf_.get() + pos_ - history_, history_);
    pos_ = flushed_ = history_;
}

void TOutputWindow::Write(const uint8_t* data, size_t size)
{
    while (size) {
        if (pos_ >= limit_)
            Slide();
        size_t k = std::min(size, limit_ - pos_);
        std::memcpy(buf_.get() + pos_, data, k);
        pos_ += k;
        data += k;
        size -= k;
    }
}

void TOutputWindow::Copy(size_t distance, size_t length)
{
    // Rejects a distance reaching before the buffer start (preset zeros included) or beyond what a
    // slide keeps.
    if (distance == 0 || distance > pos_ || distance > history_)
        throw TZipDataError(kZipBadData);
    while (length) {
        // Chunks of kMaxMatch keep each CopyMatch and its overshoot of up to 7 bytes inside the
        // buffer.
        if (pos_ + kMaxMatch > limit_)
            Slide();
        size_t k = std::min(length, kMaxMatch);
        CopyMatch(buf_.get() + pos_, distance, k);
        pos_ += k;
        length -= k;
    }
}

}  // namespace kalvo
