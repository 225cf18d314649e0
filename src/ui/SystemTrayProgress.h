// One tray icon per running download while ShowSystemTrayIcons is on: a
// gauge in the colours of the download's state, the tip "NN% name", a click
// showing the information window (bars for the file and for each
// connection; it closes when the pointer leaves it or at the next click), a
// double-click showing or hiding the progress window, and a menu to pause,
// schedule or abort. The icons follow the download system's jobs every 500 ms.
#pragma once

#include <QObject>
#include <QPointer>

#include <QTimer>
#include <QWidget>
#include <functional>

#include <memory>
#include <vector>

class QMenu;
class QSystemTrayIcon;

namespace kalvo {

class TDownloader;
class TLocalDownloadInfo;
class TProgramServices;

// The information window of one download, drawn with QPainter, centred on
// the pointer; it closes when the pointer moves more than 16 pixels from
// where the icon was clicked (so before it leaves the window), or on a click.
class TTrayInfoWindow : public QWidget {
public:
    TTrayInfoWindow(TProgramServices& services, TDownloader& job);
    // Whether the job is still running; the window draws nothing once it is gone.
    std::function<bool()> JobAlive;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    TProgramServices& services_;
    TDownloader& job_;
    QPoint pressPoint_;  // where the pointer was when the icon was clicked
    QTimer refresh_;
};

class TTrayIconListItem : public QObject {
public:
    TTrayIconListItem(TProgramServices& services, TDownloader& job, QObject* parent);
    ~TTrayIconListItem() override;

    TDownloader* Job() const { return job_; }
    QSystemTrayIcon& Icon() const { return *icon_; }
    // Draws the gauge and sets the tip.
    void Redraw();
    // The information window, while it is shown.
    TTrayInfoWindow* InfoWindow() const { return info_; }
    void ShowInfoForm();
    void HideInfoForm();
    void ShowOrHideDownloadWindow();
    void Pause();
    void Schedule();
    void Abort();

private:
    bool Running() const;
    TLocalDownloadInfo& Record() const;
    void BuildMenu();
    QString Tr(const char* text) const;

    TProgramServices& services_;
    TDownloader* job_;
    QSystemTrayIcon* icon_ = nullptr;
    std::unique_ptr<QMenu> menu_;
    QPointer<TTrayInfoWindow> info_;
};

class TSystemTrayProgress : public QObject {
public:
    TSystemTrayProgress(TProgramServices& services, QObject* parent = nullptr);
    ~TSystemTrayProgress() override;

    // The icons, in the order of their jobs' first appearance.
    const std::vector<std::unique_ptr<TTrayIconListItem>>& Items() const { return items_; }
    // One pass of the timer: an icon for every new job, at most one icon of a
    // job that has ended removed, the others redrawn.
    void Tick();

private:
    TProgramServices& services_;
    std::vector<std::unique_ptr<TTrayIconListItem>> items_;
    QTimer timer_;
};

}  // namespace kalvo
