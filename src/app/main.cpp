// Entry point of the desktop program.
#include "app/SignalWatcher.h"
#include "ui/MainWindow.h"
#include "ui/MessageBoxes.h"
#include "ui/ProgramIcon.h"
#include "ui/ProgramServices.h"
#include "ui/ProgramTitle.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    using namespace kalvo;
    if (argc > 1 && (std::strcmp(argv[1], "--version") == 0)) {
        std::printf("Kalvo Downloader %s\n", KALVO_VERSION);
        return 0;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(ApplicationTitle());
    QApplication::setApplicationVersion(KALVO_VERSION);
    QApplication::setDesktopFileName("kalvo-downloader");
    UseDesktopIconTheme();
    QApplication::setWindowIcon(ProgramIcon());
    // The window hides into the tray: its last window closing is no end.
    QApplication::setQuitOnLastWindowClosed(false);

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
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window, [&window] { window.DoBeforeTerminate(); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &window, [&window] { window.DoBeforeTerminate(); });

    window.ShowAtStart();
    return app.exec();
}
