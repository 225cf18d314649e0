/*
 * Implements echo transports on Linux sockets: one class sends ICMP echo requests over a datagram
 * or raw socket and waits for the matching reply, another times a non-blocking TCP connect.
 * OpenEchoTransport picks among them or falls back from one to the next. Packet building, the
 * checksum, parsing and reply matching are free functions that the socket class uses. Each Echo
 * call blocks in poll until the request's deadline and maps socket errors to icmp_status values.
 */
#include "net/EchoTransport.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kalvo {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kEchoReply = 0;
constexpr uint8_t kEchoRequest = 8;
constexpr size_t kIcmpHeaderSize = 8;

// Closes a descriptor when it goes out of scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

// Errors without a closer status become GeneralFailure; e.g. ECONNRESET gives GeneralFailure.
uint32_t StatusFromErrno(int error)
{
    switch (error) {
    case ENETUNREACH:
    case ENETDOWN: return icmp_status::DestNetUnreachable;
    case EHOSTUNREACH:
    case EHOSTDOWN: return icmp_status::DestHostUnreachable;
    case EPROTO: return icmp_status::DestProtUnreachable;
    case EMSGSIZE: return icmp_status::PacketTooBig;
    case ENOBUFS:
    case ENOMEM: return icmp_status::NoResources;
    case EINVAL: return icmp_status::BadRequest;
    case ETIMEDOUT: return icmp_status::ReqTimedOut;
    default: return icmp_status::GeneralFailure;
    }
}

sockaddr_in SocketAddress(uint32_t address, uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // The address is already in network byte order; only the port is converted.
    sa.sin_addr.s_addr = address;
    sa.sin_port = htons(port);
    return sa;
}

// TTL and the do-not-fragment flag of outgoing packets.
void ApplyIpOptions(int fd, const TEchoRequest& request)
{
    const int ttl = request.TTL;
    ::setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
    // Bit 0x02 of Flags sets the don't-fragment bit on every packet; otherwise the bit is never
    // set.
    const int pmtu = (request.Flags & 0x02) ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
    ::setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &pmtu, sizeof pmtu);
}

// Waits for `events` on fd until the deadline. Returns 1 when ready, 0 on
// time-out, -1 on error (errno set).
int WaitUntil(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        // Rounded up so that a remainder under a millisecond still waits instead of reporting a
        // time-out early; e.g. 0.3 ms left polls for 1 ms.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return 0;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        // After a signal the wait restarts with the time then left, so the total stays bounded by
        // the deadline.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n;
        return 1;
    }
}

uint32_t ElapsedMs(Clock::time_point start)
{
    // Truncated to whole milliseconds.
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

TEchoAnswer Failure(uint32_t status)
{
    // Replies stays 0, which marks the answer as no reply.
    TEchoAnswer answer;
    answer.LastError = status;
    return answer;
}

// Echo over an ICMP socket, datagram or raw.
class IcmpSocketTransport : public TEchoTransport {
public:
    IcmpSocketTransport(int fd, bool raw) : fd_(fd), raw_(raw), identifier_(NextIdentifier()) {}

    TPingMethod Method() const override { return raw_ ? TPingMethod::pmRaw : TPingMethod::pmDatagram; }

    TEchoAnswer Echo(const TEchoRequest& request) override
    {
        ApplyIpOptions(fd_.get(), request);
        // Each request gets a new sequence number, so a late reply to an earlier request on this
        // socket is not taken for this one; the counter wraps after 65535.
        const uint16_t sequence = ++sequence_;
        const std::vector<uint8_t> packet = BuildEchoRequest(identifier_, sequence, request.Data);
        const sockaddr_in target = SocketAddress(request.Address, 0);
        const auto start = Clock::now();
        const auto deadline = start + request.Timeout;
        // Timing starts before the send; a send error returns at once without waiting.
        if (::sendto(fd_.get(), packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&target),
                     sizeof target) < 0)
            return Failure(StatusFromErrno(errno));
        // Packets that are not our reply are read and discarded, and the wait resumes against the
        // same deadline.
        for (;;) {
            const int ready = WaitUntil(fd_.get(), POLLIN, deadline);
            if (ready == 0)
                return Failure(icmp_status::ReqTimedOut);
            if (ready < 0)
                return Failure(StatusFromErrno(errno));
            TEchoAnswer answer;
            if (ReceiveMatching(request.Address, sequence, answer)) {
                answer.RoundTripTime = ElapsedMs(start);
                return answer;
            }
        }
    }

private:
    static uint16_t NextIdentifier()
    {
        // Distinct per instance, so that concurrent pings in one process (and,
        // through the process id, in other processes) keep their answers apart.
        static std::atomic<uint16_t> next{static_cast<uint16_t>(::getpid() * 7919u)};
        return next.fetch_add(1, std::memory_order_relaxed);
    }

    // Reads one packet; true when it is the answer to our request.
    bool ReceiveMatching(uint32_t target, uint16_t sequence, TEchoAnswer& answer)
    {
        uint8_t buffer[65536];
        // Room for two int-sized control messages; only IP_TTL is looked for.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int)) * 2];
        sockaddr_in from{};
        iovec iov{buffer, sizeof buffer};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        // Non-blocking, so the read never waits beyond what poll has already reported.
        const ssize_t n = ::recvmsg(fd_.get(), &msg, MSG_DONTWAIT);
        if (n <= 0)
            return false;
        TIcmpPacketView view;
        if (!ParseIcmpPacket(buffer, static_cast<size_t>(n), raw_, view))
            return false;
        // A datagram socket delivers no IP header, so the source comes from recvmsg's address and
        // the TTL from the IP_TTL control message enabled in OpenIcmpSocket.
        if (!raw_) {
            view.Source = from.sin_addr.s_addr;
            view.TTL = ReceivedTtl(msg);
        }
        // raw_ doubles as checkIdentifier: only the raw socket compares identifiers.
        if (!IsOurEchoReply(view, target, identifier_, sequence, raw_))
            return false;
        answer.Replies = 1;
        answer.LastError = 0;
        answer.Status = icmp_status::Success;
        answer.Address = view.Source;
        answer.Data.assign(view.Payload, view.Payload + view.PayloadSize);
        answer.TTL = view.TTL;
        answer.Tos = view.Tos;
        return true;
    }

    static uint8_t ReceivedTtl(msghdr& msg)
    {
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) {
                int ttl = 0;
                std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
                return static_cast<uint8_t>(ttl);
            }
        }
        // 0 when no IP_TTL message came, which TEchoAnswer reads as unknown.
        return 0;
    }

    FileDescriptor fd_;
    bool raw_;
    uint16_t identifier_;
    uint16_t sequence_ = 0;
};

// The time of a TCP connect to the host's port. A refusal counts as an answer
// too: like an echo reply, it shows that the host is there and how far away.
class TcpConnectTransport : public TEchoTransport {
public:
    TPingMethod Method() const override { return TPingMethod::pmTcpConnect; }

    TEchoAnswer Echo(const TEchoRequest& request) override
    {
        // Non-blocking, so the connect can be bounded by the request's time-out.
        FileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd.valid())
            return Failure(StatusFromErrno(errno));
        ApplyIpOptions(fd.get(), request);
        const sockaddr_in target = SocketAddress(request.Address, request.Port);
        const auto start = Clock::now();
        int error = 0;
        // A connect that succeeds or fails at once skips the wait.
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) < 0) {
            error = errno;
            if (error == EINPROGRESS) {
                const int ready = WaitUntil(fd.get(), POLLOUT, start + request.Timeout);
                if (ready == 0)
                    return Failure(icmp_status::ReqTimedOut);
                if (ready < 0)
                    return Failure(StatusFromErrno(errno));
                socklen_t len = sizeof error;
                // After POLLOUT, SO_ERROR holds the connect's outcome: 0 on success, ECONNREFUSED
                // when the host refused.
                if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len) < 0)
                    error = errno;
            }
        }
        // A refusal counts as an answer; e.g. ECONNREFUSED after 12 ms gives Replies 1, Status
        // Success and RoundTripTime 12.
        if (error != 0 && error != ECONNREFUSED)
            return Failure(StatusFromErrno(error));
        // No payload or TTL is known here, so Data stays empty and TTL 0.
        TEchoAnswer answer;
        answer.Replies = 1;
        answer.Status = icmp_status::Success;
        answer.Address = request.Address;
        answer.RoundTripTime = ElapsedMs(start);
        return answer;
    }
};

std::unique_ptr<TEchoTransport> OpenIcmpSocket(bool raw)
{
    // Either socket kind fails when the system does not allow it; nullptr then lets the caller
    // fall back to the next method.
    const int fd = ::socket(AF_INET, (raw ? SOCK_RAW : SOCK_DGRAM) | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0)
        return nullptr;
    if (raw) {
        // Only echo replies reach a raw socket; the rest of the machine's ICMP
        // traffic is filtered out by the kernel.
        icmp_filter filter{~(1u << kEchoReply)};
        ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    } else {
        // Makes the kernel attach each datagram's TTL as an IP_TTL control message, which
        // ReceivedTtl reads.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
    }
    // The transport takes over the descriptor and closes it when destroyed.
    return std::make_unique<IcmpSocketTransport>(fd, raw);
}

}  // namespace

std::unique_ptr<TEchoTransport> OpenEchoTransport(TPingMethod method)
{
    std::unique_ptr<TEchoTransport> transport;
    switch (method) {
    case TPingMethod::pmAuto:
        transport = OpenIcmpSocket(false);
        if (!transport)
            transport = OpenIcmpSocket(true);
        if (!transport)
            transport = std::make_unique<TcpConnectTransport>();
        break;
    case TPingMethod::pmDatagram: transport = OpenIcmpSocket(false); break;
    case TPingMethod::pmRaw: transport = OpenIcmpSocket(true); break;
    case TPingMethod::pmTcpConnect: transport = std::make_unique<TcpConnectTransport>(); break;
    }
    // Only a forced datagram or raw method can leave transport empty; pmAuto ends with the TCP
    // transport.
    if (!transport)
        throw TICMPException("Unable to get ping handle");
    return transport;
}

bool ParseIcmpPacket(const uint8_t* bytes, size_t size, bool withIpHeader, TIcmpPacketView& view)
{
    view = TIcmpPacketView{};
    size_t offset = 0;
    if (withIpHeader) {
        // The version nibble must be 4 and at least a minimal 20-byte header must be present.
        if (size < 20 || (bytes[0] >> 4) != 4)
            return false;
        // The low nibble counts 32-bit words; e.g. a first byte 0x45 gives a 20-byte header and
        // 0x46 gives 24.
        offset = static_cast<size_t>(bytes[0] & 0x0F) * 4;
        if (offset < 20 || size < offset)
            return false;
        view.Tos = bytes[1];
        // Byte 1 of the IPv4 header is TOS, byte 8 TTL, and bytes 12 to 15 the source address,
        // copied in network order.
        view.TTL = bytes[8];
        std::memcpy(&view.Source, bytes + 12, 4);
    }
    // offset is at most size here, so the subtraction cannot wrap.
    if (size - offset < kIcmpHeaderSize)
        return false;
    const uint8_t* icmp = bytes + offset;
    // Only type 0 with code 0 counts as an echo reply.
    view.IsEchoReply = icmp[0] == kEchoReply && icmp[1] == 0;
    // Identifier and sequence are big-endian on the wire.
    view.Identifier = static_cast<uint16_t>(icmp[4] << 8 | icmp[5]);
    view.Sequence = static_cast<uint16_t>(icmp[6] << 8 | icmp[7]);
    view.Payload = icmp + kIcmpHeaderSize;
    view.PayloadSize = size - offset - kIcmpHeaderSize;
    return true;
}

bool IsOurEchoReply(const TIcmpPacketView& packet, uint32_t target, uint16_t identifier, uint16_t sequence,
                    bool checkIdentifier)
{
    return packet.IsEchoReply && packet.Source == target && packet.Sequence == sequence &&
           (!checkIdentifier || packet.Identifier == identifier);
}

std::vector<uint8_t> BuildEchoRequest(uint16_t identifier, uint16_t sequence, const std::vector<uint8_t>& data)
{
    // Zero-filled, so code and checksum field are 0 while the checksum is computed.
    std::vector<uint8_t> packet(kIcmpHeaderSize + data.size(), 0);
    packet[0] = kEchoRequest;
    packet[4] = static_cast<uint8_t>(identifier >> 8);
    packet[5] = static_cast<uint8_t>(identifier);
    packet[6] = static_cast<uint8_t>(sequence >> 8);
    packet[7] = static_cast<uint8_t>(sequence);
    std::copy(data.begin(), data.end(), packet.begin() + kIcmpHeaderSize);
    // The checksum covers the whole packet with its own field zero and is stored big-endian.
    const uint16_t sum = InternetChecksum(packet.data(), packet.size());
    packet[2] = static_cast<uint8_t>(sum >> 8);
    packet[3] = static_cast<uint8_t>(sum);
    return packet;
}

uint16_t InternetChecksum(const uint8_t* bytes, size_t size)
{
    uint32_t sum = 0;
    // Sums big-endian 16-bit words; an odd last byte counts as the high byte of a word whose low
    // byte is zero.
    for (size_t i = 0; i + 1 < size; i += 2)
        sum += static_cast<uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    if (size % 2)
        sum += static_cast<uint32_t>(bytes[size - 1] << 8);
    // Carries are folded back in; e.g. 0x1A2B3 becomes 0xA2B3 + 0x1 = 0xA2B4, whose complement
    // 0x5D4B is returned.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

}  // namespace kalvo
