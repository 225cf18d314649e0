// Running the event loop in tests until something happens, with a deadline.
#pragma once

#include <chrono>
#include <functional>

namespace kalvo::test {

// Processes events until `condition` holds or `timeout` passes. Returns the
// final value of the condition. Never spins without a deadline.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Processes events for the given time (for checks that something does NOT happen).
void RunEventsFor(std::chrono::milliseconds duration);

}  // namespace kalvo::test
