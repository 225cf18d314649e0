// The main window's part that opens the options dialog and re-applies the
// settings afterwards, and the power-off after downloading.
#include "core/ReportError.h"
#include "integration/BrowserManifests.h"
#include "integration/Translator.h"
#include "manager/ModemConnection.h"
#include "manager/Scheduler.h"
#include "platform/Registry.h"
#include "platform/SettingsKeys.h"
#include "ui/AddressCapture.h"
#include "ui/BrowserIntegrationSwitch.h"
#include "ui/Configuration.h"
#include "ui/MainWindow.h"
#include "ui/PowerOffCountdown.h"
#include "ui/ProgramServices.h"
#include "ui/QtText.h"
#include "ui/SystemTrayProgress.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <QToolButton>

namespace kalvo {

namespace {

constexpr int kPowerOffSeconds = 30;

}  // namespace

// A non-negative page is stored as the selected options item before the dialog is built and loads
// its settings; a negative page (the default call from the tray menu) leaves the stored page as it
// was.
void TForm_Main::ShowOptions(int page)
{
    Contain("procedure TForm_Main.Options1Click(Sender: TObject)", [&] {
        if (page >= 0)
            WriteInteger(section::Options, key::Options_SelectedItem, page);
        TForm_Configuration dialog(services_, boxes_, services_.Modem().Entries(), this);
        dialog.LoadAll(this);
        // Settings are re-applied only when the dialog is accepted. Cancelling leaves the running
        // program exactly as it was.
        if (dialog.exec() == QDialog::Accepted)
            ApplyOptions();
    });
}

void TForm_Main::ApplyOptions()
{
    Contain("procedure TForm_Main.ApplyOptions", [&] {
        ApplyListSettings();
        services_.Scheduler().LoadFromSettings();
        capture_->ApplyClipboardSetting(true);
        UpdateBrowserIntegrationSettings();
        if (browserSwitch_)
            browserSwitch_->ShowState();
        // Tray progress needs both the setting and an existing tray icon. Its object is created or
        // deleted only when that changes, so applying twice with the same setting keeps the
        // current one.
        const bool trayIcons = ReadSetting(setting::ShowSystemTrayIcons) && trayIcon_;
        if (trayIcons && !trayProgress_)
            trayProgress_ = new TSystemTrayProgress(services_, this);
        else if (!trayIcons && trayProgress_) {
            delete trayProgress_;
            trayProgress_ = nullptr;
        }
        // The language is loaded before the menus and buttons are retranslated, because each of
        // them reads the newly loaded texts.
        ApplyConfiguredLanguage(services_.Translator());
        TranslateMenus();
        for (auto* buttons : {&largeButtons_, &smallButtons_})
            for (QToolButton* button : *buttons) {
                // Each button keeps its English text and hint as properties. Retranslation
                // therefore always starts from the English, never from an already translated
                // caption.
                button->setText(Tr(qPrintable(button->property("english").toString())));
                button->setProperty("hint", Tr(qPrintable(button->property("englishHint").toString())));
            }
        TranslateButtons();
        UpdateStatusBar();
        UpdateStatusBarFast();
    });
}

void TForm_Main::AddTrayOptionsEntries(QMenu& menu)
{
    menu.addAction("&Options...", this, [this] { ShowOptions(); })->setObjectName("MenuItem_Tray_Options");
    QAction* shutdown = menu.addAction("Shutdown After Downloading");
    shutdown->setObjectName("MenuItem_Tray_ShutdownAfterDownloading");
    shutdown->setCheckable(true);
    // The tray item only sets or clears ShutdownWhenDone on the headless owner; nothing else here
    // reads it.
    connect(shutdown, &QAction::toggled, this, [this](bool on) { services_.Windows().ShutdownWhenDone = on; });
}

void TForm_Main::PowerOffAfterDownloads()
{
    // The countdown window is created once and reused. Start does nothing while it already counts,
    // so a second call does not restart the seconds.
    if (!powerOff_)
        powerOff_ = new TPowerOffCountdown(
            boxes_, [this](const char* text) { return Tr(text); }, kPowerOffSeconds, this);
    powerOff_->Start();
}

}  // namespace kalvo
