/*
 * Builds a two-level lookup table for a canonical prefix code from its code lengths. Codes are
 * bit-reversed because the stream is read least significant bit first, so the low bits of the
 * input index the table directly. A code no longer than rootBits fills every root slot it is a
 * prefix of; longer codes go to a second-level table per root prefix that the root slot points to.
 */
#include "net/Huffman.h"

#include <algorithm>

namespace kalvo {

namespace {

// Code 110 of length 3 becomes 011.
uint32_t Reverse(uint32_t code, int length)
{
    uint32_t r = 0;
    for (int i = 0; i < length; ++i, code >>= 1)
        r = (r << 1) | (code & 1);
    return r;
}

}  // namespace

bool THuffmanTable::Build(const uint8_t* lengths, int count, int rootBits)
{
    int lengthCount[kMaxBits + 1] = {};
    for (int i = 0; i < count; ++i) {
        if (lengths[i] > kMaxBits)
            return false;
        ++lengthCount[lengths[i]];
    }
    // Unused symbols must count neither in the capacity check nor in the first code: nextCode for
    // length 1 reads lengthCount[0].
    lengthCount[0] = 0;
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
        // left is the free code space at each length; below zero the lengths ask for more codes
        // than fit.
        left = (left << 1) - lengthCount[len];
        if (left < 0)
            return false;  // over-subscribed
    }

    uint32_t nextCode[kMaxBits + 2] = {};
    for (int len = 1, code = 0; len <= kMaxBits; ++len) {
        // Canonical codes in symbol order: lengths {2,1,3,3} give symbol 1 code 0, symbol 0 code
        // 10, symbols 2 and 3 codes 110 and 111.
        code = (code + lengthCount[len - 1]) << 1;
        nextCode[len] = static_cast<uint32_t>(code);
    }
    std::vector<uint32_t> reversed(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        if (lengths[i])
            reversed[i] = Reverse(nextCode[lengths[i]]++, lengths[i]);

    root_ = rootBits;
    rootMask_ = (uint64_t{1} << rootBits) - 1;
    table_.assign(size_t{1} << rootBits, 0);

    // Codes longer than the root share a second-level table per root prefix,
    // sized for the longest code with that prefix.
    std::vector<uint8_t> longest(size_t{1} << rootBits, 0);
    for (int i = 0; i < count; ++i)
        if (lengths[i] > rootBits) {
            uint8_t& m = longest[reversed[i] & rootMask_];
            m = std::max(m, lengths[i]);
        }
    for (size_t prefix = 0; prefix < longest.size(); ++prefix)
        if (longest[prefix]) {
            uint32_t subBits = longest[prefix] - rootBits;
            // Pointer entry: the top bit marks it, bits 24-28 hold the subtable's index width, the
            // low 16 bits its offset in table_.
            table_[prefix] = kSubtable | (subBits << 24) | static_cast<uint32_t>(table_.size());
            table_.resize(table_.size() + (size_t{1} << subBits), 0);
        }

    for (int i = 0; i < count; ++i) {
        int len = lengths[i];
        if (!len)
            continue;
        // Symbol in the low 16 bits, code length in bits 16-23; a slot left at 0 has length 0 and
        // decodes as invalid.
        uint32_t entry = static_cast<uint32_t>(i) | (static_cast<uint32_t>(len) << 16);
        if (len <= rootBits) {
            // A short code fills each slot whose low len bits match it: with rootBits 3 in the
            // example above, symbol 1 (reversed 0, length 1) fills slots 0, 2, 4, 6 and symbol 0
            // (reversed 01) fills 1 and 5.
            for (uint32_t k = reversed[i]; k < (1u << rootBits); k += 1u << len)
                table_[k] = entry;
        } else {
            uint32_t pointer = table_[reversed[i] & rootMask_];
            uint32_t base = pointer & 0xFFFF;
            uint32_t subBits = (pointer >> 24) & 31;
            for (uint32_t k = reversed[i] >> rootBits; k < (1u << subBits); k += 1u << (len - rootBits))
                table_[base + k] = entry;
        }
    }
    return true;
}

}  // namespace kalvo
