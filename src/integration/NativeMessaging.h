// Native messaging, the one way a browser extension reaches a local program:
// each message is a 32-bit length in the machine's byte order followed by that
// many bytes of UTF-8 JSON, in both directions over the host's standard input
// and output. Pure functions and a reader that takes the bytes as they come.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kalvo {

// Longest message the host accepts from a browser. An address with its page
// address is far below it; a larger length is a broken or hostile sender.
inline constexpr uint32_t kMaxNativeMessageBytes = 64 * 1024;

// `json` framed for the browser: its length (machine byte order), then the bytes.
std::string NativeFrame(const std::string& json);

// What the extension asks for: the address of a link or image, and the page
// it was on (the referrer).
struct TNativeRequest {
    std::string Url;
    std::string Referrer;
};

// The request a message holds: a JSON object with a non-empty string "url"
// and an optional string "referrer"; nullopt (with `error` set) otherwise.
std::optional<TNativeRequest> ParseNativeRequest(const std::string& json, std::string& error);

// The host's answer: {"ok":true} or {"ok":false,"error":TEXT}.
std::string NativeAnswer(bool ok, const std::string& error = {});

// Takes the bytes of standard input as they arrive and hands out whole
// messages. A length above kMaxNativeMessageBytes makes the stream unusable:
// nothing after it can be told apart, so the reader stops for good.
class TNativeFrameReader {
public:
    void Add(const char* data, size_t size);
    // The next whole message, or nullopt while it is incomplete or after a failure.
    std::optional<std::string> Next();
    // Not empty once the stream is unusable: why.
    const std::string& Failure() const { return failure_; }
    // Bytes of a message begun and not yet whole (a frame cut short at the end of input).
    size_t Pending() const { return buffer_.size(); }

private:
    std::string buffer_;
    std::string failure_;
};

}  // namespace kalvo
