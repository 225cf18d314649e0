/*
 * Collects download addresses from outside the download list and turns each into a download
 * record. Sources are the clipboard monitor, links dropped on the main window or on the download
 * basket, hand-overs from another instance, and a newly released version. Every record goes
 * through Add, which queues it and leaves the AddDownload calls to the event loop. The class also
 * adds its entries to the main window's menus and starts the daily version check. It keeps the two
 * checkable basket entries and the DownloadBasket setting in step with whether the basket is open.
 */
#include "ui/AddressCapture.h"

#include "core/ReportError.h"
#include "core/Url.h"
#include "integration/SingleInstance.h"
#include "integration/UrlCapture.h"
#include "integration/VersionChecker.h"
#include "manager/DownloadSystem.h"
#include "manager/LocalDownloadInfo.h"
#include "platform/Settings.h"
#include "platform/Shell.h"
#include "ui/DragAndDropBox.h"
#include "ui/MainWindow.h"
#include "ui/MessageBoxes.h"
#include "ui/ProgramServices.h"
#include "ui/ProgramTitle.h"
#include "ui/QtText.h"
#include "widgets/LinkDrops.h"

#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QTimer>

namespace kalvo {

namespace {

std::optional<std::string> ClipboardText()
{
    // Given to the clipboard monitor as its reader. No clipboard data, or data without text, gives
    // nullopt, so a picture on the clipboard is never parsed.
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText())
        return std::nullopt;
    return data->text().toStdString();
}

// The entry of `menu` named `name`, or null.
QAction* EntryNamed(const QMenu& menu, const char* name)
{
    // Searches only the menu's direct entries; entries inside submenus are not found.
    for (QAction* action : menu.actions())
        if (action->objectName() == name)
            return action;
    return nullptr;
}

}  // namespace

TAddressCapture::TAddressCapture(TProgramServices& services, TMessageBoxes& boxes, TForm_Main& window)
    : QObject(&window), services_(services), boxes_(boxes), window_(window)
{
    // The clipboard rule needs the extension list: the built-in one until the user has one.
    if (ReadSetting(setting::Extensions).empty())
        WriteString(section::Options, key::Extensions, kDefaultExtensions);
    // Created after the Extensions default is written, so its first reading sees a list. The true
    // argument makes monitoring the default while MonitorClipboard is absent.
    clipboard_ = std::make_unique<TMonitorClipboard>(ClipboardText);
    clipboard_->OnAddress = [this](std::unique_ptr<TLocalDownloadInfo> record) { Add(std::move(record)); };
    ApplyClipboardSetting(true);

    // Accepting drops plus the event filter send drag events on the main window to eventFilter.
    window_.setAcceptDrops(true);
    window_.installEventFilter(this);
    AddMenuEntries();

    versionChecker_ = std::make_unique<TVersionChecker>(KALVO_VERSION);
    versionChecker_->OnNewVersion = [this](const TReleasedVersion& released) { NewVersionReleased(released); };
    versionChecker_->OnLatestVersion = [this] {
        if (OnIdleText)
            OnIdleText(Tr("You are using the latest version of") + " " + ApplicationTitle());
    };
    versionChecker_->CheckOncePerDay();

    // The box opens with the second stage, once the window is there.
    if (ReadSetting(setting::DownloadBasket))
        QTimer::singleShot(0, this, [this] { ShowDropBox(true); });
}

// Constructor order: when DownloadBasket is set, the basket opens on the first event-loop pass
// instead of during construction.
TAddressCapture::~TAddressCapture()
{
    // The handler captures this, so it is removed before this object goes away.
    if (instances_)
        instances_->SetHandler(nullptr);
    // Closing stores the box's place.
    if (dropBox_) {
        dropBox_->close();
        delete dropBox_;
    }
}

QString TAddressCapture::Tr(const char* text) const
{
    return Q(services_.Translate(text));
}

// For File entries [Open, separator, Exit] the index is 2 and the separator precedes it, so the
// new entry lands above the separator. If there is no Exit1 and no trailing separator, before
// stays null and insertAction appends the entry.
void TAddressCapture::AddMenuEntries()
{
    if (auto* file = window_.menuBar()->findChild<QMenu*>("File1")) {
        // Above the separator before "Exit".
        QAction* exit = EntryNamed(*file, "Exit1");
        const QList<QAction*> entries = file->actions();
        const qsizetype at = exit ? entries.indexOf(exit) : entries.size();
        QAction* before = at > 0 && entries[at - 1]->isSeparator() ? entries[at - 1] : exit;
        auto* check = new QAction(Tr("&Check for New Version"), file);
        check->setObjectName("CheckforNewVersion1");
        connect(check, &QAction::triggered, this, [this] { versionChecker_->CheckNewVersions(); });
        file->insertAction(before, check);
    }
    // Owned by this object rather than by a menu. It therefore exists without a View menu and can
    // be shared with the basket's own menu.
    basketEntry_ = new QAction(Tr("Download &Basket"), this);
    basketEntry_->setObjectName("DownloadBasket1");
    basketEntry_->setCheckable(true);
    connect(basketEntry_, &QAction::triggered, this, [this](bool shown) { ShowDropBox(shown); });
    if (auto* view = window_.menuBar()->findChild<QMenu*>("View1"))
        view->addAction(basketEntry_);
    if (auto* tray = window_.findChild<QMenu*>("PopupMenu_TrayIcon")) {
        // The tray's entry mirrors the View menu's.
        trayBasketEntry_ = new QAction(Tr("Download Basket"), tray);
        trayBasketEntry_->setObjectName("MenuItem_Tray_DownloadBasket");
        trayBasketEntry_->setCheckable(true);
        connect(trayBasketEntry_, &QAction::triggered, this, [this](bool shown) { ShowDropBox(shown); });
        const QList<QAction*> entries = tray->actions();
        // Inserted as the tray menu's second entry. With fewer than two entries, the null position
        // appends it.
        tray->insertAction(entries.size() > 1 ? entries[1] : nullptr, trayBasketEntry_);
    }
}

bool TAddressCapture::CheckInstances(const std::string& text)
{
    // An empty text counts as taken without adding anything. Text that yields no record returns
    // false. A throw before taken is set also leaves it false.
    bool taken = false;
    Contain("procedure TForm_Main.CheckInstances(const Msg: string)", [&] {
        if (text.empty()) {
            taken = true;
            return;
        }
        if (auto record = CapturedRecord(text, TCaptureWay::HandOver)) {
            Add(std::move(record));
            taken = true;
        }
    });
    return taken;
}

void TAddressCapture::TakeHandOvers(TInstanceManager& instances)
{
    // Kept so the destructor can remove the handler.
    instances_ = &instances;
    instances.SetHandler([this](const std::string& text) { return CheckInstances(text); });
}

void TAddressCapture::ApplyClipboardSetting(bool defaultOn)
{
    if (ReadBool(section::Options, key::MonitorClipboard, defaultOn))
        clipboard_->Enable();
    else
        clipboard_->Disable();
}

void TAddressCapture::Add(std::unique_ptr<TLocalDownloadInfo> record)
{
    // From the event loop: a hand-over is answered at once, and a drop or a
    // clipboard tick never waits for the save dialog.
    toAdd_.push_back(std::move(record));
    // The swap empties toAdd_ before any AddDownload call, so records added meanwhile wait for
    // their own timer. Three drops in one tick schedule three timers: the first adds all three,
    // and the other two find the queue empty.
    QTimer::singleShot(0, this, [this] {
        std::vector<std::unique_ptr<TLocalDownloadInfo>> records;
        records.swap(toAdd_);
        for (auto& next : records)
            services_.System().AddDownload(std::move(next));
    });
}

bool TAddressCapture::eventFilter(QObject* watched, QEvent* event)
{
    // Links dropped on the main window; what is no usable address is ignored.
    if (watched == &window_ && (event->type() == QEvent::DragEnter || event->type() == QEvent::Drop)) {
        // The static_cast holds because QDragEnterEvent derives from QDropEvent.
        auto* drop = static_cast<QDropEvent*>(event);
        const std::optional<std::string> link = drop->mimeData() ? DraggedLink(*drop->mimeData()) : std::nullopt;
        // Returning false passes drags that carry no usable link on to the window's normal
        // handling.
        if (!link)
            return false;
        drop->acceptProposedAction();
        // DragEnter only accepts the drag; the record is made on Drop.
        if (event->type() == QEvent::Drop)
            Contain("procedure TForm_Main.DropURLTarget1Drop", [&] {
                if (auto record = CapturedRecord(*link, TCaptureWay::Drop))
                    Add(std::move(record));
            });
        return true;
    }
    return QObject::eventFilter(watched, event);
}

QMenu* TAddressCapture::DropBoxMenu()
{
    if (auto* tray = window_.findChild<QMenu*>("PopupMenu_TrayIcon"))
        return tray;
    // Without a tray the box has the tray menu's entries of its own.
    if (!ownMenu_) {
        ownMenu_ = new QMenu(&window_);
        ownMenu_->setObjectName("PopupMenu_DragAndDropBox");
        ownMenu_->addAction(Tr("Main Window"), &window_, [this] { window_.TrayIconClick(); });
        // Sharing basketEntry_ means unchecking it here closes the box through the same path as
        // the View menu.
        ownMenu_->addAction(basketEntry_);
        ownMenu_->addSeparator();
        ownMenu_->addAction(Tr("Exit"), &window_, [this] { window_.ExitProgram(); });
    }
    return ownMenu_;
}

void TAddressCapture::ShowDropBox(bool shown)
{
    Contain("procedure TForm_Main.DownloadBasket1Click(Sender: TObject)", [&] {
        // The setting and both check marks are written even when the box is already in the
        // requested state.
        WriteBool(section::Options, key::DownloadBasket, shown);
        basketEntry_->setChecked(shown);
        if (trayBasketEntry_)
            trayBasketEntry_->setChecked(shown);
        if (shown && !dropBox_) {
            dropBox_ = new TForm_DragAndDropBox(DropBoxMenu());
            dropBox_->setWindowTitle(Tr("Download Basket"));
            dropBox_->OnLink = [this](const std::string& link) { DropOnBox(link); };
            dropBox_->show();
        } else if (!shown && dropBox_) {
            dropBox_->close();
            // Deletion waits for the event loop, so this can run from a signal coming out of the
            // box itself.
            dropBox_->deleteLater();
            dropBox_ = nullptr;
        }
    });
}

TForm_DragAndDropBox* TAddressCapture::DropBox() const
{
    return dropBox_;
}

void TAddressCapture::DropOnBox(const std::string& link)
{
    Contain("procedure TForm_DragAndDropBox.DropURL", [&] {
        // Unlike a drop on the main window, an unusable link dropped on the box is reported to the
        // user.
        if (auto record = CapturedRecord(link, TCaptureWay::Drop))
            Add(std::move(record));
        else
            boxes_.Warn(Tr("The URL is not supported for downloading!"));
    });
}

void TAddressCapture::NewVersionReleased(const TReleasedVersion& released)
{
    const QString text = Tr("Version") + " " + Q(released.Version) + " " + Tr("of") + " " + ApplicationTitle() + " " +
                         Tr("has been released.") + "\n" + Tr("New in this version:") + "\n" + Q(released.WhatIsNew) +
                         "\n" + Tr("Download it now?");
    // Answering No leaves everything as it was.
    if (!boxes_.AskYesNo(text))
        return;
    // A program file becomes a download; a page opens in the browser.
    auto url = std::make_unique<TUrl>(released.Address);
    // When TUrl reports the extension exe, the release becomes a download with an empty second
    // argument. Any other address opens in the browser.
    if (url->Extension == "exe")
        Add(std::make_unique<TLocalDownloadInfo>(std::move(url), ""));
    else
        Callbrowser(released.Address);
}

}  // namespace kalvo
