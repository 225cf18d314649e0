// GoogleTest main that owns the Qt application object, so tests can run the
// event loop, timers, socket notifiers and queued calls.
#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    // Releases queued by the last test (an object freed from the event loop
    // because one of its callbacks was on the stack) run before the end, so
    // the leak checker sees only real leaks.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}
