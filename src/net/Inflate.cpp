/*
 * Decodes a deflate stream block by block until the block marked last, then flushes the output
 * window. Inflate reads each block header and dispatches to stored copying, the fixed code tables,
 * or tables read from the block itself; TBitReader supplies the bits and TOutputWindow holds the
 * history that matches copy from. DecodeCompressedBlock keeps the reader's and window's state in
 * locals and writes it back only around refills, slides and its exit. Malformed data throws
 * TZipDataError with kZipBadData; decoding into the reader's pad bits throws kZipReadError.
 */
#include "net/Inflate.h"

#include "net/Huffman.h"

namespace kalvo {

namespace {

// Match length of symbols 257 to 285 is base plus that many extra bits: symbol 266 is index 9,
// base 13 with 1 extra bit, so 13 or 14.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Match distance of distance symbols 0 to 29, built the same way from base and extra bits.
constexpr uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Order in which a dynamic block lists the 3-bit lengths of the code-length alphabet.
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Root widths of the two-level tables; longer codes go through a subtable.
constexpr int kLitRoot = 10;
constexpr int kDistRoot = 8;

struct TFixedTables {
    THuffmanTable lit, dist;
    TFixedTables()
    {
        uint8_t lengths[288];
        for (int i = 0; i < 288; ++i)
            lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        lit.Build(lengths, 288, kLitRoot);
        for (int i = 0; i < 30; ++i)
            lengths[i] = 5;
        dist.Build(lengths, 30, kDistRoot);
    }
};

const TFixedTables& FixedTables()
{
    // A function-local static is initialised once, on first use, even with concurrent callers.
    static const TFixedTables tables;
    return tables;
}

[[noreturn]] void Invalid()
{
    throw TZipDataError(kZipBadData);
}

// Decodes one symbol with a table; the caller has made enough bits available.
unsigned DecodeSymbol(TBitReader& in, const THuffmanTable& table)
{
    // Need makes kMaxBits available, so Peek covers the longest possible code.
    in.Need(THuffmanTable::kMaxBits);
    uint32_t e = table.Lookup(in.Peek());
    if (!THuffmanTable::Length(e))
        Invalid();
    in.Drop(THuffmanTable::Length(e));
    return THuffmanTable::Symbol(e);
}

void ReadDynamicTables(TBitReader& in, THuffmanTable& lit, THuffmanTable& dist)
{
    // The header may declare up to 288 literal/length and 32 distance codes; more than 286 and 30
    // are rejected.
    unsigned nlit = in.Get(5) + 257;
    unsigned ndist = in.Get(5) + 1;
    // 4 to 19 code-length lengths follow; those not listed keep length 0.
    unsigned ncode = in.Get(4) + 4;
    if (nlit > 286 || ndist > 30)
        Invalid();

    uint8_t codeLengths[19] = {};
    for (unsigned i = 0; i < ncode; ++i)
        codeLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(in.Get(3));
    THuffmanTable codeTable;
    // These lengths are 3 bits, at most 7, so a root of 7 holds every code without subtables.
    if (!codeTable.Build(codeLengths, 19, 7))
        Invalid();

    uint8_t lengths[286 + 30] = {};
    unsigned n = 0;
    while (n < nlit + ndist) {
        unsigned sym = DecodeSymbol(in, codeTable);
        if (sym < 16) {
            lengths[n++] = static_cast<uint8_t>(sym);
            continue;
        }
        uint8_t value = 0;
        unsigned repeat;
        // 16 repeats the previous length 3-6 times, 17 writes 3-10 zeros, 18 writes 11-138 zeros.
        if (sym == 16) {
            if (n == 0)
                Invalid();
            value = lengths[n - 1];
            repeat = 3 + in.Get(2);
        } else if (sym == 17) {
            repeat = 3 + in.Get(3);
        } else {
            repeat = 11 + in.Get(7);
        }
        // A run may pass from the literal lengths into the distance lengths, which share one
        // array, but not past their total.
        if (n + repeat > nlit + ndist)
            Invalid();
        while (repeat--)
            lengths[n++] = value;
    }
    if (lengths[256] == 0)
        Invalid();  // a block must be able to end
    // Distance lengths start right after the nlit literal lengths.
    if (!lit.Build(lengths, static_cast<int>(nlit), kLitRoot))
        Invalid();
    if (!dist.Build(lengths + nlit, static_cast<int>(ndist), kDistRoot))
        Invalid();
}

void CopyStoredBlock(TBitReader& in, TOutputWindow& out)
{
    in.AlignToByte();
    // LEN is followed by its ones' complement: LEN 0x0005 needs NLEN 0xFFFA.
    unsigned len = in.Get(16);
    unsigned nlen = in.Get(16);
    if ((len ^ 0xFFFF) != nlen)
        Invalid();
    // Bytes are copied in pieces of at most 4096 through a stack buffer.
    uint8_t chunk[4096];
    while (len) {
        unsigned k = len < sizeof chunk ? len : sizeof chunk;
        in.ReadBytes(chunk, k);
        out.Write(chunk, k);
        len -= k;
    }
}

// The hot loop: bit buffer and output position are kept in locals and
// written back only around the slow paths (input refill, window slide).
void DecodeCompressedBlock(TBitReader& in, TOutputWindow& out, const THuffmanTable& lit, const THuffmanTable& dist)
{
    TBitReader::TState s = in.Save();
    uint8_t* o = out.Data();
    size_t op = out.Pos();
    const size_t limit = out.Limit();

    auto refill = [&] {
        // One unaligned 8-byte load is ORed above the held bits; pos advances by the whole bytes
        // that fit and count becomes 56 plus its low three bits: 10 bits held takes 6 bytes,
        // giving 58. Bits loaded beyond count land at the same places on the next load, so ORing
        // them again changes nothing.
        if (s.end - s.pos >= 8) {
            uint64_t v;
            std::memcpy(&v, s.pos, 8);
            s.bits |= v << s.count;
            s.pos += (63 - s.count) >> 3;
            s.count |= 56;
        } else {
            // With fewer than 8 bytes left, the reader refills from its own state and the locals
            // are taken back from it.
            in.Restore(s);
            in.Refill();
            s = in.Save();
        }
    };
    auto drop = [&](unsigned n) {
        s.bits >>= n;
        s.count -= n;
    };

    for (;;) {
        if (s.count < 48)
            refill();
        // 48 bits cover a literal/length code with its extra bits and a
        // distance code with its extra bits (15 + 5 + 15 + 13).
        uint32_t e = lit.Lookup(s.bits);
        unsigned len = THuffmanTable::Length(e);
        if (!len)
            Invalid();
        drop(len);
        unsigned sym = THuffmanTable::Symbol(e);
        if (sym < 256) {
            // The window is full: it slides, and op is read back because sliding moves the
            // position.
            if (op >= limit) {
                out.SetPos(op);
                out.Slide();
                op = out.Pos();
            }
            o[op++] = static_cast<uint8_t>(sym);
        } else if (sym == 256) {
            break;
        } else {
            sym -= 257;
            if (sym >= 29)
                Invalid();
            unsigned length = kLengthBase[sym] + (s.bits & ((1u << kLengthExtra[sym]) - 1));
            drop(kLengthExtra[sym]);
            e = dist.Lookup(s.bits);
            len = THuffmanTable::Length(e);
            if (!len)
                Invalid();
            drop(len);
            unsigned dsym = THuffmanTable::Symbol(e);
            if (dsym >= 30)
                Invalid();
            size_t distance = kDistBase[dsym] + (s.bits & ((1u << kDistExtra[dsym]) - 1));
            drop(kDistExtra[dsym]);
            // The slide comes before the copy so the whole match fits below limit.
            if (op + length > limit) {
                out.SetPos(op);
                out.Slide();
                op = out.Pos();
            }
            // A distance reaching before the start of the window's data is invalid.
            if (distance > op)
                Invalid();
            CopyMatch(o + op, distance, length);
            op += length;
        }
        // Once count falls below s.pad, the decoder has used bits the reader counts as pad, which
        // is reported as a read error rather than bad data.
        if (s.count < s.pad) [[unlikely]]
            throw TZipDataError(kZipReadError);
    }
    if (s.count < s.pad)
        throw TZipDataError(kZipReadError);
    // The bit and output positions go back to their owners, so the next block header is read where
    // this block ended.
    in.Restore(s);
    out.SetPos(op);
}

}  // namespace

void Inflate(TBitReader& in, TOutputWindow& out)
{
    THuffmanTable lit, dist;
    bool last = false;
    while (!last) {
        // Each block starts with the last-block bit, then two type bits; type 3 is invalid.
        last = in.Get(1);
        switch (in.Get(2)) {
        case 0: CopyStoredBlock(in, out); break;
        case 1: DecodeCompressedBlock(in, out, FixedTables().lit, FixedTables().dist); break;
        case 2:
            // lit and dist are rebuilt for each dynamic block.
            ReadDynamicTables(in, lit, dist);
            DecodeCompressedBlock(in, out, lit, dist);
            break;
        default: Invalid();
        }
    }
    // Flush runs once, after the block marked last has been decoded.
    out.Flush();
}

}  // namespace kalvo
