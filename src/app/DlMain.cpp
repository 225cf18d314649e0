// Entry point of kalvo-dl, the command-line front end.
#include "app/CommandLineOptions.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    using namespace kalvo;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("Kalvo Downloader");
    QCoreApplication::setApplicationVersion(KALVO_VERSION);
    const TParsedCommandLine parsed = ParseCommandLine(QCoreApplication::arguments().mid(1));
    switch (parsed.Action) {
    case TParsedCommandLine::Help:
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    case TParsedCommandLine::Version:
        std::printf("kalvo-dl (Kalvo Downloader) %s\n", KALVO_VERSION);
        return 0;
    case TParsedCommandLine::UsageError:
        std::fprintf(stderr, "kalvo-dl: %s\nTry 'kalvo-dl --help' for more information.\n", parsed.Error.c_str());
        return 2;
    case TParsedCommandLine::Run:
        break;
    }
    return 1;
}
