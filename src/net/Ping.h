// One ICMP echo to a host, with its reply record, for ranking mirrors by their
// reply time. TPing is the component a caller configures and calls; TICMP is
// its inner object that resolves the address and runs the echo over a
// transport (see EchoTransport.h). Ping() blocks its thread for up to Timeout
// milliseconds, so it is called only from worker threads.
#pragma once

#include "net/EchoTransport.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kalvo {

struct TIPOptionInformation {
    uint8_t Ttl = 0;
    uint8_t Tos = 0;
    uint8_t Flags = 0;
    uint8_t OptionsSize = 0;
    const uint8_t* OptionsData = nullptr;
};

// The echo reply record of the last Ping. Address is in network byte order;
// Data points into the TICMP's own copy of the echoed bytes.
struct TIcmpEchoReply {
    uint32_t Address = 0;
    uint32_t Status = 0;
    uint32_t RoundTripTime = 0;
    uint16_t DataSize = 0;
    uint16_t Reserved = 0;
    const void* Data = nullptr;
    TIPOptionInformation Options;
};

class TICMP {
public:
    static constexpr uint32_t kUnresolved = 0xFFFFFFFFu;

    explicit TICMP(std::unique_ptr<TEchoTransport> transport);

    const std::string& Address() const { return address_; }
    // Changing the address forgets the previous resolution.
    void SetAddress(const std::string& address);

    int Size = 56;       // data bytes in the request, 0..kMaxSize
    int Timeout = 4000;  // milliseconds
    int TTL = 64;
    int Flags = 0;
    uint16_t Port = 80;  // the port the TCP connect stand-in connects to
    TIcmpEchoReply Reply;
    uint32_t LastError = 0;

    static constexpr int kMaxSize = 65500;

    bool AddressResolved() const { return resolved_; }
    uint32_t IPAddress() const { return ipAddress_; }  // network byte order
    const std::string& HostName() const { return hostName_; }
    const std::string& HostIP() const { return hostIP_; }
    TPingMethod Method() const { return transport_->Method(); }

    // Sends one echo request and waits for the reply; returns the number of
    // replies (0 or 1).
    int Ping();

    std::function<void(TICMP&)> OnEchoRequest;
    std::function<void(TICMP&, int)> OnEchoReply;
    std::function<void(TICMP&, const std::string&)> OnDisplay;

private:
    void Resolve();
    std::vector<uint8_t> RequestData() const;
    void TakeAnswer(TEchoAnswer&& answer);
    void Display(const std::string& text);

    std::unique_ptr<TEchoTransport> transport_;
    std::string address_;
    bool resolved_ = false;
    uint32_t ipAddress_ = kUnresolved;
    std::string hostName_;
    std::string hostIP_;
    std::vector<uint8_t> replyData_;
};

class TPing {
public:
    // Opens the echo service for `method`; raises TICMPException when a forced
    // method is not allowed here (pmAuto always finds one).
    explicit TPing(TPingMethod method = TPingMethod::pmAuto);
    // Runs the echoes over the given transport.
    explicit TPing(std::unique_ptr<TEchoTransport> transport);
    TPing(const TPing&) = delete;
    TPing& operator=(const TPing&) = delete;

    const std::string& Address() const { return icmp_.Address(); }
    void SetAddress(const std::string& address) { icmp_.SetAddress(address); }
    int Size() const { return icmp_.Size; }
    void SetSize(int size) { icmp_.Size = size; }
    int Timeout() const { return icmp_.Timeout; }
    void SetTimeout(int timeout) { icmp_.Timeout = timeout; }
    int TTL() const { return icmp_.TTL; }
    void SetTTL(int ttl) { icmp_.TTL = ttl; }
    int Flags() const { return icmp_.Flags; }
    void SetFlags(int flags) { icmp_.Flags = flags; }
    uint16_t Port() const { return icmp_.Port; }
    void SetPort(uint16_t port) { icmp_.Port = port; }
    const TIcmpEchoReply& Reply() const { return icmp_.Reply; }
    uint32_t LastError() const { return icmp_.LastError; }
    TPingMethod Method() const { return icmp_.Method(); }
    TICMP& Icmp() { return icmp_; }

    int Ping() { return icmp_.Ping(); }

    std::function<void(TPing& sender, TICMP& icmp)> OnEchoRequest;
    std::function<void(TPing& sender, TICMP& icmp, int error)> OnEchoReply;
    std::function<void(TPing& sender, TICMP& icmp, const std::string& msg)> OnDisplay;

private:
    void Wire();

    TICMP icmp_;
};

}  // namespace kalvo
