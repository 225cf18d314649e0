// Expected checksums: what is read as one, and the check of a file against it.
#include "engine/FileChecksum.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace kalvo;

namespace {

// SHA-256 and SHA-1 of "abc".
constexpr char kSha256Abc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr char kSha1Abc[] = "a9993e364706816aba3e25717850c26c9cd0d89d";

// ParseChecksum accepts the algorithm prefix in either case and stores the digits in lowercase;
// the uppercase SHA1 input comes back equal to the lowercase constant. It refuses an empty string,
// 65 digits (a count that fits neither algorithm), a prefix whose algorithm disagrees with the
// digit count, an unsupported algorithm, a non-hex digit and a blank before the equals sign.
TEST(ParseChecksumTest, ReadsBothAlgorithmsAndRefusesTheRest)
{
    const auto sha256 = ParseChecksum(std::string("sha256=") + kSha256Abc);
    ASSERT_TRUE(sha256);
    EXPECT_EQ(sha256->Algorithm, QCryptographicHash::Sha256);
    EXPECT_EQ(sha256->Hex, kSha256Abc);
    const auto sha1 = ParseChecksum("SHA1=A9993E364706816ABA3E25717850C26C9CD0D89D");
    ASSERT_TRUE(sha1);
    EXPECT_EQ(sha1->Algorithm, QCryptographicHash::Sha1);
    EXPECT_EQ(sha1->Hex, kSha1Abc);
    // Bare digits, as download pages show them: their number tells the algorithm.
    for (const auto& [bare, algorithm] : {std::pair{std::string(kSha256Abc), QCryptographicHash::Sha256},
                                          std::pair{std::string(kSha1Abc), QCryptographicHash::Sha1}}) {
        const auto parsed = ParseChecksum(bare);
        ASSERT_TRUE(parsed) << bare;
        EXPECT_EQ(parsed->Algorithm, algorithm);
        EXPECT_EQ(parsed->Hex, bare);
        // ChecksumText always writes the prefixed form, so a bare 40-digit value comes back as
        // sha1= plus the digits and a 64-digit one as sha256= plus the digits.
        EXPECT_EQ(ChecksumText(*parsed), (algorithm == QCryptographicHash::Sha1 ? "sha1=" : "sha256=") + bare);
    }
    for (const std::string& refused :
         {std::string(""), std::string(kSha256Abc) + "0", std::string("sha256=") + kSha1Abc,
          std::string("sha1=") + kSha256Abc, std::string("md5=900150983cd24fb0d6963f7d28e17f72"),
          std::string("sha1=a9993e364706816aba3e25717850c26c9cd0d89z"), std::string("sha1 =") + kSha1Abc})
        EXPECT_FALSE(ParseChecksum(refused)) << refused;
}

// The fixture supplies the WriteFile and PathOf used below, which create and name files in the
// test's own folder.
class FileChecksumTest : public test::TempDirTest {};

// A matching file passes under both algorithms, while content differing in one byte fails. A
// missing file also yields false rather than an error.
TEST_F(FileChecksumTest, FileHasItsChecksumAndNoOther)
{
    WriteFile("abc", "abc");
    EXPECT_TRUE(FileHasChecksum(PathOf("abc"), *ParseChecksum(std::string("sha256=") + kSha256Abc)));
    EXPECT_TRUE(FileHasChecksum(PathOf("abc"), *ParseChecksum(std::string("sha1=") + kSha1Abc)));
    WriteFile("abd", "abd");
    EXPECT_FALSE(FileHasChecksum(PathOf("abd"), *ParseChecksum(std::string("sha256=") + kSha256Abc)));
    EXPECT_FALSE(FileHasChecksum(PathOf("missing"), *ParseChecksum(std::string("sha1=") + kSha1Abc)));
}

}  // namespace
