/*
 * Runs the native-messaging host. RunNativeHost reads raw bytes from a descriptor, lets
 * TNativeFrameReader cut them into messages and writes one framed answer for each.
 * TNativeHost::Answer turns a message into a hand-over text and tries the running program first; a
 * new program is started only when no server exists.
 */
#include "integration/NativeHost.h"

#include "integration/SingleInstance.h"

#include <cerrno>
#include <unistd.h>

namespace kalvo {

namespace {

bool WriteAll(int fd, const std::string& bytes)
{
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        // A write interrupted by a signal is retried; a zero-byte write counts as failure, so the
        // loop cannot spin.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += size_t(n);
    }
    return true;
}

}  // namespace

TNativeHost::TNativeHost(THandOver handOver, TStart start) : handOver_(std::move(handOver)), start_(std::move(start)) {}

std::string TNativeHost::Answer(const std::string& message) const
{
    std::string error;
    const auto request = ParseNativeRequest(message, error);
    if (!request)
        return NativeAnswer(false, error);
    const std::string text = HandOverText(request->Url, request->Referrer);
    // The int from handOver_ is read as a THandOverAnswer. A refusal or silence from a running
    // program is reported and never followed by a start.
    switch (THandOverAnswer(handOver_(text))) {
    case THandOverAnswer::Taken: return NativeAnswer(true);
    case THandOverAnswer::Refused: return NativeAnswer(false, "Kalvo Downloader did not take the address");
    case THandOverAnswer::NoAnswer: return NativeAnswer(false, "Kalvo Downloader runs but does not answer");
    case THandOverAnswer::NoServer: break;
    }
    return start_(text) ? NativeAnswer(true) : NativeAnswer(false, "Kalvo Downloader could not be started");
}

int RunNativeHost(const TNativeHost& host, int in, int out)
{
    TNativeFrameReader reader;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        reader.Add(buffer, size_t(n));
        // Every whole message already buffered is answered before more is read; a failed write
        // ends the run with status 1.
        while (const auto message = reader.Next())
            if (!WriteAll(out, NativeFrame(host.Answer(*message))))
                return 1;
        if (!reader.Failure().empty()) {
            WriteAll(out, NativeFrame(NativeAnswer(false, reader.Failure())));
            return 1;
        }
    }
    // Bytes left at the end of input mean a frame was cut short.
    if (reader.Pending() == 0)
        return 0;
    WriteAll(out, NativeFrame(NativeAnswer(false, "the last message was cut short")));
    return 1;
}

}  // namespace kalvo
