// The input and output ends shared by the ZIP decoders: a byte source read in
// blocks, an LSB-first bit reader over it, and a sliding output window that
// hands finished output to a sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace kalvo {

// Result codes of one entry's extraction (the decoders raise the negative ones).
enum : int {
    kZipOk = 0,
    kZipCrcMismatch = -1,
    kZipWriteError = -2,
    kZipReadError = -3,  // the archive cannot be read or the data ends early
    kZipBadData = -4,    // not a local header, or invalid compressed data
    kZipCancelled = -5,
    kZipUnsupportedMethod = -6,
    kZipEncrypted = -7,
    kZipBusy = -8,
    kZipEndTooEarly = -9,
    kZipNoMoreEntries = -10,
    kZipCannotOpen = -11,
    kZipNotAZipFile = -12,
    kZipUnsafeName = -13,  // the entry's name leads outside the target folder
};

// A decoder failure carrying its result code.
class TZipDataError : public std::runtime_error {
public:
    explicit TZipDataError(int code) : std::runtime_error("zip data error"), Code(code) {}
    int Code;
};

// Where compressed bytes come from.
class TByteSource {
public:
    virtual ~TByteSource() = default;
    // Fills up to `size` bytes; 0 means the input is exhausted.
    virtual size_t Read(uint8_t* buffer, size_t size) = 0;
};

// A source over bytes in memory (tests, fuzzing, benchmarks).
class TMemorySource : public TByteSource {
public:
    TMemorySource(const uint8_t* data, size_t size) : data_(data), left_(size) {}
    size_t Read(uint8_t* buffer, size_t size) override;

private:
    const uint8_t* data_;
    size_t left_;
};

// Where decoded bytes go, in order.
class TByteSink {
public:
    virtual ~TByteSink() = default;
    virtual void Write(const uint8_t* data, size_t size) = 0;
};

// The bits of a byte source, least significant bit first. Past the end of the
// input it supplies zero padding; consuming any padding bit raises
// kZipReadError, so a decoder that still needs data ends with that code.
class TBitReader {
public:
    static constexpr size_t kBlockSize = 4096 * 16;

    explicit TBitReader(TByteSource& source);

    // Makes at least 57 bits available (real or padding).
    void Refill()
    {
        if (end_ - pos_ >= 8) {
            uint64_t v;
            std::memcpy(&v, pos_, 8);
            bits_ |= v << count_;
            pos_ += (63 - count_) >> 3;
            count_ |= 56;
        } else {
            RefillSlow();
        }
    }
    void Need(unsigned n)
    {
        if (count_ < n)
            Refill();
    }
    uint64_t Peek() const { return bits_; }
    void Drop(unsigned n)
    {
        bits_ >>= n;
        count_ -= n;
        if (count_ < pad_) [[unlikely]]
            throw TZipDataError(kZipReadError);
    }
    // Takes n bits (n <= 32).
    uint32_t Get(unsigned n)
    {
        Need(n);
        uint32_t v = static_cast<uint32_t>(bits_ & ((uint64_t{1} << n) - 1));
        Drop(n);
        return v;
    }
    // Takes n bits when the input still holds them; false at its end.
    bool TryGet(unsigned n, uint32_t& value);
    void AlignToByte() { Drop(count_ & 7); }
    // Copies whole bytes after AlignToByte.
    void ReadBytes(uint8_t* dst, size_t n);
    // Real (not padding) input bytes consumed so far, counting whole bytes.
    int64_t BytesConsumed() const { return read_ - (end_ - pos_) - (count_ - pad_) / 8; }

    // Register-friendly access for the hot decoding loop of inflate.
    struct TState {
        uint64_t bits;
        unsigned count;
        unsigned pad;
        const uint8_t* pos;
        const uint8_t* end;
    };
    TState Save() const { return {bits_, count_, pad_, pos_, end_}; }
    void Restore(const TState& s)
    {
        bits_ = s.bits;
        count_ = s.count;
        pad_ = s.pad;
        pos_ = s.pos;
        end_ = s.end;
    }

private:
    void RefillSlow();
    bool FillBuffer();

    TByteSource& source_;
    std::unique_ptr<uint8_t[]> buffer_;
    const uint8_t* pos_ = nullptr;
    const uint8_t* end_ = nullptr;
    uint64_t bits_ = 0;
    unsigned count_ = 0;  // bits in bits_
    unsigned pad_ = 0;    // padding bits at the top of bits_ (input ended)
    int64_t read_ = 0;    // bytes taken from the source
};

// The sliding output window: the last `history` bytes stay addressable for
// back references while everything older has gone to the sink.
class TOutputWindow {
public:
    static constexpr size_t kMaxMatch = 512;

    // `presetZeros` bytes of zeros precede the output (never written out):
    // references before the start then read zeros.
    TOutputWindow(TByteSink& sink, size_t history, size_t presetZeros = 0);

    void Put(uint8_t b)
    {
        if (pos_ >= limit_)
            Slide();
        buf_[pos_++] = b;
    }
    void Write(const uint8_t* data, size_t size);
    // Repeats `length` bytes from `distance` back; a distance beyond the
    // output so far is invalid data.
    void Copy(size_t distance, size_t length);
    // Hands everything not yet written to the sink.
    void Flush();
    int64_t Total() const { return total_ + static_cast<int64_t>(pos_ - flushed_); }

    // Direct access for the hot loop of inflate: room for kMaxMatch bytes
    // plus 8 bytes of slack is guaranteed below Limit() after Slide().
    uint8_t* Data() { return buf_.get(); }
    size_t Pos() const { return pos_; }
    void SetPos(size_t pos) { pos_ = pos; }
    size_t Limit() const { return limit_; }
    void Slide();

private:
    TByteSink& sink_;
    size_t history_;
    size_t size_;
    std::unique_ptr<uint8_t[]> buf_;
    size_t pos_;
    size_t flushed_;
    size_t limit_;
    int64_t total_ = 0;  // bytes handed to the sink
};

// Copies a back reference inside one buffer; the source may overlap the
// destination. Writes up to 7 bytes past dst + length when distance >= 8.
inline void CopyMatch(uint8_t* dst, size_t distance, size_t length)
{
    const uint8_t* src = dst - distance;
    if (distance >= 8) {
        for (size_t i = 0; i < length; i += 8)
            std::memcpy(dst + i, src + i, 8);
    } else if (distance == 1) {
        std::memset(dst, *src, length);
    } else {
        for (size_t i = 0; i < length; ++i)
            dst[i] = src[i];
    }
}

}  // namespace kalvo
