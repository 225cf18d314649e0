// GoogleTest main that owns the Qt application object, so tests can run the
// event loop, timers, socket notifiers and queued calls.
#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
