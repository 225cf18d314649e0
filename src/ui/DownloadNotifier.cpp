/*
 * Turns a finished or failed record into a title and a text, then shows it. It uses the tray when
 * the tray is visible and supports messages, else notify-send when that is on the search path,
 * else nothing. OnShown still receives the notification in each of these cases, as long as the
 * setting allows notifications.
 */
#include "ui/DownloadNotifier.h"

#include "core/IndependentGeneralFunctions.h"
#include "core/ReportError.h"
#include "manager/LocalDownloadInfo.h"
#include "platform/Settings.h"
#include "platform/Shell.h"
#include "ui/ProgramServices.h"
#include "ui/QtText.h"

#include <QStandardPaths>
#include <QSystemTrayIcon>

namespace kalvo {

TNotification NotificationFor(const TLocalDownloadInfo& record, bool done,
                              const std::function<QString(const char*)>& translate)
{
    TNotification notification;
    // Failure is the opposite of done and picks the warning icon over the information icon.
    notification.Failure = !done;
    notification.Title = translate(done ? "Download complete" : "Download failed");
    // Only the file's name is shown; a failure appends ": " and the record's status.
    notification.Text = Q(NameOf(record.LocalFileName));
    if (!done)
        notification.Text += ": " + Q(record.Status());
    return notification;
}

TDownloadNotifier::TDownloadNotifier(TProgramServices& services, QSystemTrayIcon* tray, QObject* parent)
    : QObject(parent), services_(services), tray_(tray)
{}

void TDownloadNotifier::Notify(const TLocalDownloadInfo& record, bool done)
{
    Contain("procedure TDownloadNotifier.Notify", [&] {
        // With the setting off, nothing is built and OnShown is not called.
        if (!ReadSetting(setting::ShowNotifications))
            return;
        const TNotification shown =
            NotificationFor(record, done, [this](const char* text) { return Q(services_.Translate(text)); });
        if (tray_ && tray_->isVisible() && QSystemTrayIcon::supportsMessages()) {
            tray_->showMessage(shown.Title, shown.Text,
                               shown.Failure ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
        } else if (const QString tool = QStandardPaths::findExecutable("notify-send"); !tool.isEmpty()) {
            // Reached only when there is no usable tray and findExecutable found notify-send on
            // the search path.
            StartInFolder(tool.toStdString(),
                          {"--app-name=Kalvo Downloader", shown.Title.toStdString(), shown.Text.toStdString()}, {});
        }
        if (OnShown)
            OnShown(shown);
    });
}

}  // namespace kalvo
