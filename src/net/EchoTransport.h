// The ways one echo request can travel on Linux, behind one interface:
//  - an ICMP datagram socket (SOCK_DGRAM, IPPROTO_ICMP), allowed to the groups
//    listed in net.ipv4.ping_group_range;
//  - a raw ICMP socket, allowed to privileged processes;
//  - the time of a TCP connect to the host's port, which needs no privilege and
//    stands in for the round-trip time where neither socket is allowed.
// TPing owns one transport; tests may hand it a transport of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalvo {

// Raised when the echo service cannot be opened.
class TICMPException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TPingMethod {
    pmAuto,  // the first of the three below that the system allows
    pmDatagram,
    pmRaw,
    pmTcpConnect,
};

// Status and error values of an echo, as the platform's echo service numbers them.
namespace icmp_status {
constexpr uint32_t Success = 0;
constexpr uint32_t DestNetUnreachable = 11002;
constexpr uint32_t DestHostUnreachable = 11003;
constexpr uint32_t DestProtUnreachable = 11004;
constexpr uint32_t DestPortUnreachable = 11005;
constexpr uint32_t NoResources = 11006;
constexpr uint32_t PacketTooBig = 11009;
constexpr uint32_t ReqTimedOut = 11010;
constexpr uint32_t BadRequest = 11011;
constexpr uint32_t TtlExpiredTransit = 11013;
constexpr uint32_t BadDestination = 11018;
constexpr uint32_t GeneralFailure = 11050;
}  // namespace icmp_status

// One echo request as a transport sends it.
struct TEchoRequest {
    uint32_t Address = 0;       // IPv4 address, network byte order
    uint16_t Port = 80;         // used only by the TCP connect stand-in
    std::vector<uint8_t> Data;  // the request's payload
    uint8_t TTL = 64;
    uint8_t Flags = 0;  // IP header flags; 2 = do not fragment
    std::chrono::milliseconds Timeout{4000};
};

// What came back. Replies is 0 or 1; LastError is 0 on a reply, else an
// icmp_status value. Address and Status are those of the reply.
struct TEchoAnswer {
    int Replies = 0;
    uint32_t LastError = 0;
    uint32_t Address = 0;  // network byte order
    uint32_t Status = 0;
    uint32_t RoundTripTime = 0;  // milliseconds
    std::vector<uint8_t> Data;   // the echoed payload
    uint8_t TTL = 0;             // TTL of the reply packet, 0 when unknown
    uint8_t Tos = 0;
};

class TEchoTransport {
public:
    virtual ~TEchoTransport() = default;
    virtual TPingMethod Method() const = 0;
    // Sends one request and waits up to its time-out for the matching answer.
    // Blocks the calling thread.
    virtual TEchoAnswer Echo(const TEchoRequest& request) = 0;
};

// Opens the transport for `method`. pmAuto tries the datagram socket, then the
// raw socket, then the TCP stand-in, and so always succeeds. A forced method
// that the system does not allow raises TICMPException.
std::unique_ptr<TEchoTransport> OpenEchoTransport(TPingMethod method);

// Parsing of an ICMP packet received on an echo socket, kept apart so that the
// matching rules can be checked on their own.
struct TIcmpPacketView {
    bool IsEchoReply = false;
    uint16_t Identifier = 0;
    uint16_t Sequence = 0;
    uint32_t Source = 0;  // network byte order; 0 when the packet had no IP header
    uint8_t TTL = 0;
    uint8_t Tos = 0;
    const uint8_t* Payload = nullptr;
    size_t PayloadSize = 0;
};

// `withIpHeader`: raw sockets deliver the IP header, datagram sockets do not.
// Returns false for a packet too short to hold the headers it claims.
bool ParseIcmpPacket(const uint8_t* bytes, size_t size, bool withIpHeader, TIcmpPacketView& view);

// True when `packet` is the echo reply to our request: an echo reply from
// `target` carrying our identifier and sequence number. A datagram socket's
// identifier is assigned by the kernel, which filters on it already; pass
// checkIdentifier = false there.
bool IsOurEchoReply(const TIcmpPacketView& packet, uint32_t target, uint16_t identifier, uint16_t sequence,
                    bool checkIdentifier);

// The ICMP echo request packet (type 8) with its checksum.
std::vector<uint8_t> BuildEchoRequest(uint16_t identifier, uint16_t sequence, const std::vector<uint8_t>& data);

// The Internet checksum (RFC 1071).
uint16_t InternetChecksum(const uint8_t* bytes, size_t size);

}  // namespace kalvo
