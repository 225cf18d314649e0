// GoogleTest main of the window tests: owns a QApplication on the offscreen
// platform, so windows are built, shown and driven without a display.
#include <QApplication>
#include <gtest/gtest.h>

// Allocations that the font and display libraries keep for the whole process
// are theirs, not leaks of the program's windows (the same list as
// tests/support/lsan-system-libraries.supp, which the whole-process runs use).
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\nleak:libdbus\nleak:libglib\n";
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    // Releases queued by the last test run before the end, so the leak
    // checker sees only real leaks.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}
