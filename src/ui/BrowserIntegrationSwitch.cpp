/*
 * Keeps the tray menu's checkable Browser Integration entry and the tray icon in step with the
 * stored EnableBrowserIntegration setting. Toggling the entry writes the setting, updates the
 * browser integration and then shows the stored state again.
 */
#include "ui/BrowserIntegrationSwitch.h"

#include "integration/BrowserManifests.h"
#include "platform/Registry.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "ui/ProgramIcon.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

namespace kalvo {

TBrowserIntegrationSwitch::TBrowserIntegrationSwitch(QSystemTrayIcon& tray, QMenu& menu, QObject* parent)
    : QObject(parent), tray_(tray)
{
    entry_ = new QAction("Browser Integration", &menu);
    entry_->setObjectName("MenuItem_Tray_BrowserIntegration");
    entry_->setCheckable(true);
    // The entry goes before the action named MenuItem_Tray_Exit; when findChild finds none,
    // insertAction with a null action appends it.
    QAction* exit = menu.findChild<QAction*>("MenuItem_Tray_Exit");
    menu.insertAction(exit, entry_);
    // The check is read back from the setting each time the menu opens, so changes made elsewhere
    // show up.
    connect(&menu, &QMenu::aboutToShow, this,
            [this] { entry_->setChecked(ReadSetting(setting::EnableBrowserIntegration)); });
    connect(entry_, &QAction::triggered, this, [this](bool on) { Toggle(on); });
}

void TBrowserIntegrationSwitch::Toggle(bool on)
{
    // The setting is written first because ShowState reads the stored values, not the entry's
    // check.
    WriteBool(section::Options, key::EnableBrowserIntegration, on);
    UpdateBrowserIntegrationSettings();
    ShowState();
}

void TBrowserIntegrationSwitch::ShowState()
{
    const bool on = ReadSetting(setting::EnableBrowserIntegration);
    const bool showDisabled = ReadSetting(setting::ShowDisabledIcon);
    entry_->setChecked(on);
    const QIcon icon = ProgramIcon();
    // The 64-pixel disabled pixmap is used only when integration is off and ShowDisabledIcon is
    // on; otherwise the normal icon is shown.
    tray_.setIcon(on || !showDisabled ? icon : QIcon(icon.pixmap(64, QIcon::Disabled)));
}

}  // namespace kalvo
