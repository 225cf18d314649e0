// The native-messaging host's work for one message: the address it names,
// with the page it was found on, goes to the running program through the single-instance socket, or, when none
// runs, to a new program started with it; the answer says whether that worked.
#pragma once

#include "integration/NativeMessaging.h"

#include <functional>
#include <string>

namespace kalvo {

class TNativeHost {
public:
    // Hands a hand-over text (HandOverText) to the running program; see THandOverAnswer.
    using THandOver = std::function<int(const std::string& text)>;
    // Starts the program with the hand-over text as its argument; false when it could not be.
    using TStart = std::function<bool(const std::string& text)>;

    TNativeHost(THandOver handOver, TStart start);

    // The answer (JSON) to one message (JSON).
    std::string Answer(const std::string& message) const;

private:
    THandOver handOver_;
    TStart start_;
};

// Reads framed messages from `in` until it ends and writes one framed answer
// to `out` for each; a message above the size limit, or one cut short by the
// end of input, gets an error answer and ends the loop. Returns the exit
// status: 0 when the input ended between messages, 1 otherwise.
int RunNativeHost(const TNativeHost& host, int in, int out);

}  // namespace kalvo
