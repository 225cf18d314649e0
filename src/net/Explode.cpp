/*
 * Decodes a stream compressed with up to three Huffman trees: the trees come first, then each flag
 * bit chooses a literal byte or a back-reference copied through the output window, until size
 * bytes are written. Malformed trees or codes throw TZipDataError.
 */
#include "net/Explode.h"

#include "net/Huffman.h"

namespace kalvo {

namespace {

[[noreturn]] void Invalid()
{
    throw TZipDataError(kZipBadData);
}

// A tree is stored as run lengths: a count byte, then bytes holding
// (repeat - 1) in the high and (bit length - 1) in the low nibble.
void ReadTree(TBitReader& in, THuffmanTable& table, int symbols)
{
    // 256 entries suffice, since symbols is at most 256 and every run is checked against it.
    uint8_t lengths[256];
    int n = 0;
    // The count byte holds the number of following bytes minus one, so 1 to 256 bytes follow.
    unsigned bytes = in.Get(8) + 1;
    while (bytes--) {
        unsigned b = in.Get(8);
        int repeat = static_cast<int>(b >> 4) + 1;
        if (n + repeat > symbols)
            Invalid();
        while (repeat--)
            lengths[n++] = static_cast<uint8_t>((b & 15) + 1);
    }
    if (n != symbols)
        Invalid();
    if (!table.Build(lengths, symbols, 9))
        Invalid();
}

// The trees' codes are stored with every bit inverted.
unsigned Decode(TBitReader& in, const THuffmanTable& table)
{
    in.Need(THuffmanTable::kMaxBits);
    uint32_t e = table.Lookup(~in.Peek());
    // A zero length marks a bit pattern that is not a code.
    if (!THuffmanTable::Length(e))
        Invalid();
    in.Drop(THuffmanTable::Length(e));
    return THuffmanTable::Symbol(e);
}

}  // namespace

void Explode(TBitReader& in, TOutputWindow& out, unsigned flags, int64_t size)
{
    const bool bigWindow = flags & 2;
    const bool literalTree = flags & 4;
    THuffmanTable literals, lengths, distances;
    if (literalTree)
        ReadTree(in, literals, 256);
    ReadTree(in, lengths, 64);
    ReadTree(in, distances, 64);
    // Flag 2 widens the low distance bits from 6 to 7; flag 4, a literal tree, raises the shortest
    // match from 2 to 3.
    const unsigned lowDistanceBits = bigWindow ? 7 : 6;
    const unsigned minLength = literalTree ? 3 : 2;

    int64_t left = size;
    while (left > 0) {
        // A 1 bit introduces a literal, decoded through the tree or read as 8 raw bits.
        if (in.Get(1)) {
            out.Put(static_cast<uint8_t>(literalTree ? Decode(in, literals) : in.Get(8)));
            --left;
            continue;
        }
        size_t distance = in.Get(lowDistanceBits);
        distance |= static_cast<size_t>(Decode(in, distances)) << lowDistanceBits;
        unsigned length = Decode(in, lengths);
        // Length code 63 takes one more byte; e.g. code 63, extra byte 10 and a literal tree give
        // 63 + 10 + 3 = 76.
        if (length == 63)
            length += in.Get(8);
        length += minLength;
        // A match is cut to the bytes still wanted, so the output never exceeds size.
        size_t n = left < length ? static_cast<size_t>(left) : length;
        // The stored distance is one less than the real one.
        out.Copy(distance + 1, n);
        left -= static_cast<int64_t>(n);
    }
    out.Flush();
}

}  // namespace kalvo
