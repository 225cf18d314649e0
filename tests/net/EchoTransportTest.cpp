// The packet rules of the ICMP echo: building requests and recognising our own
// reply among whatever else arrives on an ICMP socket.
#include "net/EchoTransport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

using namespace kalvo;

namespace {

// Two distinct IPv4 source addresses, passed through htonl so they are already in network byte
// order. Packet can copy them straight into the header's source field, and the test can compare
// them with view.Source as they are.
const uint32_t kTarget = htonl(0x7F000001);
const uint32_t kOther = htonl(0x7F000002);

// An ICMP message of the given type, optionally behind an IPv4 header from `source`
// with `optionWords` words of IP options.
std::vector<uint8_t> Packet(uint8_t type, uint16_t id, uint16_t seq, const std::string& payload, bool withIpHeader,
                            uint32_t source = kTarget, int optionWords = 0)
{
    // Stays empty when withIpHeader is false, so the buffer starts at the ICMP header, the way a
    // datagram ICMP socket delivers it.
    std::vector<uint8_t> bytes;
    if (withIpHeader) {
        // The IPv4 header is 20 bytes plus 4 for each option word. For example, optionWords 2
        // gives 28 bytes. Every byte starts at zero, and only version, length, TTL and source are
        // filled in below.
        bytes.assign(static_cast<size_t>(20 + 4 * optionWords), 0);
        // The high nibble holds version 4 and the low nibble holds the header length in 32-bit
        // words. With two option words this is 0x40 | 7, and the parser must read it to find where
        // ICMP begins at byte 28.
        bytes[0] = static_cast<uint8_t>(0x40 | (5 + optionWords));
        bytes[8] = 64;  // TTL
        // Bytes 12 to 15 of the IPv4 header are the source address, which IsOurEchoReply compares
        // with the target.
        std::memcpy(&bytes[12], &source, 4);
    }
    const std::vector<uint8_t> data(payload.begin(), payload.end());
    // Reuses the request builder for the identifier, sequence and data layout, then replaces only
    // the type byte. One helper can then produce replies (0), looped-back requests (8) and
    // unreachable messages (3) for the table below.
    std::vector<uint8_t> icmp = BuildEchoRequest(id, seq, data);
    icmp[0] = type;
    bytes.insert(bytes.end(), icmp.begin(), icmp.end());
    return bytes;
}

}  // namespace

TEST(EchoTransportTest, RequestCarriesHeaderDataAndAValidChecksum)
{
    // An odd byte count makes the checksum handle a final byte that has no partner in a 16-bit
    // word.
    const std::vector<uint8_t> data = {'p', 'i', 'n', 'g', '!'};  // odd length
    const std::vector<uint8_t> packet = BuildEchoRequest(0x1234, 0xABCD, data);
    // The 8-byte ICMP header is followed by the data unchanged.
    ASSERT_EQ(packet.size(), 8 + data.size());
    EXPECT_EQ(packet[0], 8);
    EXPECT_EQ(packet[1], 0);
    // Identifier and sequence sit at offsets 4–5 and 6–7 in big-endian order, so 0x1234 shows as
    // 0x12 then 0x34.
    EXPECT_EQ(packet[4], 0x12);
    EXPECT_EQ(packet[5], 0x34);
    EXPECT_EQ(packet[6], 0xAB);
    EXPECT_EQ(packet[7], 0xCD);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), packet.begin() + 8));
    // A packet with its checksum in place sums to zero.
    EXPECT_EQ(InternetChecksum(packet.data(), packet.size()), 0);
}

TEST(EchoTransportTest, ChecksumOfKnownWords)
{
    // RFC 1071's example words 0001 f203 f4f5 f6f7 sum to ddf2 (one's complement 220d).
    const uint8_t words[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    // The words sum to 0xddf2, and the function returns its one's complement, 0xffff − 0xddf2 =
    // 0x220d.
    EXPECT_EQ(InternetChecksum(words, sizeof words), 0x220d);
}

TEST(EchoTransportTest, OnlyOurOwnReplyMatches)
{
    // checkIdentifier is false for datagram sockets, where the identifier seen in the reply is not
    // the one the caller chose.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool withIpHeader;
        bool checkIdentifier;
        bool parses;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"raw: our reply", Packet(0, 77, 5, "data", true), true, true, true, true},
        {"raw: our reply behind IP options", Packet(0, 77, 5, "data", true, kTarget, 2), true, true, true, true},
        {"raw: another process's identifier", Packet(0, 78, 5, "data", true), true, true, true, false},
        {"raw: an earlier sequence number", Packet(0, 77, 4, "data", true), true, true, true, false},
        {"raw: our own request looped back", Packet(8, 77, 5, "data", true), true, true, true, false},
        {"raw: a reply from another host", Packet(0, 77, 5, "data", true, kOther), true, true, true, false},
        {"raw: destination unreachable", Packet(3, 77, 5, "data", true), true, true, true, false},
        {"datagram: our reply, identifier set by the kernel", Packet(0, 999, 5, "", false), false, false, true, true},
        {"datagram: an earlier sequence number", Packet(0, 999, 6, "", false), false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TIcmpPacketView view;
        ASSERT_EQ(ParseIcmpPacket(c.bytes.data(), c.bytes.size(), c.withIpHeader, view), c.parses);
        // Without an IP header, parsing has no source address to fill in. The test supplies the
        // target, as the socket's sender address would.
        if (!c.withIpHeader)
            view.Source = kTarget;  // the datagram socket gives the sender apart
        // Every case is matched against identifier 77 and sequence 5. In the datagram rows the
        // identifier 999 is ignored, so only the sequence number decides: 5 matches and 6 does
        // not.
        EXPECT_EQ(IsOurEchoReply(view, kTarget, 77, 5, c.checkIdentifier), c.matches);
    }
}

TEST(EchoTransportTest, ParsingFindsPayloadAndTtlAndRejectsShortPackets)
{
    // One option word makes a 24-byte IP header, so the payload is found at the right place only
    // if the parser honours the header-length nibble.
    const std::vector<uint8_t> reply = Packet(0, 1, 2, "echo", true, kTarget, 1);
    TIcmpPacketView view;
    ASSERT_TRUE(ParseIcmpPacket(reply.data(), reply.size(), true, view));
    // The TTL comes from byte 8 of the IP header, which Packet sets to 64.
    EXPECT_EQ(view.TTL, 64);
    EXPECT_EQ(view.Source, kTarget);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.Payload), view.PayloadSize), "echo");

    struct Short {
        const char* name;
        std::vector<uint8_t> bytes;
        bool withIpHeader;
    };
    std::vector<uint8_t> badHeaderLength = reply;
    // A length nibble of 15 words means 60 bytes. That is more than the 36-byte packet (24 header
    // + 8 ICMP + 4 data), so parsing must fail instead of reading past the end.
    badHeaderLength[0] = 0x4F;  // claims 60 header bytes
    std::vector<uint8_t> notIpv4 = reply;
    // The version nibble 6 is not IPv4, even though the rest of the header is intact.
    notIpv4[0] = 0x65;
    // "IP header only" keeps exactly the 24 header bytes. "ICMP header cut" keeps 6 of the 8 ICMP
    // header bytes.
    const std::vector<Short> shorts = {
        {"empty", {}, true},
        {"IP header only", std::vector<uint8_t>(reply.begin(), reply.begin() + 24), true},
        {"ICMP header cut", std::vector<uint8_t>(reply.begin(), reply.begin() + 30), true},
        {"header length beyond the packet", badHeaderLength, true},
        {"not IPv4", notIpv4, true},
        {"datagram shorter than the ICMP header", {0, 0, 0, 0, 0}, false},
    };
    for (const Short& s : shorts) {
        SCOPED_TRACE(s.name);
        // The same view is reused across cases; only the false return is checked, not what the
        // view holds after a failure.
        EXPECT_FALSE(ParseIcmpPacket(s.bytes.data(), s.bytes.size(), s.withIpHeader, view));
    }
}
