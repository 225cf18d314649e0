// The tray menu's "Browser Integration" entry: checked from the setting when
// the menu opens, it turns the browsers' manifests on and off, and the tray
// icon shows its disabled picture while integration is off (when the setting
// ShowDisabledIcon asks for it).
#pragma once

#include <QObject>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace kalvo {

class TBrowserIntegrationSwitch : public QObject {
public:
    // Adds the entry to `menu` before its Exit entry (at the end when there is none).
    TBrowserIntegrationSwitch(QSystemTrayIcon& tray, QMenu& menu, QObject* parent);

    QAction& Entry() const { return *entry_; }
    // Shows the stored switch: the entry's check and the tray icon's picture.
    // (The manifests follow the switches at start-up and after the options.)
    void ShowState();

private:
    void Toggle(bool on);

    QSystemTrayIcon& tray_;
    QAction* entry_ = nullptr;
};

}  // namespace kalvo
