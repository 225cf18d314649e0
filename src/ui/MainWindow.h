// TForm_Main: the program's only permanent window. It hosts the toolbar, the
// categories tree beside the download list, the status bar and the tray icon,
// runs the window's timers, and owns the orderly shut-down. Every action is
// one call on the services; the window keeps no download state.
#pragma once

#include "ui/StatusBarTexts.h"

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>

class QAction;
class QKeySequence;
class QLabel;
class QSplitter;
class QSystemTrayIcon;
class QToolButton;
class QMenu;

namespace kalvo {

class TBrowserIntegrationSwitch;
class TAddressCapture;
class TCategoriesPane;
class TDownloadListModel;
class TDownloadListView;
class TFileIcons;
class TForm_AboutBox;
class TPowerOffCountdown;
class TForm_AddURL;
class TForm_Properties;
class TListCommands;
class TDownloadNotifier;
class TSystemTrayProgress;
class TLocalDownloadInfo;
class TMessageBoxes;
class TProgramServices;
struct TToolButtonSpec;

class TForm_Main : public QMainWindow {
public:
    // Builds the window over the started services; `arguments` are the
    // command line's arguments after the program name.
    TForm_Main(TProgramServices& services, TMessageBoxes& boxes, QStringList arguments = {});
    ~TForm_Main() override;

    // Shows the window as stored (maximized, normal) or, with StartMinimized,
    // minimized (into the tray when there is one).
    void ShowAtStart();

    // Asks "Download(s) in progress. Exit anyway?" while jobs exist; on Yes or
    // without jobs saves everything and ends the program. False when refused.
    bool ExitProgram();
    // Pauses the downloads and saves records, layout and settings (in one
    // write batch), without asking; ends the program.
    void TerminateNow();
    // Saves the list's layout, the window's position and the choices of the
    // window, stops the services' downloads. Runs once.
    void DoBeforeTerminate();

    void UpdateStatusBar();
    void UpdateStatusBarFast();
    // Applies LargeButtons to the toolbar.
    void DrawButtons();
    void TranslateMenus();
    void TranslateButtons();
    // A left click on the tray icon: restores a minimized or hidden window,
    // else minimizes it into the tray (or, without a tray, to the task bar).
    void TrayIconClick();

    // The tray icon, when the desktop has a tray.
    QSystemTrayIcon* TrayIcon() const { return trayIcon_; }
    // The tray icons of the running downloads, while ShowSystemTrayIcons is on.
    TSystemTrayProgress* TrayProgress() const { return trayProgress_; }
    TDownloadNotifier& Notifier() { return *notifier_; }
    // The list's model.
    TDownloadListModel& ListModel() { return *listModel_; }
    TDownloadListView& ListView() { return *list_; }
    TCategoriesPane& CategoriesPane() { return *pane_; }
    TListCommands& ListCommands() { return *commands_; }
    // Re-reads the list's switches and colours (after the options change).
    void ApplyListSettings();
    // Opens the options dialog on `page` (-1: the page shown last); after OK
    // re-applies the settings.
    void ShowOptions(int page = -1);
    // Re-applies every setting that is loaded once rather than read at use:
    // list switches and colours, scheduler, clipboard monitor, browser
    // integration, tray progress icons, language, status bar.
    void ApplyOptions();
    // The last download has ended with "Shutdown After Downloading" on: a
    // short countdown the user can cancel, then the power-off.
    void PowerOffAfterDownloads();
    // The tray menu's "Options..." and "Shutdown After Downloading".
    void AddTrayOptionsEntries(QMenu& menu);
    // Addresses from outside: hand-overs, clipboard, drops, the drop box; the version check.
    TAddressCapture& AddressCapture() { return *capture_; }
    // The status bar's text while nothing else is shown there ("Ready").
    void SetIdleText(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildToolbar();
    QToolButton* AddToolButton(const TToolButtonSpec& spec, bool large);
    void BuildBody();
    void BuildMenus();
    void BuildDownloadsMenu(QMenu& downloads);
    QAction* AddCommand(QMenu& menu, const char* name, const char* caption, const QKeySequence& shortcut,
                        std::function<void()> run);
    void EnableRowCommands();
    void AddUrl();
    void ClearStatistics();
    void ShowProperties();
    void ShowPropertiesOf(TLocalDownloadInfo& record);
    void ShowAbout();
    void ShowCategoriesPane(bool shown);
    void ShowButtons(bool shown);
    void BuildStatusBar();
    void BuildTray();
    void RestoreLayout();
    void FitWidthToColumns(int treeWidth);
    void SaveLayout();
    void TakeCommandLineAddress();
    void DestroyUnusedObjects();
    void StatusPanelClicked(int panel);
    void SetLargeButtons(bool large);
    void ShowHint(const QString& hint);
    void HideToTray();
    QString Tr(const char* text) const;

    TProgramServices& services_;
    TMessageBoxes& boxes_;
    QStringList arguments_;

    QWidget* toolbar_ = nullptr;
    QToolButton* upButton_ = nullptr;
    QToolButton* downButton_ = nullptr;
    std::vector<QToolButton*> largeButtons_, smallButtons_;
    QSplitter* splitter_ = nullptr;
    TDownloadListView* list_ = nullptr;
    TCategoriesPane* pane_ = nullptr;
    TListCommands* commands_ = nullptr;
    // The entries that the focused row enables (menu and pop-up share them).
    struct {
        QAction *Pause, *Resume, *Schedule, *ReDownload, *Extract, *ViewAsText, *Properties;
        QAction* ExtractAndInstall;
    } rowActions_{};
    QMenu* downloadsPopup_ = nullptr;
    TForm_AddURL* addUrlDialog_ = nullptr;
    TForm_Properties* properties_ = nullptr;
    TForm_AboutBox* about_ = nullptr;
    TPowerOffCountdown* powerOff_ = nullptr;
    QAction* buttonsEntry_ = nullptr;     // View > Buttons
    QAction* categoriesEntry_ = nullptr;  // View > Categories
    std::array<QLabel*, PanelCount> panels_{};
    QSystemTrayIcon* trayIcon_ = nullptr;
    TBrowserIntegrationSwitch* browserSwitch_ = nullptr;
    QMenu* trayMenu_ = nullptr;
    TSystemTrayProgress* trayProgress_ = nullptr;
    TDownloadNotifier* notifier_ = nullptr;
    std::unique_ptr<TFileIcons> icons_;
    std::unique_ptr<TDownloadListModel> listModel_;
    TAddressCapture* capture_ = nullptr;

    QTimer commandLineTimer_;  // Timer1
    QTimer statusBarTimer_;    // Timer_UpdateStatusBar
    QTimer destroyTimer_;      // Timer_DestroyUnusedObjects

    QString idleText_;
    bool terminated_ = false;
    bool quitting_ = false;
};

}  // namespace kalvo
