/*
 * Sends one echo to a host and records the outcome. TICMP::Ping resolves the address only while it
 * is not yet resolved, builds the request, hands it to the transport, and copies the answer into
 * Reply. Reply.Data borrows the bytes held in replyData_. TPing owns a TICMP and forwards its
 * three callbacks with itself as the sender. SetAddress clears the earlier resolution, so the next
 * Ping resolves again.
 */
#include "net/Ping.h"

#include "core/ReportError.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

namespace kalvo {

namespace {

// Marks our requests' data, so that they can be told apart in a capture.
constexpr std::string_view kIdentifyingText = "Kalvo Downloader echo request";

// The resolver's failures, numbered as the platform's socket errors.
uint32_t ResolverError(int code)
{
    // Any code not listed falls to the default, including rc 0 with an empty result list.
    switch (code) {
    case EAI_AGAIN: return 11002;   // try again
    case EAI_FAIL: return 11003;    // no recovery
    case EAI_NODATA: return 11004;  // no address of this kind
    default: return 11001;          // host not found
    }
}

std::string DottedText(uint32_t address)
{
    char text[INET_ADDRSTRLEN] = {};
    // The value is already in network order, so it goes into in_addr unchanged.
    in_addr a{address};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

}  // namespace

TICMP::TICMP(std::unique_ptr<TEchoTransport> transport) : transport_(std::move(transport))
{
    if (!transport_)
        throw TICMPException("Unable to get ping handle");
}

void TICMP::SetAddress(const std::string& address)
{
    address_ = address;
    resolved_ = false;
    ipAddress_ = kUnresolved;
    hostName_.clear();
    hostIP_.clear();
}

void TICMP::Resolve()
{
    in_addr dotted{};
    // A dotted literal needs no resolver call, and hostName_ is then the text as given.
    if (::inet_pton(AF_INET, address_.c_str(), &dotted) == 1) {
        ipAddress_ = dotted.s_addr;
        hostName_ = address_;
    } else {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_RAW;
        hints.ai_flags = AI_CANONNAME;
        addrinfo* found = nullptr;
        const int rc = ::getaddrinfo(address_.c_str(), nullptr, &hints, &found);
        if (rc != 0 || !found) {
            // ipAddress_ stays kUnresolved and resolved_ stays false, so Ping reports
            // BadDestination and the next Ping tries resolving again.
            LastError = ResolverError(rc);
            Display("Unable to resolve " + address_);
            return;
        }
        // Only the first result is used.
        ipAddress_ = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
        hostName_ = found->ai_canonname ? found->ai_canonname : address_;
        ::freeaddrinfo(found);
    }
    hostIP_ = DottedText(ipAddress_);
    resolved_ = true;
}

std::vector<uint8_t> TICMP::RequestData() const
{
    // Size is clamped: -5 gives 0 bytes and 100000 gives 65500. The buffer is filled with spaces
    // and the identifying text is copied over its start, so Size 10 carries only the text's first
    // 10 characters.
    std::vector<uint8_t> data(static_cast<size_t>(std::clamp(Size, 0, kMaxSize)), 0x20);
    std::copy_n(kIdentifyingText.begin(), std::min(data.size(), kIdentifyingText.size()), data.begin());
    return data;
}

void TICMP::TakeAnswer(TEchoAnswer&& answer)
{
    // LastError is taken even when there is no reply.
    LastError = answer.LastError;
    if (answer.Replies == 0)
        return;  // the record keeps its zeroes
    replyData_ = std::move(answer.Data);
    Reply.Address = answer.Address;
    Reply.Status = answer.Status;
    Reply.RoundTripTime = answer.RoundTripTime;
    Reply.DataSize = static_cast<uint16_t>(replyData_.size());
    // Data borrows replyData_, so it stays valid until the next Ping clears it.
    Reply.Data = replyData_.empty() ? nullptr : replyData_.data();
    Reply.Options.Ttl = answer.TTL;
    Reply.Options.Tos = answer.Tos;
}

void TICMP::Display(const std::string& text)
{
    if (OnDisplay)
        OnDisplay(*this, text);
}

int TICMP::Ping()
{
    int replies = 0;
    // The `return` statements below leave only the lambda; on those paths replies stays 0.
    Contain("function TICMP.Ping: Integer", [&] {
        LastError = 0;
        if (!resolved_)
            Resolve();
        if (ipAddress_ == kUnresolved) {
            LastError = icmp_status::BadDestination;
            Display("Invalid host address");
            return;
        }
        TEchoRequest request;
        request.Address = ipAddress_;
        request.Port = Port;
        request.Data = RequestData();
        // TTL and Flags keep only their low 8 bits, so TTL 300 sends 44. A negative Timeout
        // becomes 0 ms.
        request.TTL = static_cast<uint8_t>(TTL);
        request.Flags = static_cast<uint8_t>(Flags);
        request.Timeout = std::chrono::milliseconds(std::max(Timeout, 0));
        // The record is cleared first because TakeAnswer returns early on zero replies and leaves
        // it as it is.
        Reply = TIcmpEchoReply{};
        replyData_.clear();

        if (OnEchoRequest)
            OnEchoRequest(*this);
        TEchoAnswer answer = transport_->Echo(request);
        replies = answer.Replies;
        TakeAnswer(std::move(answer));
        if (OnEchoReply)
            OnEchoReply(*this, replies);
    });
    return replies;
}

TPing::TPing(TPingMethod method) : TPing(OpenEchoTransport(method)) {}

TPing::TPing(std::unique_ptr<TEchoTransport> transport) : icmp_(std::move(transport))
{
    Wire();
}

void TPing::Wire()
{
    // TPing cannot be copied or moved, so the `this` held by these lambdas stays its own.
    icmp_.OnEchoRequest = [this](TICMP& icmp) {
        if (OnEchoRequest)
            OnEchoRequest(*this, icmp);
    };
    icmp_.OnEchoReply = [this](TICMP& icmp, int error) {
        if (OnEchoReply)
            OnEchoReply(*this, icmp, error);
    };
    icmp_.OnDisplay = [this](TICMP& icmp, const std::string& msg) {
        if (OnDisplay)
            OnDisplay(*this, icmp, msg);
    };
}

}  // namespace kalvo
