// One program per user and settings folder: the first start listens on a
// private local socket; a later start hands its address to it over the
// socket, waits for the answer and ends.
//
// The socket lives in a folder of mode 0700 ($XDG_RUNTIME_DIR/kalvo-downloader,
// else "instance" in the settings folder), named after the settings folder, so
// no other user can hand addresses over and separate settings folders never
// meet. The check of each start runs under a lock file, so two starts at once
// take turns. A socket nobody answers on (its program was killed) is replaced.
#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace kalvo {

// The socket of the current settings folder.
std::string InstanceSocketPath();

// What a hand-over's text holds: an address and, when known, the page it was
// found on (its referrer).
struct THandedOver {
    std::string Url;
    std::string Referrer;
};
// The text that hands `url` over: the address alone, or the address, a line
// feed and the referrer. A referrer holding control characters is left out.
std::string HandOverText(const std::string& url, const std::string& referrer);
// The parts of a hand-over's text. A text without a line feed is an address
// alone, as the command line and older senders give it.
THandedOver SplitHandOverText(const std::string& text);

// What a hand-over to a running program came to.
enum class THandOverAnswer {
    Taken,     // it answered that it took the text
    Refused,   // it answered that it did not take the text
    NoAnswer,  // connected, but no answer in time
    NoServer,  // nobody listens on the socket (none there, or left by a killed program)
};
// Sends `text` to the program listening at `socketPath` and waits up to
// `timeout` for its answer.
THandOverAnswer HandOver(const std::string& socketPath, const std::string& text, std::chrono::milliseconds timeout);

// The outcome of a start's check.
struct TInstanceCheck {
    enum TResult { First, HandedOver, Failed };
    TResult Result = First;
    std::string Reason;  // Failed: the English text of what went wrong
    std::string Detail;  // Failed: the address or the system's error text
};

class TInstanceManager : public QObject {
public:
    // What a handed-over text is given to; true when the text was taken.
    using THandler = std::function<bool(const std::string& text)>;

    explicit TInstanceManager(std::string socketPath = InstanceSocketPath());
    ~TInstanceManager() override;

    // The check of a start: with no program running this one listens and is
    // the first; otherwise `text` is handed over. A failure never lets this
    // start run beside the first.
    TInstanceCheck Check(const std::string& text);
    bool Listening() const;

    // Registers the handler; texts received before it are handed to it from
    // the event loop, in their order.
    void SetHandler(THandler handler);

    // How long a start waits for the start lock and for the answer.
    std::chrono::milliseconds Timeout{5000};
    // The text handed over last.
    std::string LastText;

    static constexpr int kMaxTextBytes = 64 * 1024;

private:
    void AcceptConnections();
    void Read(QLocalSocket& socket);
    bool Receive(const std::string& text);
    TInstanceCheck Listen();

    std::string socketPath_;
    std::unique_ptr<QLocalServer> server_;
    THandler handler_;
    std::vector<std::string> pending_;
};

}  // namespace kalvo
