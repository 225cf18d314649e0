// A desktop notification when a download finishes or fails for good, through
// the tray icon's message (or notify-send without a tray); off when
// ShowNotifications is false.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QSystemTrayIcon;

namespace kalvo {

class TLocalDownloadInfo;
class TProgramServices;

struct TNotification {
    QString Title;
    QString Text;
    bool Failure = false;
};

// The notification of `record`, finished (`done`) or failed.
TNotification NotificationFor(const TLocalDownloadInfo& record, bool done,
                              const std::function<QString(const char*)>& translate);

class TDownloadNotifier : public QObject {
public:
    // `tray` may be null (no tray on this desktop).
    TDownloadNotifier(TProgramServices& services, QSystemTrayIcon* tray, QObject* parent = nullptr);

    // Shows the notification unless the setting turns them off.
    void Notify(const TLocalDownloadInfo& record, bool done);
    // Called with every notification shown (the window tests watch it).
    std::function<void(const TNotification& shown)> OnShown;

private:
    TProgramServices& services_;
    QSystemTrayIcon* tray_;
};

}  // namespace kalvo
