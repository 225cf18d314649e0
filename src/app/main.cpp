// Entry point of the desktop program.
#include "app/SignalWatcher.h"
#include "integration/BrowserManifests.h"
#include "integration/SingleInstance.h"
#include "integration/Translator.h"
#include "platform/Locations.h"
#include "ui/AddressCapture.h"
#include "ui/MainWindow.h"
#include "ui/MessageBoxes.h"
#include "ui/ProgramIcon.h"
#include "ui/ProgramServices.h"
#include "ui/ProgramTitle.h"

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A start that neither runs nor handed its address over says why on
// standard error, in the user's language.
void ReportFailedStart(const kalvo::TInstanceCheck& check)
{
    kalvo::TTranslator translator(kalvo::TranslationsFolder());
    kalvo::LoadConfiguredTranslation(translator);
    std::fprintf(stderr, "kalvo: %s %s\n", translator.Translate(check.Reason).c_str(), check.Detail.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace kalvo;
    if (argc > 1 && (std::strcmp(argv[1], "--version") == 0)) {
        std::printf("Kalvo Downloader %s\n", KALVO_VERSION);
        return 0;
    }
    // Taking the browsers' pieces out works whether or not the program runs,
    // without a display, and says what it could not do.
    if (argc > 1 && std::strcmp(argv[1], "/uninstall") == 0) {
        const std::vector<std::string> left = UninstallKV();
        for (const std::string& file : left)
            std::fprintf(stderr, "kalvo: could not remove %s\n", file.c_str());
        return left.empty() ? 0 : 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(ApplicationTitle());
    QApplication::setApplicationVersion(KALVO_VERSION);
    QApplication::setDesktopFileName("kalvo-downloader");
    UseDesktopIconTheme();
    QApplication::setWindowIcon(ProgramIcon());
    // The window hides into the tray: its last window closing is no end.
    QApplication::setQuitOnLastWindowClosed(false);

    // One program per user and settings folder: a later start hands its
    // address over and ends; one that cannot never runs beside the first.
    TInstanceManager instances;
    const TInstanceCheck check = instances.Check(argc > 1 ? QApplication::arguments().value(1).toStdString() : "");
    if (check.Result == TInstanceCheck::HandedOver)
        return 0;
    if (check.Result == TInstanceCheck::Failed) {
        ReportFailedStart(check);
        return 1;
    }

    UpdateBrowserIntegrationSettings();

    // A log-out or a kill ends the program the orderly way, without asking.
    // The watcher is there before anything starts; signals reach it from the
    // event loop, when the window exists.
    TSignalWatcher signalWatcher;
    TForm_Main* mainWindow = nullptr;
    signalWatcher.OnSignal = [&mainWindow](int) {
        if (mainWindow)
            mainWindow->TerminateNow();
    };

    TQtMessageBoxes boxes;
    TProgramServices services(boxes);
    TForm_Main window(services, boxes, QApplication::arguments().mid(1));
    mainWindow = &window;
    boxes.SetParent(&window);
    window.AddressCapture().TakeHandOvers(instances);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window, [&window] { window.DoBeforeTerminate(); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &window, [&window] { window.DoBeforeTerminate(); });

    window.ShowAtStart();
    return app.exec();
}
