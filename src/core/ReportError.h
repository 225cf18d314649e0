// The single sink for contained failures, and the helper that contains them.
//
// Every operation of the system runs its body through Contain(): a failure ends
// the body, is reported with the operation's declaration text, and the
// operation returns normally with whatever it had assigned so far.
#pragma once

#include <string_view>
#include <utility>

namespace kalvo {

// Records nothing that the program depends on. With KALVO_DEBUG set in the
// environment the text (and the failure's message, when known) goes to
// standard error as a diagnostic log.
void ReportError(std::string_view text) noexcept;
void ReportError(std::string_view text, std::string_view detail) noexcept;

// Runs body(); a failure of any kind is reported under `declaration` and
// swallowed. Returns true when the body completed.
template <class Body>
bool Contain(std::string_view declaration, Body&& body) noexcept
{
    try {
        std::forward<Body>(body)();
        return true;
    } catch (const std::exception& e) {
        ReportError(declaration, e.what());
    } catch (...) {
        ReportError(declaration);
    }
    return false;
}

}  // namespace kalvo
