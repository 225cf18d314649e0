/*
 * Writes contained failures to standard error as a debug log, only when KALVO_DEBUG is set;
 * otherwise both overloads return at once.
 */
#include "core/ReportError.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace kalvo {

namespace {
bool DebugLogEnabled() noexcept
{
    // Read once at the first call; setting the variable later has no effect.
    static const bool enabled = std::getenv("KALVO_DEBUG") != nullptr;
    return enabled;
}
}  // namespace

void ReportError(std::string_view text) noexcept
{
    ReportError(text, {});
}

void ReportError(std::string_view text, std::string_view detail) noexcept
{
    if (!DebugLogEnabled())
        return;
    if (detail.empty())
        std::fprintf(stderr, "kalvo: contained failure in %.*s\n", int(text.size()), text.data());
    else
        std::fprintf(stderr, "kalvo: contained failure in %.*s: %.*s\n", int(text.size()), text.data(),
                     int(detail.size()), detail.data());
}

}  // namespace kalvo
