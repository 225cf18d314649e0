// Table-driven decoding of prefix codes read least significant bit first, as
// used by inflate and explode.
#pragma once

#include <cstdint>
#include <vector>

namespace kalvo {

class THuffmanTable {
public:
    static constexpr int kMaxBits = 16;

    // Builds canonical codes from code lengths (0 = symbol unused). An
    // over-subscribed set of lengths gives false; an incomplete one is
    // accepted and its unused bit patterns decode as invalid.
    bool Build(const uint8_t* lengths, int count, int rootBits);

    // The entry for the next bits: Symbol() and Length() (0 = invalid code).
    uint32_t Lookup(uint64_t bits) const
    {
        uint32_t e = table_[bits & rootMask_];
        if (e & kSubtable)
            e = table_[(e & 0xFFFF) + ((bits >> root_) & ((1u << ((e >> 24) & 31)) - 1))];
        return e;
    }
    static unsigned Symbol(uint32_t e) { return e & 0xFFFF; }
    static unsigned Length(uint32_t e) { return (e >> 16) & 0xFF; }

private:
    static constexpr uint32_t kSubtable = 0x80000000u;
    std::vector<uint32_t> table_;
    int root_ = 0;
    uint64_t rootMask_ = 0;
};

}  // namespace kalvo
