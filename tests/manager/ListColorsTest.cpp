/*
 * Checks ImageIndexToColor, which gives a list image index its colour from the Options keys of the
 * theme chosen by ColorTheme, with built-in defaults for each theme.
 */
#include "manager/ListColors.h"
#include "platform/Registry.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace kalvo;

class ImageIndexToColorTest : public test::IsolatedTest {};

TEST_F(ImageIndexToColorTest, DefaultsOfEachTheme)
{
    struct Case {
        int theme;
        int imageIndex;
        Color color;
    };
    // Indexes 7, -1 and 99 have no colour and give 0. The unknown theme number 7 still gets a
    // default for index 12.
    const Case cases[] = {
        {0, 0, 0x00FF0000},  {0, 6, 0x00FF0000},  {0, 8, 0x00008000},  {0, 10, 0x000000FF}, {0, 12, 0x00008080},
        {0, 13, 0x00008080}, {0, 14, 0x00008080}, {0, 7, 0},           {0, -1, 0},          {1, 0, 0x00800000},
        {1, 8, 0x00008000},  {1, 10, 0x00000080}, {1, 14, 0x80000011}, {1, 99, 0},          {2, 6, 0x00FF0000},
        {2, 10, 0x000000FF}, {7, 12, 0x00008080},
    };
    for (const Case& c : cases) {
        WriteInteger("Options", "ColorTheme", c.theme);
        EXPECT_EQ(ImageIndexToColor(c.imageIndex), c.color) << "theme " << c.theme << " index " << c.imageIndex;
    }
}

TEST_F(ImageIndexToColorTest, ReadsTheKeysOfTheSelectedThemeOnly)
{
    WriteInteger("Options", "Standard_Color_Error", 0x00111111);
    WriteInteger("Options", "Kalvo_Color_Error", 0x00222222);
    WriteInteger("Options", "Custom_Color_Error", 0x00333333);
    // Stored through int32_t because the value lies above the signed 32-bit range.
    WriteInteger("Options", "Custom_Color_Other", int32_t(0x80000011));
    // Each theme reads only its own key prefix. The value -5 lies outside 0 to 2 and reads the
    // Custom keys.
    const std::pair<int, Color> cases[] = {{0, 0x00111111}, {1, 0x00222222}, {2, 0x00333333}, {-5, 0x00333333}};
    for (const auto& [theme, color] : cases) {
        WriteInteger("Options", "ColorTheme", theme);
        EXPECT_EQ(ImageIndexToColor(10), color) << "theme " << theme;
    }
    // Index 3 reads the Other key of the theme still in force, Custom.
    EXPECT_EQ(ImageIndexToColor(3), 0x80000011u);  // system colours keep their high bit
}
