// The decoders and the CRC-32 on their own, over byte strings in memory.
#include "net/Crc32.h"
#include "net/Explode.h"
#include "net/Inflate.h"
#include "net/Unshrink.h"

#include <QByteArray>
#include <gtest/gtest.h>
#include <string>

using namespace kalvo;

namespace {

// Collects every byte a decoder writes into one string, so a test can compare the whole output at
// once. The text is never cleared, so each sink serves one decode.
class TStringSink : public TByteSink {
public:
    void Write(const uint8_t* data, size_t size) override { text.append(reinterpret_cast<const char*>(data), size); }
    std::string text;
};

// QByteArray::fromHex skips characters that are not hex digits. An empty literal gives an empty
// string, which the "empty input" case relies on.
std::string FromHex(const char* hex)
{
    return QByteArray::fromHex(hex).toStdString();
}

// Inflates `input`; the result code (0 or a TZipDataError code) and the output.
int InflateString(const std::string& input, std::string& output)
{
    // The source reads straight from the buffer of input, so input must outlive the call. A window
    // of 32768 bytes covers the largest back-reference distance that deflate allows.
    TMemorySource source(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    TBitReader in(source);
    TStringSink sink;
    TOutputWindow out(sink, 32768);
    try {
        Inflate(in, out);
    } catch (const TZipDataError& e) {
        return e.Code;
    }
    // Output is assigned only on success, so after an error code the caller's string keeps what it
    // held before.
    output = sink.text;
    return 0;
}

uint32_t Crc(const std::string& s)
{
    // A starting value of 0 over no bytes gives 0, which the first expectation checks. Passing an
    // earlier result as the first argument continues a running CRC, which the split loop relies
    // on.
    return Crc32Update(0, reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

}  // namespace

TEST(Crc32Test, KnownValuesAndPiecewiseUpdate)
{
    EXPECT_EQ(Crc(""), 0u);
    // 0xCBF43926 is the well-known CRC-32 check value for the nine digits.
    EXPECT_EQ(Crc("123456789"), 0xCBF43926u);
    EXPECT_EQ(Crc("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
    std::string text(1000, '\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>(i * 7 + 3);
    // A split at 0 leaves an empty first piece and a split at 999 leaves a one-byte last piece.
    // Every split must give the same CRC as the single pass.
    for (size_t split : {0u, 1u, 7u, 8u, 9u, 500u, 999u}) {
        uint32_t c = Crc32Update(0, reinterpret_cast<const uint8_t*>(text.data()), split);
        c = Crc32Update(c, reinterpret_cast<const uint8_t*>(text.data()) + split, text.size() - split);
        EXPECT_EQ(c, Crc(text)) << split;
    }
}

TEST(InflateTest, DecodesEachBlockType)
{
    // 20 copies of a 45-character sentence give 900 bytes of repetitive text, the expected output
    // of the "dynamic" case.
    const std::string fox = [] {
        std::string s;
        for (int i = 0; i < 20; ++i)
            s += "The quick brown fox jumps over the lazy dog. ";
        return s;
    }();
    struct Case {
        const char* name;
        const char* hex;  // raw deflate data made by zlib, or by hand
        std::string expected;
    } cases[] = {
        {"stored", "010500faff68656c6c6f", "hello"},
        {"fixed literals", "4b4c4a0600", "abc"},
        {"fixed with matches", "4b4c4a4ec48d00", "abcabcabcabcabcabcabcabcabcabc"},
        {"fixed run of distance 1", "4b040200", "aaaa"},
        {"dynamic",
         "0bc94855282ccd4cce56482aca2fcf5348cbaf50c82acd2d2856c82f4b2d5228014ae72456552aa4e4a7eb29848c2a1e553caa98da8a0"
         "1",
         fox},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(InflateString(FromHex(c.hex), out), 0) << c.name;
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

// Running out of input is expected to give kZipReadError, while bytes that break the format give
// kZipBadData.
TEST(InflateTest, RejectsInvalidAndTruncatedData)
{
    struct Case {
        const char* name;
        const char* hex;
        int code;
    } cases[] = {
        {"empty input", "", kZipReadError},
        {"reserved block type", "07", kZipBadData},
        {"stored length check fails", "0105000000", kZipBadData},
        {"distance before the start", "030200", kZipBadData},
        {"over-subscribed code lengths", "05e09324499224499200", kZipBadData},
        {"length symbol 286", "1b0300", kZipBadData},
        {"distance symbol 30", "4b043e00", kZipBadData},
        {"no final block", "000000ffff", kZipReadError},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(InflateString(FromHex(c.hex), out), c.code) << c.name;
    }
}

TEST(InflateTest, EveryTruncationOfAStreamFails)
{
    // These are the same bytes as the "dynamic" case above.
    const std::string whole = FromHex("0bc94855282ccd4cce56482aca2fcf5348cbaf50c82acd2d2856c82f4b2d5228014ae72456552aa4"
                                      "e4a7eb29848c2a1e553caa98da8a01");
    // Each prefix, from 0 bytes up to one byte short of the whole, must fail with one of the two
    // codes and never succeed.
    for (size_t n = 0; n < whole.size(); ++n) {
        std::string out;
        int code = InflateString(whole.substr(0, n), out);
        EXPECT_TRUE(code == kZipReadError || code == kZipBadData) << n << " bytes gave " << code;
    }
}

TEST(DecoderTest, GarbageEndsWithAResultCode)
{
    // Every decoder must stop with a code on random input, never loop or crash.
    uint32_t seed = 12345;
    for (int round = 0; round < 200; ++round) {
        // The lengths grow from 64 to 661 bytes over the 200 rounds.
        std::string junk(64 + round * 3, '\0');
        for (char& ch : junk) {
            // A fixed seed makes the junk identical on every run. Using seed >> 16 takes the
            // higher bits of each step.
            seed = seed * 1103515245 + 12345;
            ch = static_cast<char>(seed >> 16);
        }
        const auto* data = reinterpret_cast<const uint8_t*>(junk.data());
        for (int decoder = 0; decoder < 3; ++decoder) {
            TMemorySource source(data, junk.size());
            TBitReader in(source);
            TStringSink sink;
            // Only the Explode run passes 8192 as the third argument of the window.
            TOutputWindow out(sink, 8192, decoder == 2 ? 8192 : 0);
            try {
                if (decoder == 0)
                    Inflate(in, out);
                if (decoder == 1)
                    Unshrink(in, out, 1 << 20);
                if (decoder == 2)
                    Explode(in, out, static_cast<unsigned>(round & 6), 1 << 20);
            } catch (const TZipDataError& e) {
                EXPECT_TRUE(e.Code == kZipReadError || e.Code == kZipBadData) << e.Code;
            }
            // This is checked whether or not an exception was thrown, so a decoder that stops
            // quietly must still stay within the bound.
            EXPECT_LE(sink.text.size(), 1u << 20);
        }
    }
}
