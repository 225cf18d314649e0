// Test services started by scripts/test.sh (tests/support/services/*.sh) are
// found through environment variables. Without the variable a test fails in
// CI (CI set) and is skipped elsewhere.
#pragma once

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace kalvo::test {

inline std::string ServiceEnv(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

inline bool InCi()
{
    const char* v = std::getenv("CI");
    return v && *v;
}

}  // namespace kalvo::test

// Declares `var` with the service variable's value, or ends the test.
#define KALVO_REQUIRE_SERVICE(var, name)                                                                               \
    const std::string var = ::kalvo::test::ServiceEnv(name);                                                           \
    if (var.empty()) {                                                                                                 \
        if (::kalvo::test::InCi())                                                                                     \
            FAIL() << name << " is not set: the test service did not start";                                           \
        GTEST_SKIP() << name << " is not set (run the tests through scripts/test.sh)";                                 \
    }
