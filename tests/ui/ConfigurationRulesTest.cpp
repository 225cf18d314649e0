/*
 * Checks the configuration dialog's rules without any window: proxy lookup, extension lists,
 * schedule times and connection types.
 */
#include "ui/ConfigurationRules.h"

#include <gtest/gtest.h>

namespace kalvo {
namespace {

TEST(ConfigurationRules, FindProxyTakesTheProtocolsPartOrABareAddress)
{
    // Each row gives the proxy text, the protocol asked for and the address and port expected. A
    // text with protocol parts answers only for a protocol it names, so ftp-only text gives
    // nothing for http. A bare "host:port" serves any protocol. Protocol names match in any case,
    // while the address keeps its case. "http=8080" yields a port with no address.
    const struct {
        const char* text;
        const char* protocol;
        const char* address;
        const char* port;
    } cases[] = {
        {"http=proxy:3128;ftp=ftpproxy:21", "http", "proxy", "3128"},
        {"http=proxy:3128;ftp=ftpproxy:21", "ftp", "ftpproxy", "21"},
        {"HTTP=Proxy:8080", "http", "Proxy", "8080"},
        {"proxy:8080", "ftp", "proxy", "8080"},
        {"ftp=ftpproxy:21", "http", "", ""},
        {"http=8080", "http", "", "8080"},
        {"", "http", "", ""},
    };
    for (const auto& c : cases) {
        const TProxyAddress found = FindProxy(c.text, c.protocol);
        EXPECT_EQ(c.address, found.Address) << c.text << " " << c.protocol;
        EXPECT_EQ(c.port, found.Port) << c.text << " " << c.protocol;
    }
}

TEST(ConfigurationRules, ExtensionsAreShrunkTrimmedAndLowerCased)
{
    // Runs of blanks shrink to single spaces, edges are trimmed and letters are lower-cased.
    EXPECT_EQ("exe zip", NormalizeExtensions("  EXE   zip "));
    // Newlines, CR-LF pairs and tabs also separate extensions.
    EXPECT_EQ("a b c", NormalizeExtensions("a\nb\r\n\tC"));
    EXPECT_EQ("", NormalizeExtensions("   "));
}

TEST(ConfigurationRules, ScheduleTimesAndConnectionTypes)
{
    EXPECT_DOUBLE_EQ(0, ScheduleTimeOfDay(0));
    // Schedule indexes count half hours, so 47 is 23.5 hours into the day.
    EXPECT_DOUBLE_EQ(23.5 / 24, ScheduleTimeOfDay(47));
    // An index outside 0..47 falls back to 0, as 48 and -1 show.
    EXPECT_EQ(0, ValidScheduleIndex(48));
    EXPECT_EQ(0, ValidScheduleIndex(-1));
    EXPECT_EQ(3, ConnectionTypeIndex("56.6k"));
    // A connection name it does not know maps to the last index, 10.
    EXPECT_EQ(10, ConnectionTypeIndex("nonsense"));
}

}  // namespace
}  // namespace kalvo
