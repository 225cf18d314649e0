// Entry point of the desktop program.
#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("Kalvo Downloader");
    QCoreApplication::setApplicationVersion(KALVO_VERSION);
    std::printf("Kalvo Downloader %s\n", KALVO_VERSION);
    return 0;
}
