// Where windows remember their place.
#include "support/TestEnvironment.h"

#include "ui/FormPosition.h"

#include <QWidget>

namespace kalvo {
namespace {

// Checks how windows' stored places are named, kept on screen and stored. TrimFormName turns a
// numbered window name into the name of its kind, while the table also pins that "Form_Ab" trims
// to "Form" but "Form_Main" stays whole. KeptOnScreen moves a frame lying wholly outside the
// screen to (1, 1) with its size unchanged. The store keeps a maximised window's normal geometry
// under the trimmed name.
TEST(FormPosition, TrimFormNameGivesTheFirstWindowOfAKind)
{
    const struct {
        const char* name;
        const char* trimmed;
    } cases[] = {
        {"Form_Main", "Form_Main"},
        {"Form_Download", "Form_Download"},
        {"Form_Download_2", "Form_Download"},
        {"Form_Download_12", "Form_Download"},
        {"Form_Auth", "Form_Auth"},
        {"Form_Ab", "Form"},
        {"Form", "Form"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.trimmed, TrimFormName(c.name)) << c.name;
}

TEST(FormPosition, AWindowWhollyOffTheScreenMovesToItsCorner)
{
    const QRect screen(0, 0, 1024, 768);
    // With a 1024x768 screen, a frame at x 1024 or y 768 starts just past the edge and moves,
    // while one at (1023, 767) still overlaps a pixel and stays; likewise (-300, 10) ends at x 0
    // and moves, but (-299, -199) keeps one pixel.
    const struct {
        QRect frame;
        QRect kept;
    } cases[] = {
        {{10, 10, 300, 200}, {10, 10, 300, 200}},       {{1024, 10, 300, 200}, {1, 1, 300, 200}},
        {{1023, 767, 300, 200}, {1023, 767, 300, 200}}, {{10, 768, 300, 200}, {1, 1, 300, 200}},
        {{-300, 10, 300, 200}, {1, 1, 300, 200}},       {{-299, -199, 300, 200}, {-299, -199, 300, 200}},
        {{10, -200, 300, 200}, {1, 1, 300, 200}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.kept, KeptOnScreen(c.frame, screen)) << c.frame.x() << "," << c.frame.y();
}

using FormPositionStore = test::IsolatedTest;

TEST_F(FormPositionStore, MaximizingKeepsTheNormalGeometry)
{
    // Written under the numbered name, this geometry is read back under "Form_Download", and the
    // maximised write that follows changes only the flags.
    WriteFormPosition("Form_Download_2", {QRect(5, 6, 300, 200), false, false});
    WriteFormPosition("Form_Download", {QRect(50, 60, 30, 20), true, false});
    const TFormPosition stored = ReadFormPosition("Form_Download", QRect(0, 0, 1, 1));
    EXPECT_EQ(QRect(5, 6, 300, 200), stored.Geometry);
    EXPECT_TRUE(stored.Maximized);
    EXPECT_FALSE(stored.Minimized);
    // A name with nothing stored gives back the default rectangle unchanged.
    EXPECT_EQ(QRect(7, 8, 9, 10), ReadFormPosition("Form_Other", QRect(7, 8, 9, 10)).Geometry);
}

}  // namespace
}  // namespace kalvo
