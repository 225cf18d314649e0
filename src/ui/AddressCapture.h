// The ways addresses reach the main window from outside, and the version
// check: texts handed over by later starts (CheckInstances) and the program's
// own command line, the clipboard monitor, links dropped on the main window
// (unusable ones ignored) and on the drop box (unusable ones warned about),
// the drop box's entries in the View and tray menus, and File > "&Check for
// New Version" with the once-a-day check at start-up.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QMenu;

namespace kalvo {

class TForm_DragAndDropBox;
class TForm_Main;
class TInstanceManager;
class TLocalDownloadInfo;
class TMessageBoxes;
class TMonitorClipboard;
class TProgramServices;
class TVersionChecker;
struct TReleasedVersion;

class TAddressCapture : public QObject {
public:
    // Adds its menu entries to the window's menus, starts the clipboard
    // monitor when MonitorClipboard is on, opens the drop box when
    // DownloadBasket is on and runs the daily version check.
    TAddressCapture(TProgramServices& services, TMessageBoxes& boxes, TForm_Main& window);
    ~TAddressCapture() override;

    // A handed-over text (or the command line's address): an http, https or
    // ftp address with a file name becomes a download (added from the event
    // loop). True when taken; an empty text is taken without doing anything.
    bool CheckInstances(const std::string& text);
    // Later starts hand their texts to CheckInstances from now on, also those
    // that came before.
    void TakeHandOvers(TInstanceManager& instances);

    // Switches the clipboard monitor on or off per MonitorClipboard.
    void ApplyClipboardSetting(bool defaultOn);
    TMonitorClipboard& Clipboard() { return *clipboard_; }

    // Opens or closes the drop box (View > Download Basket).
    void ShowDropBox(bool shown);
    TForm_DragAndDropBox* DropBox() const;

    TVersionChecker& VersionChecker() { return *versionChecker_; }
    // The main window's idle text changes (the version check's "latest version").
    std::function<void(const QString&)> OnIdleText;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString Tr(const char* text) const;
    void AddMenuEntries();
    QMenu* DropBoxMenu();
    // Adds the record from the event loop.
    void Add(std::unique_ptr<TLocalDownloadInfo> record);
    void DropOnBox(const std::string& link);
    void NewVersionReleased(const TReleasedVersion& released);

    TProgramServices& services_;
    TMessageBoxes& boxes_;
    TForm_Main& window_;
    std::unique_ptr<TMonitorClipboard> clipboard_;
    std::unique_ptr<TVersionChecker> versionChecker_;
    QPointer<TForm_DragAndDropBox> dropBox_;
    QPointer<QMenu> ownMenu_;
    QPointer<TInstanceManager> instances_;  // the drop box's menu where there is no tray menu
    QAction* basketEntry_ = nullptr;
    QAction* trayBasketEntry_ = nullptr;
    std::vector<std::unique_ptr<TLocalDownloadInfo>> toAdd_;
};

}  // namespace kalvo
