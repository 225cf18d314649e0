// Entry point of kalvo-dl, the command-line front end.
#include "app/CommandLineDownloads.h"
#include "app/CommandLineOptions.h"
#include "app/SignalWatcher.h"
#include "core/Constants.h"
#include "core/ReportError.h"
#include "engine/ServerStats.h"
#include "manager/DownloadSystem.h"
#include "manager/HeadlessDownloadOwner.h"
#include "manager/PendingRecordSaves.h"

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

namespace {

using namespace kalvo;

void FlushWaitingSaves()
{
    PendingRecordSaves().FlushAll();
    Contain("procedure TServerStats.SaveToFile", [] { ServerStats().Flush(); });
}

int Run(QCoreApplication& app, const TCommandLineOptions& options)
{
    InitTranslatedConstants();
    ApplyToSettings(options);
    if (options.Insecure)
        std::fputs("kalvo-dl: warning: --insecure: https certificates are not checked; anyone on the way "
                   "can read or change the downloads\n",
                   stderr);
    TSignalWatcher signalWatcher;
    THeadlessDownloadOwner owner;
    auto system = std::make_unique<TDownloadSystem>(owner, owner);
    auto printer = options.Quiet ? nullptr : std::make_unique<TProgressPrinter>(stdout, IsTerminal(stdout));
    auto downloads = std::make_unique<TCommandLineDownloads>(options, *system, std::move(printer));
    bool interrupted = false;
    signalWatcher.OnSignal = [&](int) {
        // Saves that were allowed to wait go to disk before anything else.
        FlushWaitingSaves();
        // A second signal while pausing ends at once; the part files are on disk.
        if (interrupted)
            ::_exit(ExitInterrupted);
        interrupted = true;
        downloads->Interrupt();
    };
    downloads->OnFinished = [&](int status) { app.exit(status); };
    if (!downloads->Start())
        return ExitFailed;
    const int status = app.exec();
    downloads.reset();
    system.reset();
    FlushWaitingSaves();
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace kalvo;
    // A command-line run needs no GLib integration, and Qt's own event loop
    // merges the wake-ups that GLib's signals one by one (dozens per
    // download). The variable is only read here: programs started later
    // get the environment as it was.
    const bool dispatcherChosen = qEnvironmentVariableIsSet("QT_NO_GLIB");
    if (!dispatcherChosen)
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    if (!dispatcherChosen)
        qunsetenv("QT_NO_GLIB");
    QCoreApplication::setApplicationName("Kalvo Downloader");
    QCoreApplication::setApplicationVersion(KALVO_VERSION);
    const TParsedCommandLine parsed = ParseCommandLine(QCoreApplication::arguments().mid(1));
    switch (parsed.Action) {
    case TParsedCommandLine::Help: std::fputs(UsageText().c_str(), stdout); return ExitDone;
    case TParsedCommandLine::Version: std::printf("kalvo-dl (Kalvo Downloader) %s\n", KALVO_VERSION); return ExitDone;
    case TParsedCommandLine::UsageError:
        std::fprintf(stderr, "kalvo-dl: %s\nTry 'kalvo-dl --help' for more information.\n", parsed.Error.c_str());
        return ExitUsage;
    case TParsedCommandLine::Run: break;
    }
    return Run(app, parsed.Options);
}
