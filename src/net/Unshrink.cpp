/*
 * Decodes LZW data whose codes start at 9 bits and widen to at most 13 on command. TUnshrinker
 * keeps the code table as two parallel arrays: a prefix code and a last byte for each entry. It
 * reads codes from TBitReader, expands each code into a stack filled from the end, and writes the
 * bytes to TOutputWindow. Code 256 is never data: the code after it either widens the code size or
 * frees every entry that no other entry extends. Unshrink runs one decoder over the input and then
 * flushes the window.
 */
#include "net/Unshrink.h"

#include <vector>

namespace kalvo {

namespace {

constexpr unsigned kMinCodeSize = 9;
constexpr unsigned kMaxCodeSize = 13;
// 8192 entries, one for every 13-bit code.
constexpr unsigned kTableSize = 1u << kMaxCodeSize;
constexpr unsigned kControlCode = 256;
// Marks an unused entry; a real prefix is always below kTableSize, so it can never equal this
// value.
constexpr uint16_t kFree = 0xFFFF;

class TUnshrinker {
public:
    TUnshrinker(TBitReader& in, TOutputWindow& out)
        : in_(in), out_(out), parent_(kTableSize, kFree), value_(kTableSize), stack_(kTableSize)
    {
        for (unsigned c = 0; c < 256; ++c) {
            // A parent of 256 ends the walk in Run, because that walk only follows codes above
            // 255.
            parent_[c] = static_cast<uint16_t>(kControlCode);  // a root: no prefix
            value_[c] = static_cast<uint8_t>(c);
        }
    }

    void Run(int64_t size)
    {
        unsigned code;
        // Empty input or a non-positive size produces no output; the first code must be a literal
        // byte because there is no previous string yet.
        if (size <= 0 || !ReadCode(code))
            return;
        if (code > 255)
            Invalid();
        unsigned previous = code;
        uint8_t first = static_cast<uint8_t>(code);
        out_.Put(first);
        while (out_.Total() < size && ReadCode(code)) {
            unsigned current = code;
            // The stack is filled backwards, so top is the index of the first valid byte and the
            // string reads forward from there.
            size_t top = stack_.size();
            // Example: the previous string is "ab" and the code is not yet defined, so the output
            // is "ab" followed by 'a', and the walk starts from the previous code.
            if (parent_[code] == kFree) {
                // The code is the one about to be added: previous string
                // followed by its own first byte.
                stack_[--top] = first;
                code = previous;
            }
            // Pushes the last byte first on each step. A chain longer than the stack, or one that
            // runs into a freed entry, makes top reach 0 or finds kFree, and the data is rejected.
            while (code > 255) {
                if (parent_[code] == kFree || top == 0)
                    Invalid();
                stack_[--top] = value_[code];
                code = parent_[code];
            }
            if (top == 0)
                Invalid();
            // The root's byte is the first byte of the string; it is kept for the next
            // undefined-code case and for the new entry.
            first = value_[code];
            stack_[--top] = first;
            out_.Write(stack_.data() + top, stack_.size() - top);
            AddCode(previous, first);
            // The code as it was read, not the root that the walk reached.
            previous = current;
        }
    }

private:
    [[noreturn]] static void Invalid() { throw TZipDataError(kZipBadData); }

    // Reads the next data code, acting on control codes on the way.
    bool ReadCode(unsigned& code)
    {
        for (;;) {
            uint32_t v;
            // Input that runs out, even between a control code and its argument, ends decoding
            // without an error.
            if (!in_.TryGet(codeSize_, v))
                return false;
            if (v != kControlCode) {
                code = v;
                return true;
            }
            if (!in_.TryGet(codeSize_, v))
                return false;
            // A request to widen past 13 bits falls through to Invalid, as does any argument other
            // than 1 or 2.
            if (v == 1 && codeSize_ < kMaxCodeSize)
                ++codeSize_;
            else if (v == 2)
                PartialClear();
            else
                Invalid();
        }
    }

    void AddCode(unsigned prefix, uint8_t value)
    {
        // Searches upward from the slot after the last one assigned. After a clear the search
        // starts again at 257, so freed slots are reused in ascending order.
        unsigned c = lastFree_ + 1;
        while (c < kTableSize && parent_[c] != kFree)
            ++c;
        lastFree_ = c;
        // lastFree_ stays at kTableSize, so later calls add nothing until a partial clear resets
        // it.
        if (c >= kTableSize)
            return;  // table full: nothing is added
        parent_[c] = static_cast<uint16_t>(prefix);
        value_[c] = value;
    }

    // Frees every code that is no other code's prefix.
    void PartialClear()
    {
        std::vector<bool> isPrefix(kTableSize, false);
        // Only codes above 256 count as prefixes; the literal roots are never freed.
        for (unsigned c = kControlCode + 1; c < kTableSize; ++c)
            if (parent_[c] != kFree && parent_[c] > kControlCode)
                isPrefix[parent_[c]] = true;
        for (unsigned c = kControlCode + 1; c < kTableSize; ++c)
            if (!isPrefix[c])
                parent_[c] = kFree;
        // Entries that still have children keep their codes; only leaves become free again.
        lastFree_ = kControlCode;
    }

    TBitReader& in_;
    TOutputWindow& out_;
    std::vector<uint16_t> parent_;
    std::vector<uint8_t> value_;
    std::vector<uint8_t> stack_;
    unsigned codeSize_ = kMinCodeSize;
    unsigned lastFree_ = kControlCode;
};

}  // namespace

void Unshrink(TBitReader& in, TOutputWindow& out, int64_t size)
{
    // If a code is invalid the exception leaves before Flush, so bytes still held in the window
    // are not flushed.
    TUnshrinker(in, out).Run(size);
    out.Flush();
}

}  // namespace kalvo
