/*
 * Keeps one tray icon per job of the download system, each with a progress gauge, a tip, a menu
 * and an information window bound to the pointer. TSystemTrayProgress's timer calls Tick every 500
 * ms: it adds an item for each new job, drops one item whose job is gone and redraws the rest. An
 * item can outlive its job until that next Tick, so each of its actions first checks Running, i.e.
 * that its job pointer is still among the system's Downloaders. The information window repaints
 * every 100 ms and asks its JobAlive callback before it reads the job's record.
 */
#include "ui/SystemTrayProgress.h"

#include "core/Constants.h"
#include "core/IndependentGeneralFunctions.h"
#include "core/ReportError.h"
#include "engine/Downloader.h"
#include "manager/DownloadSystem.h"
#include "manager/LocalDownloadInfo.h"
#include "ui/ProgramServices.h"
#include "ui/ProgressTexts.h"
#include "ui/QtText.h"
#include "widgets/ListPalette.h"
#include "widgets/TrayGauge.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>

#include <algorithm>
#include <cstdlib>

namespace kalvo {

namespace {

const QSize kInfoSize(400, 150);
const QSize kGaugeSize(22, 22);
// Period of TSystemTrayProgress's timer, which adds, drops and redraws the icons.
constexpr int kTickInterval = 500;
// The information window checks the pointer and repaints ten times a second.
constexpr int kInfoInterval = 100;
constexpr int kPointerSlack = 16;  // pixels the pointer may move from the click

std::string NameOfJob(const TDownloader& job)
{
    const TDownloadRecord& record = *job.DownloadInfo;
    // The URL's file name when the record has a URL, otherwise the name part of the local file
    // name.
    return record.Url ? record.Url->FileName : NameOf(record.LocalFileName);
}

}  // namespace

// --- The information window -----------------------------------------------------------

TTrayInfoWindow::TTrayInfoWindow(TProgramServices& services, TDownloader& job)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), services_(services), job_(job)
{
    setObjectName("Form_TrayInfo");
    // The window deletes itself when closed; the owning item holds it in a QPointer, which then
    // reads null.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(Q(NameOfJob(job)));
    setFixedSize(kInfoSize);
    // Centred on the pointer (so that moving away from it closes it), within the screen.
    const QPoint pointer = QCursor::pos();
    // Centred on the pointer: with the pointer at (1000, 500), half of 400 by 150 gives a top left
    // of (800, 425).
    QRect place(pointer - QPoint(kInfoSize.width(), kInfoSize.height()) / 2, kInfoSize);
    // The screen under the pointer, or the primary screen when the pointer is on none.
    if (const QScreen* screen = QGuiApplication::screenAt(pointer) ? QGuiApplication::screenAt(pointer)
                                                                   : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // std::max keeps the upper bound no lower than the lower one, so std::clamp gets a valid
        // range even on a screen narrower or lower than the window.
        place.moveLeft(std::clamp(place.left(), area.left(), std::max(area.left(), area.right() - kInfoSize.width())));
        place.moveTop(std::clamp(place.top(), area.top(), std::max(area.top(), area.bottom() - kInfoSize.height())));
    }
    move(place.topLeft());
    // The pointer's position now stands for the click that opened the window.
    pressPoint_ = pointer;
    refresh_.setInterval(kInfoInterval);
    connect(&refresh_, &QTimer::timeout, this, [this] {
        // The pointer moved away from where the icon was clicked: the window goes.
        const QPoint moved = QCursor::pos() - pressPoint_;
        // Each axis is checked on its own: a move of (10, 10) keeps the window open, one of (17,
        // 0) closes it.
        if (std::abs(moved.x()) > kPointerSlack || std::abs(moved.y()) > kPointerSlack)
            close();
        else
            update();
    });
    refresh_.start();
}

void TTrayInfoWindow::paintEvent(QPaintEvent*)
{
    Contain("procedure TTrayIconListItem.OnInfoFormTimer(Sender: TObject);", [&] {
        QPainter painter(this);
        TListPalette palette;
        palette.Load(this->palette());
        TTrayInfoTexts texts;
        texts.Name = windowTitle();
        TDownloadSnapshot snapshot;
        // Without a callback the job is taken as alive; once it has ended the record is not read,
        // so the rate and time texts stay empty and a default snapshot is drawn.
        if (!JobAlive || JobAlive()) {
            const auto& record = *static_cast<const TLocalDownloadInfo*>(job_.DownloadInfo);
            snapshot = services_.System().Snapshot(record);
            texts.Rate =
                Q(services_.Translate("Transfer Rate:") + " " + snapshot.RateText + " " + services_.Translate("kB/s"));
            texts.TimeLeft = Q(services_.Translate("Time Left:") + " " + snapshot.TimeLeftText);
        }
        PaintTrayInfo(painter, width(), height(), texts, snapshot, palette);
    });
}

void TTrayInfoWindow::mousePressEvent(QMouseEvent*)
{
    close();
}

// --- One icon ---------------------------------------------------------------------------

TTrayIconListItem::TTrayIconListItem(TProgramServices& services, TDownloader& job, QObject* parent)
    : QObject(parent), services_(services), job_(&job)
{
    Contain("constructor TTrayIconListItem.Create(Downloader : TDownloader);", [&] {
        // Parented to the item, so the icon is deleted with it.
        icon_ = new QSystemTrayIcon(this);
        icon_->setObjectName("TrayIcon_Download");
        // The menu has no Qt parent, so the item owns it through menu_.
        menu_ = std::make_unique<QMenu>();
        menu_->setObjectName("PopupMenu_TrayDownload");
        // The menu is rebuilt before each showing, so its captions are translated anew; the call
        // below gives it entries before the first showing.
        connect(menu_.get(), &QMenu::aboutToShow, this, [this] { BuildMenu(); });
        BuildMenu();
        icon_->setContextMenu(menu_.get());
        connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // Clicks on an icon whose job has ended do nothing.
            if (!Running())
                return;
            // A click toggles the window; because info_ is a QPointer, a window that closed itself
            // reads as null, so the next click shows a new one.
            if (reason == QSystemTrayIcon::Trigger)
                info_ ? HideInfoForm() : ShowInfoForm();
            else if (reason == QSystemTrayIcon::DoubleClick)
                ShowOrHideDownloadWindow();
        });
        icon_->setToolTip(Q(NameOfJob(job)));
        Redraw();
        icon_->show();
    });
}

TTrayIconListItem::~TTrayIconListItem()
{
    // Closes a window still open, so none stays after its icon is gone.
    HideInfoForm();
    if (icon_)
        icon_->hide();
}

QString TTrayIconListItem::Tr(const char* text) const
{
    return Q(services_.Translate(text));
}

bool TTrayIconListItem::Running() const
{
    const auto& jobs = services_.System().Downloaders();
    // The job pointer is compared with the system's current list; the job itself is not touched.
    return std::find(jobs.begin(), jobs.end(), job_) != jobs.end();
}

TLocalDownloadInfo& TTrayIconListItem::Record() const
{
    // The job's DownloadInfo is taken to be a TLocalDownloadInfo.
    return *static_cast<TLocalDownloadInfo*>(job_->DownloadInfo);
}

void TTrayIconListItem::BuildMenu()
{
    // Clearing first keeps repeated builds from adding the entries twice.
    menu_->clear();
    menu_->addAction(Tr("Show/Hide Download Window"), this, [this] { ShowOrHideDownloadWindow(); })
        ->setObjectName("MenuItem_ShowHide");
    menu_->addSeparator();
    menu_->addAction(QIcon::fromTheme("media-playback-pause"), Tr("Pause"), this, [this] { Pause(); })
        ->setObjectName("MenuItem_Pause");
    menu_->addAction(QIcon::fromTheme("appointment-new"), Tr("Schedule"), this, [this] { Schedule(); })
        ->setObjectName("MenuItem_Schedule");
    menu_->addAction(QIcon::fromTheme("process-stop"), Tr("Abort"), this, [this] { Abort(); })
        ->setObjectName("MenuItem_Abort");
}

void TTrayIconListItem::Redraw()
{
    Contain("procedure TSystemTrayProgress.OnTimer(Sender: TObject);", [&] {
        if (!Running())
            return;
        const TDownloadSnapshot snapshot = services_.System().Snapshot(Record());
        const QColor buttonFace = QApplication::palette().color(QPalette::Button);
        const QImage gauge =
            TrayGauge(kGaugeSize, GaugeFillOf(Record().Status()), snapshot.BytesDone, snapshot.Size, buttonFace);
        icon_->setIcon(QIcon(QPixmap::fromImage(gauge)));
        icon_->setToolTip(Q(TrayTip(snapshot.BytesDone, snapshot.Size, NameOfJob(*job_))));
    });
}

void TTrayIconListItem::ShowInfoForm()
{
    Contain("procedure TTrayIconListItem.ShowInfoForm;", [&] {
        // Any earlier window is closed first, so each item shows at most one.
        HideInfoForm();
        info_ = new TTrayInfoWindow(services_, *job_);
        info_->JobAlive = [this] { return Running(); };
        info_->show();
        info_->raise();
    });
}

void TTrayIconListItem::HideInfoForm()
{
    if (info_)
        info_->close();
    info_ = nullptr;
}

void TTrayIconListItem::ShowOrHideDownloadWindow()
{
    Contain("procedure TTrayIconListItem.ShowHideDownloadWindow;", [&] {
        if (!Running())
            return;
        TDownloadSystem& system = services_.System();
        // No forms entry for the job counts as a hidden window, so the window is shown.
        const TDownloadForms* forms = system.DownloadFormsList().GetDownloadForms(job_);
        if (forms && forms->DownloadForm && forms->DownloadForm->Visible())
            system.HideDownloadForm(job_);
        else
            system.ShowDownloadForm(job_);
    });
}

void TTrayIconListItem::Pause()
{
    if (Running())
        services_.System().PauseDownload(&Record());
}

void TTrayIconListItem::Schedule()
{
    Contain("procedure TTrayIconListItem.Schedule1Click(Sender: TObject);", [&] {
        if (!Running())
            return;
        TLocalDownloadInfo& record = Record();
        // Status and image are set and saved to file before the job is paused.
        record.SetStatus(StatusScheduled);
        record.ImageIndex = ImageScheduled;
        record.SaveToFile();
        services_.System().PauseDownload(&record);
    });
}

void TTrayIconListItem::Abort()
{
    if (Running())
        job_->Abort();
}

// --- The set of icons ------------------------------------------------------------------------

TSystemTrayProgress::TSystemTrayProgress(TProgramServices& services, QObject* parent)
    : QObject(parent), services_(services)
{
    timer_.setInterval(kTickInterval);
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
    timer_.start();
}

TSystemTrayProgress::~TSystemTrayProgress()
{
    timer_.stop();
    // Items are destroyed here, before the timer member, which hides their icons and closes their
    // windows.
    items_.clear();
}

void TSystemTrayProgress::Tick()
{
    Contain("procedure TSystemTrayProgress.OnTimer(Sender: TObject);", [&] {
        const std::vector<TDownloader*>& jobs = services_.System().Downloaders();
        // New items are appended, so the order is that of each job's first appearance.
        for (TDownloader* job : jobs)
            if (std::none_of(items_.begin(), items_.end(), [job](const auto& item) { return item->Job() == job; }))
                items_.push_back(std::make_unique<TTrayIconListItem>(services_, *job, this));
        for (auto item = items_.begin(); item != items_.end(); ++item) {
            if (std::find(jobs.begin(), jobs.end(), (*item)->Job()) == jobs.end()) {
                // One icon goes per pass; the rest are redrawn at the next.
                items_.erase(item);
                // erase invalidated `item`, so the loop cannot go on with ++item and must end
                // here.
                return;
            }
            (*item)->Redraw();
        }
    });
}

}  // namespace kalvo
