// The small helpers that stand in for repeated code: whole-text decimal
// numbers, ASCII lower case and the alive token.
#include "core/AliveToken.h"
#include "core/Decimal.h"
#include "core/NoCase.h"

#include <gtest/gtest.h>

#include <memory>

using namespace kalvo;

TEST(WholeDecimalTest, TheWholeTextIsTheNumber)
{
    struct Case {
        const char* text;
        TSign sign;
        std::optional<int64_t> value;
    };
    const Case cases[] = {
        {"0", TSign::None, 0},
        {"1234", TSign::None, 1234},
        {"007", TSign::None, 7},
        {"9223372036854775807", TSign::None, INT64_MAX},
        {"9223372036854775808", TSign::None, std::nullopt},
        {"", TSign::None, std::nullopt},
        {"-1", TSign::None, std::nullopt},
        {"+1", TSign::None, std::nullopt},
        {"12 ", TSign::None, std::nullopt},
        {" 12", TSign::None, std::nullopt},
        {"1x", TSign::None, std::nullopt},
        {"+1", TSign::Any, 1},
        {"-1", TSign::Any, -1},
        {"+-1", TSign::Any, std::nullopt},
        {"+", TSign::Any, std::nullopt},
        {"-", TSign::Any, std::nullopt},
        {"--1", TSign::Any, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WholeDecimal<int64_t>(c.text, c.sign), c.value) << '"' << c.text << '"';
    EXPECT_EQ(WholeDecimal<int32_t>("2147483648"), std::nullopt) << "does not fit";
    EXPECT_EQ(WholeDecimal<int32_t>("2147483647"), INT32_MAX);
}

TEST(LowerAsciiTest, OnlyAsciiLettersChange)
{
    EXPECT_EQ(LowerAscii("HTTP://Host.EXAMPLE/Path_1"), "http://host.example/path_1");
    EXPECT_EQ(LowerAscii("\xC3\x84rger"), "\xC3\x84rger") << "UTF-8 bytes stay as they are";
    EXPECT_EQ(LowerAscii(""), "");
}

TEST(AliveTokenTest, WatchesTellWhetherTheOwnerIsGone)
{
    struct Owner {
        TAliveToken alive;
    };
    auto owner = std::make_unique<Owner>();
    const TAliveToken::TWatch before = owner->alive.Watch();
    const TAliveToken::TWatch copy = before;
    EXPECT_FALSE(before.Gone());
    owner.reset();
    EXPECT_TRUE(before.Gone());
    EXPECT_TRUE(copy.Gone());

    Owner ending;
    const TAliveToken::TWatch watch = ending.alive.Watch();
    ending.alive.End();
    EXPECT_TRUE(watch.Gone()) << "ended before the owner's members go";
}
