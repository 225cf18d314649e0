// The Add URL dialog's history file: nine addresses at most, oldest first,
// none twice whatever the letter case.
#include "manager/AddressHistory.h"

#include "support/TestEnvironment.h"

#include <filesystem>

#include <gtest/gtest.h>

namespace kalvo {
namespace {

using AddressHistoryTest = test::TempDirTest;

// RememberAddress appends to the history file, and ReadAddressHistory returns the file's lines
// oldest first.
TEST_F(AddressHistoryTest, KeepsNineDistinctAddressesOldestFirst)
{
    const std::string file = PathOf("LastURLs");
    RememberAddress(file, "");
    // An empty address does not even create the file.
    EXPECT_FALSE(std::filesystem::exists(file)) << "an empty address adds nothing";
    RememberAddress(file, "http://example.org/a.iso");
    // This address differs only in letter case, so it is not added and the first spelling stays.
    RememberAddress(file, "HTTP://EXAMPLE.ORG/A.ISO");
    EXPECT_EQ(ReadAddressHistory(file), std::vector<std::string>{"http://example.org/a.iso"});
    // With "a.iso" already kept, these nine make ten distinct addresses, one over the limit.
    for (int i = 1; i <= 9; ++i)
        RememberAddress(file, "http://example.org/" + std::to_string(i));
    const std::vector<std::string> kept = ReadAddressHistory(file);
    ASSERT_EQ(kept.size(), 9u);
    EXPECT_EQ(kept.front(), "http://example.org/1") << "the tenth address pushed out the oldest";
    EXPECT_EQ(kept.back(), "http://example.org/9");
    // Masking with perms::all keeps only the read, write and execute bits, which must be the
    // owner's read and write alone.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << "addresses may hold passwords";
}

TEST_F(AddressHistoryTest, ReadsLinesWrittenElsewhereAndSkipsEmptyOnes)
{
    // A missing file gives an empty history.
    EXPECT_TRUE(ReadAddressHistory(PathOf("missing")).empty());
    // CRLF and LF endings are both stripped, and the empty line between them is dropped.
    const std::string file = WriteFile("LastURLs", "ftp://a/x\r\n\r\nhttp://b/y\n");
    EXPECT_EQ(ReadAddressHistory(file), (std::vector<std::string>{"ftp://a/x", "http://b/y"}));
}

}  // namespace
}  // namespace kalvo
