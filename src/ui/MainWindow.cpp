/*
 * Builds and runs the main window: toolbar, categories pane and download list in a splitter,
 * menus, status bar and tray icon, all made in the constructor in an order where each step uses
 * what earlier ones created. Commands on rows go to TListCommands, whose OnCommandsChanged enables
 * the row actions shared by the Downloads menu and the list's pop-up. The window hands callbacks
 * to TProgramServices and TDownloadSystem and clears them in the destructor. Three timers drive a
 * one-time command-line check, the rate and time-left panels and periodic clean-up; the shut-down
 * saves once, guarded by terminated_, and quitting_ lets the final close through.
 */
#include "ui/MainWindow.h"

#include "core/ReportError.h"
#include "engine/ServerStats.h"
#include "integration/SingleInstance.h"
#include "integration/Translator.h"
#include "manager/Categories.h"
#include "manager/DownloadListModel.h"
#include "manager/DownloadSystem.h"
#include "manager/LocalDownloadInfo.h"
#include "manager/ModemConnection.h"
#include "manager/PendingRecordSaves.h"
#include "manager/Scheduler.h"
#include "platform/Locations.h"
#include "platform/Settings.h"
#include "platform/Shell.h"
#include "ui/AboutBox.h"
#include "ui/AddUrlDialog.h"
#include "ui/AddressCapture.h"
#include "ui/BrowserIntegrationSwitch.h"
#include "ui/CategoriesPane.h"
#include "ui/Configuration.h"
#include "ui/DesktopJobWindows.h"
#include "ui/DownloadNotifier.h"
#include "ui/FormPosition.h"
#include "ui/ListCommands.h"
#include "ui/MessageBoxes.h"
#include "ui/ProgramIcon.h"
#include "ui/ProgramServices.h"
#include "ui/ProgramTitle.h"
#include "ui/PropertiesWindow.h"
#include "ui/QtText.h"
#include "ui/SystemTrayProgress.h"
#include "widgets/CategoryTreeView.h"
#include "widgets/DownloadListView.h"
#include "widgets/FileIcons.h"
#include "widgets/ListColumnLayout.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QToolButton>

namespace kalvo {

// A toolbar button: the large one's component name (the small twin adds
// "Small_"), caption, hint and freedesktop icon name.
struct TToolButtonSpec {
    const char* Name;
    const char* Caption;
    const char* Hint;
    const char* IconName;
};

namespace {

// Listed in toolbar order and built twice, large then small; AddToolButton picks each button's
// action by Name, so a new Name needs a branch there.
const TToolButtonSpec kToolButtons[] = {
    {"Add", "Add", "Add a new URL to download", "list-add"},
    {"Delete", "Delete", "Delete all selected files from list (not from disk!)", "edit-delete"},
    {"Pause", "Pause", "Pause all selected downloads", "media-playback-pause"},
    {"Resume", "Resume", "Resume all selected downloads", "media-playback-start"},
    {"Schedule", "Scheduler", "Change scheduler settings", "appointment-new"},
    {"HangUp", "Hang Up", "Hang up on completion of downloads (modem users only)", "network-offline"},
    {"Config", "Options...", "Change program settings", "preferences-system"},
};

// Fallback for every position key that is not stored.
const QRect kDesignGeometry(100, 100, 623, 432);
constexpr int kLargeButtonHeight = 60;
constexpr int kLargeButtonMinWidth = 56;
// With these values small buttons are 21 by 19 and the small toolbar is 19 high.
constexpr int kSmallButtonHeight = 17;
constexpr int kEmptyPanelWidth = 50;

// Also names the settings section; FitWidthToColumns builds "Form_Main Position" from it by hand,
// which matches the section only because TrimFormName leaves this name as it is.
const char* const kFormName = "Form_Main";

}  // namespace

TForm_Main::TForm_Main(TProgramServices& services, TMessageBoxes& boxes, QStringList arguments)
    : services_(services), boxes_(boxes), arguments_(std::move(arguments))
{
    // Set before LoadPosition, which finds the section through objectName.
    setObjectName(kFormName);
    setWindowTitle(MainWindowCaption());
    setWindowIcon(ProgramIcon());
    setMinimumSize(400, 200);
    LoadPosition(*this, kDesignGeometry);
    idleText_ = Tr("Ready");

    // The order matters: the body places toolbar_, the menus use commands_, pane_ and list_,
    // TranslateMenus needs the tray menu, and RestoreLayout needs all of them.
    BuildToolbar();
    BuildBody();
    BuildMenus();
    BuildStatusBar();
    BuildTray();
    TranslateMenus();
    TranslateButtons();
    RestoreLayout();
    UpdateStatusBar();
    UpdateStatusBarFast();
    // DrawButtons picks the large or small set before ShowButtons decides whether the toolbar
    // shows at all.
    DrawButtons();
    ShowButtons(ReadSetting(setting::ButtonsVisible));
    ShowCategoriesPane(ReadSetting(setting::ShowCategories));

    services_.OnExitProgram = [this] { ExitProgram(); };
    services_.Windows().OnPowerOff = [this] { PowerOffAfterDownloads(); };
    services_.Modem().OnConnect = [this] { commands_->ResumeAll(); };
    services_.OnCategoriesChanged = [this] { pane_->Reload(); };
    services_.JobWindows().ShowProperties = [this](TLocalDownloadInfo& record) { ShowPropertiesOf(record); };
    // trayIcon_ is null where no tray exists, and the notifier gets it as it is.
    notifier_ = new TDownloadNotifier(services_, trayIcon_, this);
    services_.System().OnDownloadEnded = [this](TLocalDownloadInfo* record, bool done) {
        notifier_->Notify(*record, done);
    };
    // The tray progress is made only with the setting on and a tray present.
    if (ReadSetting(setting::ShowSystemTrayIcons) && trayIcon_)
        trayProgress_ = new TSystemTrayProgress(services_, this);
    // The address alone: a start from the browser's host gives the page after it.
    services_.StartAddress =
        arguments_.isEmpty() ? std::string() : SplitHandOverText(arguments_.first().toStdString()).Url;

    commandLineTimer_.setSingleShot(true);
    commandLineTimer_.setInterval(250);
    // Fires once, 250 ms after the event loop runs, by which time capture_ below exists.
    connect(&commandLineTimer_, &QTimer::timeout, this, [this] { TakeCommandLineAddress(); });
    commandLineTimer_.start();
    // The rate and time-left panels refresh every 200 ms.
    statusBarTimer_.setInterval(200);
    connect(&statusBarTimer_, &QTimer::timeout, this, [this] { UpdateStatusBarFast(); });
    statusBarTimer_.start();
    // Every second the system checks for time-outs and frees released forms.
    destroyTimer_.setInterval(1000);
    connect(&destroyTimer_, &QTimer::timeout, this, [this] { DestroyUnusedObjects(); });
    destroyTimer_.start();
    capture_ = new TAddressCapture(services_, boxes_, *this);
    capture_->OnIdleText = [this](const QString& text) { SetIdleText(text); };
    list_->setFocus();
}

TForm_Main::~TForm_Main()
{
    // Every callback handed out in the constructor is cleared so nothing calls into the destroyed
    // window; a last clean-up then runs.
    services_.OnExitProgram = nullptr;
    services_.Windows().OnPowerOff = nullptr;
    services_.Modem().OnConnect = nullptr;
    services_.OnCategoriesChanged = nullptr;
    services_.JobWindows().ShowProperties = nullptr;
    services_.System().OnDownloadEnded = nullptr;
    services_.System().RowUpdater = nullptr;
    DestroyUnusedObjects();
}

QString TForm_Main::Tr(const char* text) const
{
    return Q(services_.Translate(text));
}

// --- Building ---------------------------------------------------------------------

QToolButton* TForm_Main::AddToolButton(const TToolButtonSpec& spec, bool large)
{
    auto* button = new QToolButton(toolbar_);
    // Example: the small twin of "Add" is "SpeedButton_Small_Add".
    button->setObjectName(QString("SpeedButton_") + (large ? "" : "Small_") + spec.Name);
    button->setIcon(QIcon::fromTheme(spec.IconName));
    button->setAutoRaise(true);
    // eventFilter shows this hint in the hint panel while the pointer is over the button.
    button->setProperty("hint", Tr(spec.Hint));
    button->setText(Tr(spec.Caption));
    // The English texts are kept on the button next to the translated ones.
    button->setProperty("englishHint", spec.Hint);
    button->setProperty("english", spec.Caption);
    if (large) {
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIconSize(QSize(32, 32));
        // Large buttons have a 32-pixel icon over text, are 60 high and at least 56 wide;
        // TranslateButtons may widen them.
        button->setFixedHeight(kLargeButtonHeight);
        button->setMinimumWidth(kLargeButtonMinWidth);
    } else {
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        button->setIconSize(QSize(16, 16));
        button->setFixedSize(kSmallButtonHeight + 4, kSmallButtonHeight + 2);
    }
    button->installEventFilter(this);
    const std::string name = spec.Name;
    // HangUp toggles the same setting as a click on the hang-up panel.
    if (name == "HangUp")
        connect(button, &QToolButton::clicked, this, [this] { StatusPanelClicked(PanelHangUp); });
    else if (name == "Add")
        connect(button, &QToolButton::clicked, this, [this] { AddUrl(); });
    else if (name == "Delete")
        connect(button, &QToolButton::clicked, this, [this] { commands_->DeleteSelected(); });
    else if (name == "Pause")
        connect(button, &QToolButton::clicked, this, [this] { commands_->PauseSelected(false); });
    else if (name == "Resume")
        connect(button, &QToolButton::clicked, this, [this] { commands_->ResumeSelected(); });
    else if (name == "Schedule")
        connect(button, &QToolButton::clicked, this, [this] { ShowOptions(TForm_Configuration::PageScheduler); });
    else if (name == "Config")
        connect(button, &QToolButton::clicked, this, [this] { ShowOptions(); });
    // Both sizes share one row; DrawButtons shows one set and hides the other.
    toolbar_->layout()->addWidget(button);
    (large ? largeButtons_ : smallButtons_).push_back(button);
    return button;
}

void TForm_Main::BuildToolbar()
{
    toolbar_ = new QWidget(this);
    toolbar_->setObjectName("Panel_SpeedButtons");
    auto* layout = new QHBoxLayout(toolbar_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    auto* resize = new QWidget(toolbar_);
    resize->setObjectName("Panel_ResizeButtons");
    // Room for the two 15-pixel toggles, of which only one shows at a time.
    resize->setFixedWidth(16);
    auto* resizeLayout = new QHBoxLayout(resize);
    resizeLayout->setContentsMargins(0, 0, 0, 0);
    auto makeToggle = [&](const char* name, const char* icon, const char* hint, bool large) {
        auto* toggle = new QToolButton(resize);
        toggle->setObjectName(name);
        toggle->setIcon(QIcon::fromTheme(icon));
        toggle->setIconSize(QSize(12, 12));
        toggle->setFixedSize(15, 15);
        toggle->setAutoRaise(true);
        toggle->setProperty("hint", Tr(hint));
        toggle->installEventFilter(this);
        // large is captured per toggle: the up arrow switches to small buttons, the down arrow to
        // large ones.
        connect(toggle, &QToolButton::clicked, this, [this, large] { SetLargeButtons(large); });
        resizeLayout->addWidget(toggle, 0, Qt::AlignTop);
        return toggle;
    };
    upButton_ = makeToggle("SpeedButton_Up", "go-up", "Show small buttons", false);
    downButton_ = makeToggle("SpeedButton_Down", "go-down", "Show large buttons with text", true);
    layout->addWidget(resize);
    // Large buttons come before small ones, and the stretch keeps them to the left.
    for (bool large : {true, false})
        for (const TToolButtonSpec& spec : kToolButtons)
            AddToolButton(spec, large);
    layout->addStretch(1);
}

void TForm_Main::BuildBody()
{
    auto* body = new QWidget(this);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(4, 0, 4, 0);
    column->setSpacing(0);
    // The toolbar is a plain widget at the top of the body's column, above the splitter.
    column->addWidget(toolbar_);
    splitter_ = new QSplitter(Qt::Horizontal, body);
    splitter_->setObjectName("Splitter1");
    splitter_->setHandleWidth(3);
    splitter_->setChildrenCollapsible(false);

    TDownloadSystem& system = services_.System();
    // Made before the model, whose icon lookup calls into it.
    icons_ = std::make_unique<TFileIcons>();
    listModel_ = std::make_unique<TDownloadListModel>(system, services_.Categories());
    for (int column = 0; column < ListColumnCount; ++column)
        listModel_->ColumnTitles[size_t(column)] = services_.Translate(ListColumnTitles[size_t(column)]);
    listModel_->GetSystemIconIndex = [this](const std::string& fileName) { return icons_->IndexOf(fileName); };
    list_ = new TDownloadListView(*listModel_, system, *icons_, splitter_);
    ApplyListSettings();
    // The system's row updates now reach the model; cleared again in the destructor.
    system.RowUpdater = [this](TLocalDownloadInfo* record) { return listModel_->UpdateRow(record); };
    // Made before the pane and the menus, which use it.
    commands_ = new TListCommands(services_, boxes_, *list_, *listModel_, this);
    pane_ = new TCategoriesPane(services_, boxes_, *list_, *listModel_, splitter_);

    splitter_->addWidget(&pane_->View());
    splitter_->addWidget(list_);
    // Index 1 is the list: it takes any extra width while the pane keeps its own.
    splitter_->setStretchFactor(1, 1);
    column->addWidget(splitter_, 1);
    setCentralWidget(body);
}

QAction* TForm_Main::AddCommand(QMenu& menu, const char* name, const char* caption, const QKeySequence& shortcut,
                                std::function<void()> run)
{
    QAction* action = menu.addAction(caption);
    action->setObjectName(name);
    action->setShortcut(shortcut);
    // run is moved into the slot; an empty shortcut sets none.
    connect(action, &QAction::triggered, this, [run = std::move(run)] { run(); });
    return action;
}

void TForm_Main::BuildMenus()
{
    // Captions stay English here; TranslateMenus translates them once.
    QMenuBar* bar = menuBar();
    bar->setObjectName("MainMenu");
    QMenu* file = bar->addMenu("&File");
    file->setObjectName("File1");
    AddCommand(*file, "Options1", "&Options...", {}, [this] { ShowOptions(); });
    file->addSeparator();
    AddCommand(*file, "ViewServerStatistics1", "&View Server Statistics", QKeySequence("Ctrl+Alt+S"), [this] {
        Contain("procedure TForm_Main.ViewServerStatistics1Click", [] { ServerStats().ShowStatistics(); });
    });
    AddCommand(*file, "DeleteStatistics1", "&Clear Statistics", {}, [this] { ClearStatistics(); });
    file->addSeparator();
    AddCommand(*file, "Exit1", "E&xit", {}, [this] { ExitProgram(); });

    QMenu* categories = bar->addMenu("&Categories");
    categories->setObjectName("Categories1");
    // The pane's own actions, so the menu and the pane share handlers and enabled state.
    for (QAction* action : pane_->MenuActions())
        categories->addAction(action);

    BuildDownloadsMenu(*bar->addMenu("&Downloads"));

    QMenu* view = bar->addMenu("&View");
    view->setObjectName("View1");
    // triggered passes the new checked state, which is stored and then applied.
    buttonsEntry_ = view->addAction("&Buttons", this, [this](bool shown) {
        WriteBool(section::Options, key::ButtonsVisible, shown);
        ShowButtons(shown);
    });
    buttonsEntry_->setObjectName("Buttons1");
    buttonsEntry_->setCheckable(true);
    categoriesEntry_ = view->addAction("&Categories", this, [this](bool shown) {
        WriteBool(section::Options, key::ShowCategories, shown);
        ShowCategoriesPane(shown);
    });
    categoriesEntry_->setObjectName("Categories2");
    categoriesEntry_->setCheckable(true);
    QMenu* columns = view->addMenu("&Columns");
    columns->setObjectName("Columns1");
    // Built from the header each time it opens, so it follows the header's own menu.
    connect(columns, &QMenu::aboutToShow, this, [this, columns] { FillColumnsMenu(*columns, *list_->header()); });

    QMenu* help = bar->addMenu("&Help");
    help->setObjectName("Help1");
    AddCommand(*help, "Help2", "&Help...", QKeySequence::HelpContents, [] { Callbrowser(HelpFile()); });
    help->addSeparator();
    AddCommand(*help, "About1", "&About...", {}, [this] { ShowAbout(); });
}

void TForm_Main::BuildDownloadsMenu(QMenu& downloads)
{
    downloads.setObjectName("Downloads1");
    // c refers to commands_, a child of this window, so the captured reference lasts as long as
    // the actions.
    TListCommands& c = *commands_;
    AddCommand(downloads, "AddURL1", "&Add URL...", QKeySequence("Ctrl+Alt+A"), [this] { AddUrl(); });
    downloads.addSeparator();
    rowActions_.Pause =
        AddCommand(downloads, "Pause1", "&Pause", QKeySequence("Ctrl+P"), [&c] { c.PauseSelected(false); });
    rowActions_.Resume =
        AddCommand(downloads, "Resume1", "&Resume", QKeySequence("Ctrl+R"), [&c] { c.ResumeSelected(); });
    rowActions_.Schedule =
        AddCommand(downloads, "Schedule1", "&Schedule", QKeySequence("Ctrl+S"), [&c] { c.PauseSelected(true); });
    // Delete is not kept in rowActions_ and so is never disabled.
    QAction* remove = AddCommand(downloads, "Delete1", "&Delete", QKeySequence("Ctrl+D"), [&c] { c.DeleteSelected(); });
    rowActions_.ReDownload =
        AddCommand(downloads, "ReDownload2", "Re-Download", QKeySequence("Ctrl+O"), [&c] { c.ReDownloadSelected(); });
    downloads.addSeparator();
    AddCommand(downloads, "DeleteAll1", "D&elete All", QKeySequence("Ctrl+Alt+D"), [&c] { c.DeleteAll(); });
    AddCommand(downloads, "PauseAll1", "P&ause All", QKeySequence("Ctrl+Alt+P"), [&c] { c.PauseAll(); });
    AddCommand(downloads, "ResumeAll1", "Res&ume All", QKeySequence("Ctrl+Alt+R"), [&c] { c.ResumeAll(); });
    AddCommand(downloads, "ClearAllDoneandErrenous1", "&Clear All Done and Erroneous", QKeySequence("Ctrl+Alt+C"),
               [&c] { c.ClearDoneAndErroneous(); });
    downloads.addSeparator();
    // The extract entries act on the focused record and do nothing without one.
    rowActions_.Extract = AddCommand(downloads, "Extract2", "&Extract...", {}, [this, &c] {
        if (const TLocalDownloadInfo* record = listModel_->FocusedRecord())
            c.Extract(*record);
    });
    rowActions_.ExtractAndInstall =
        AddCommand(downloads, "ExtractandInstall2", "Extract and &Install...", {}, [this, &c] {
            if (const TLocalDownloadInfo* record = listModel_->FocusedRecord())
                c.ExtractAndInstall(*record);
        });
    rowActions_.ViewAsText =
        AddCommand(downloads, "ViewAsText1", "&View As Text...", QKeySequence(Qt::Key_F3), [&c] { c.ViewAsText(); });
    rowActions_.Properties = AddCommand(downloads, "Properties2", "Pr&operties...", {}, [this] { ShowProperties(); });

    // The list's pop-up menu offers the entries that act on its rows.
    downloadsPopup_ = new QMenu(this);
    downloadsPopup_->setObjectName("PopupMenu_Downloads");
    // The pop-up holds the same QAction objects, so enabling and translating the menu's entries
    // covers both.
    downloadsPopup_->addActions({rowActions_.Pause, rowActions_.Resume, rowActions_.Schedule, remove,
                                 rowActions_.ReDownload, rowActions_.Extract, rowActions_.ExtractAndInstall,
                                 rowActions_.ViewAsText, rowActions_.Properties});
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The request position is in viewport coordinates, hence the mapping from the viewport.
    connect(list_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { downloadsPopup_->exec(list_->viewport()->mapToGlobal(at)); });
    // Set after every entry exists; the call below sets the starting state.
    c.OnCommandsChanged = [this] { EnableRowCommands(); };
    EnableRowCommands();
}

void TForm_Main::EnableRowCommands()
{
    const TRowCommands& enabled = commands_->Commands();
    rowActions_.Pause->setEnabled(enabled.Pause);
    rowActions_.Resume->setEnabled(enabled.Resume);
    rowActions_.Schedule->setEnabled(enabled.Schedule);
    rowActions_.ReDownload->setEnabled(enabled.ReDownload);
    rowActions_.Extract->setEnabled(enabled.Extract);
    rowActions_.ExtractAndInstall->setEnabled(enabled.ExtractAndInstall);
    rowActions_.ViewAsText->setEnabled(enabled.ViewAsText);
    // Properties needs only a focused record, not a TRowCommands flag.
    rowActions_.Properties->setEnabled(listModel_->FocusedRecord() != nullptr);
}

void TForm_Main::ShowProperties()
{
    Contain("procedure TForm_Main.Properties1Click(Sender: TObject)", [&] {
        if (TLocalDownloadInfo* record = listModel_->FocusedRecord())
            ShowPropertiesOf(*record);
    });
}

void TForm_Main::ShowPropertiesOf(TLocalDownloadInfo& record)
{
    // Created once and reused for later records.
    if (!properties_)
        properties_ = new TForm_Properties(services_, boxes_, this);
    properties_->ShowProperties(record);
}

void TForm_Main::ShowAbout()
{
    // Created once; exec shows it modal.
    if (!about_)
        about_ = new TForm_AboutBox(services_, this);
    about_->exec();
}

void TForm_Main::AddUrl()
{
    Contain("procedure TForm_Main.AddURL1Click(Sender: TObject)", [&] {
        if (!addUrlDialog_)
            addUrlDialog_ = new TForm_AddURL(services_, this);
        // The dialog is reused; an empty address is ignored and the result of AddAddress is
        // dropped.
        if (addUrlDialog_->exec() == QDialog::Accepted && !addUrlDialog_->Address().empty())
            commands_->AddAddress(addUrlDialog_->Address());
    });
}

void TForm_Main::ClearStatistics()
{
    Contain("procedure TForm_Main.DeleteStatistics1Click(Sender: TObject)", [&] {
        if (boxes_.AskYesNo(Tr("Statistics are useful for determining which mirror sites to download from. Are you "
                               "sure that you want to clear statistics?")))
            ServerStats().Clear();
    });
}

void TForm_Main::ShowButtons(bool shown)
{
    toolbar_->setVisible(shown);
    buttonsEntry_->setChecked(shown);
}

void TForm_Main::ShowCategoriesPane(bool shown)
{
    pane_->ShowPane(shown);
    categoriesEntry_->setChecked(shown);
}

void TForm_Main::ApplyListSettings()
{
    list_->SetGridLines(ReadSetting(setting::GridLines));
    list_->SetProgressBars(ReadSetting(setting::DrawProgressBars));
    list_->ReloadColors();
}

void TForm_Main::BuildStatusBar()
{
    auto* bar = new QStatusBar(this);
    bar->setObjectName("StatusBar");
    bar->setSizeGripEnabled(true);
    // One alignment per panel index, so PanelCount must be six.
    const Qt::Alignment alignments[PanelCount] = {Qt::AlignLeft,  Qt::AlignCenter, Qt::AlignCenter,
                                                  Qt::AlignRight, Qt::AlignRight,  Qt::AlignLeft};
    for (int panel = 0; panel < PanelCount; ++panel) {
        auto* label = new QLabel(bar);
        label->setObjectName(QString("StatusBar_Panel%1").arg(panel));
        label->setAlignment(alignments[panel] | Qt::AlignVCenter);
        label->installEventFilter(this);
        // The hint panel stretches on the left; the others stay at the right.
        if (panel == PanelHint)
            bar->addWidget(label, 1);
        else
            bar->addPermanentWidget(label);
        panels_[size_t(panel)] = label;
    }
    // Panels as wide as their longest text, so the bar does not jump.
    const QFontMetrics metrics = panels_[PanelHint]->fontMetrics();
    auto fit = [&](int panel, std::initializer_list<QString> texts) {
        int width = 0;
        for (const QString& text : texts)
            width = std::max(width, metrics.horizontalAdvance(text));
        // Example: texts 90 and 96 pixels wide give a minimum of 112.
        panels_[size_t(panel)]->setMinimumWidth(width + 16);
    };
    fit(PanelHangUp, {Tr("Hang Up Disabled"), Tr("Hang Up Enabled")});
    fit(PanelScheduler, {Tr("Scheduler Disabled"), Tr("Scheduler Enabled")});
    // Sized for the widest rate text expected.
    fit(PanelRate, {"9999,9 " + Tr("kB/s")});
    fit(PanelTimeLeft, {"00:00:00"});
    panels_[PanelEmpty]->setFixedWidth(kEmptyPanelWidth);
    setStatusBar(bar);
}

void TForm_Main::BuildTray()
{
    // Without a tray nothing hides into it: minimising stays an ordinary minimised window.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    // Created only here; otherwise trayIcon_ and trayMenu_ stay null, which HideToTray,
    // changeEvent, closeEvent and TranslateMenus check for.
    trayIcon_ = new QSystemTrayIcon(ProgramIcon(), this);
    trayIcon_->setObjectName("TrayIcon");
    trayIcon_->setToolTip(ApplicationTitle());
    trayMenu_ = new QMenu(this);
    trayMenu_->setObjectName("PopupMenu_TrayIcon");
    QAction* mainWindow = trayMenu_->addAction("Main Window", this, [this] { TrayIconClick(); });
    mainWindow->setObjectName("MenuItem_Tray_MainWindow");
    AddTrayOptionsEntries(*trayMenu_);
    trayMenu_->addSeparator();
    QAction* exit = trayMenu_->addAction("Exit", this, [this] { ExitProgram(); });
    exit->setObjectName("MenuItem_Tray_Exit");
    browserSwitch_ = new TBrowserIntegrationSwitch(*trayIcon_, *trayMenu_, this);
    browserSwitch_->ShowState();
    trayIcon_->setContextMenu(trayMenu_);
    connect(trayIcon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Trigger is a single click; other activations leave the window alone, and the context
        // menu opens through setContextMenu.
        if (reason == QSystemTrayIcon::Trigger)
            TrayIconClick();
    });
    trayIcon_->show();
}

// --- Layout kept across runs ------------------------------------------------------------

void TForm_Main::RestoreLayout()
{
    const TListLayout layout = ReadListLayout();
    // Applied before sorting, so the sort follows the restored indicator's column and order.
    ApplyLayoutToHeader(layout, *list_->header());
    listModel_->sort(list_->header()->sortIndicatorSection(), list_->header()->sortIndicatorOrder());
    // The stored category is selected before SetReady and the first fill of the list.
    pane_->SelectAbsolute(ReadSetting(setting::ChoosenCategory));
    pane_->SetReady();
    pane_->PopulateVDT(true);
    // Recomputed once rows exist, so the row commands match the focused row.
    commands_->UpdateCommands();
    // Only columns still at their default width grow to their contents.
    list_->GrowColumnsToContents(ColumnsAtDefaultWidth(layout));
    int treeWidth = ReadSetting(setting::CategoriesPanelWidth);
    // The default width was made for a smaller font: until the user sets one,
    // the pane is as wide as its names need.
    if (treeWidth == setting::CategoriesPanelWidth.Default) {
        QTreeView& tree = pane_->View();
        tree.resizeColumnToContents(0);
        // Example: a name column 140 wide in a tree with a 1-pixel frame needs 146; the default
        // stays when it is wider.
        treeWidth = std::max(treeWidth, tree.columnWidth(0) + 2 * tree.frameWidth() + 4);
    }
    FitWidthToColumns(treeWidth);
    // The list gets the rest, at least 1, so both parts of the splitter remain.
    splitter_->setSizes({treeWidth, std::max(1, width() - treeWidth)});
}

// A stored Width of zero or more means the user's size stands and nothing changes.
void TForm_Main::FitWidthToColumns(int treeWidth)
{
    // A window whose size was never stored opens wide enough for the list's
    // visible columns, within the screen.
    if (ReadInteger(std::string(kFormName) + " Position", "Width", -1) >= 0)
        return;
    const QScreen* screen = this->screen();
    // Up to 90% of the screen's available width.
    const int available = screen ? screen->availableGeometry().width() * 9 / 10 : width();
    const int wanted = treeWidth + list_->header()->length() + 2 * list_->frameWidth() +
                       list_->verticalScrollBar()->sizeHint().width() + 16;
    // Never shrinks; grows to what the columns need, but not past 90% of the screen unless already
    // wider. Example: width 623, wanted 1100, screen 1024 wide gives 921.
    resize(std::min(std::max(width(), wanted), std::max(width(), available)), height());
}

void TForm_Main::SaveLayout()
{
    WriteListLayout(LayoutOfHeader(*list_->header()));
    WriteInteger(section::Options, key::ChoosenCategory, pane_->SelectedAbsolute());
    // isHidden, not isVisible, so a pane counts as shown even while the window itself is hidden.
    WriteBool(section::Options, key::ShowCategories, !pane_->View().isHidden());
    // value(0) gives 0 if the splitter has no sizes.
    WriteInteger(section::Options, key::CategoriesPanelWidth, splitter_->sizes().value(0));
    WriteBool(section::Options, key::DownloadBasket, ReadSetting(setting::DownloadBasket));
}

// --- Toolbar -----------------------------------------------------------------------------

void TForm_Main::DrawButtons()
{
    const bool large = ReadSetting(setting::LargeButtons);
    // The up arrow, which leads to small buttons, shows while they are large; the down arrow
    // otherwise.
    upButton_->setVisible(large);
    downButton_->setVisible(!large);
    for (QToolButton* button : largeButtons_)
        button->setVisible(large);
    for (QToolButton* button : smallButtons_)
        button->setVisible(!large);
    // 60 high for large buttons, 19 for small.
    toolbar_->setFixedHeight(large ? kLargeButtonHeight : kSmallButtonHeight + 2);
}

void TForm_Main::SetLargeButtons(bool large)
{
    // Written first because DrawButtons reads the setting back.
    WriteBool(section::Options, key::LargeButtons, large);
    DrawButtons();
}

// Menus are built with their English captions and translated here, once:
// a translated caption looked up again could match another entry's line.
void TForm_Main::TranslateMenus()
{
    // Each entry keeps its English caption, so a later change of language translates it afresh.
    auto translate = [this](QAction* action) {
        if (action->isSeparator())
            return;
        // Stored on the first translation, so later calls translate from the English text.
        if (!action->property("english").isValid())
            action->setProperty("english", action->text());
        action->setText(Q(services_.Translate(action->property("english").toString().toStdString())));
    };
    // The main menu's entries and their direct children, and the pop-up menus' entries.
    for (QAction* top : menuBar()->actions()) {
        translate(top);
        // Two levels only: the Columns submenu's entries are filled when it opens and are not
        // translated here.
        if (top->menu())
            for (QAction* child : top->menu()->actions())
                translate(child);
    }
    // downloadsPopup_ needs no pass: its actions are the Downloads menu's.
    for (QMenu* popup : {trayMenu_, &pane_->PopupMenu()})
        if (popup)
            for (QAction* action : popup->actions())
                translate(action);
}

// Example: a caption whose size hint is 70 pixels makes its button 70 wide; narrower ones stay at
// 56.
void TForm_Main::TranslateButtons()
{
    // A large button is as wide as its caption needs (translations are often longer).
    for (QToolButton* button : largeButtons_)
        button->setFixedWidth(std::max(kLargeButtonMinWidth, button->sizeHint().width()));
}

void TForm_Main::SetIdleText(const QString& text)
{
    // Kept so Leave and UpdateStatusBar can restore it after a hint.
    idleText_ = text;
    UpdateStatusBar();
}

void TForm_Main::ShowHint(const QString& hint)
{
    panels_[PanelHint]->setText(hint);
}

// --- Status bar --------------------------------------------------------------------------

void TForm_Main::UpdateStatusBar()
{
    Contain("procedure TForm_Main.UpdateStatusBar", [&] {
        // Any hint currently shown gives way to the idle text.
        ShowHint(idleText_);
        // The hang-up text depends on both the disconnect and the dial-up settings.
        panels_[PanelHangUp]->setText(Q(services_.Translate(
            HangUpText(ReadSetting(setting::DisconnectAfterDownload), ReadSetting(setting::ConnectUsingDialUp)))));
        panels_[PanelScheduler]->setText(Q(services_.Translate(SchedulerText(ReadSetting(setting::UseSchedule)))));
    });
}

void TForm_Main::UpdateStatusBarFast()
{
    Contain("procedure TForm_Main.UpdateStatusBarFast", [&] {
        const TDownloadSystem& system = services_.System();
        std::vector<TDownloadSnapshot> jobs;
        // One snapshot per downloading record; with none the totals come from an empty list.
        for (const TLocalDownloadInfo* record : system.DownloadingRecords())
            jobs.push_back(system.Snapshot(*record));
        panels_[PanelRate]->setText(Q(TotalRateText(jobs)));
        panels_[PanelTimeLeft]->setText(Q(TotalTimeLeftText(jobs)));
    });
}

void TForm_Main::StatusPanelClicked(int panel)
{
    Contain("procedure TForm_Main.StatusBarClick(Sender: TObject)", [&] {
        if (panel == PanelHangUp) {
            // A toggle: the setting flips, and the panel texts are redrawn below.
            WriteBool(section::Options, key::DisconnectAfterDownload, !ReadSetting(setting::DisconnectAfterDownload));
        } else if (panel == PanelScheduler) {
            WriteBool(section::Options, key::UseSchedule, !ReadSetting(setting::UseSchedule));
            // The scheduler reloads so the flipped flag takes effect at once.
            services_.Scheduler().LoadFromSettings();
        }
        UpdateStatusBar();
    });
}

bool TForm_Main::eventFilter(QObject* watched, QEvent* event)
{
    // Any watched object with a "hint" property shows it on Enter and restores the idle text on
    // Leave; a release on a panel from PanelHangUp to PanelScheduler counts as a click. The event
    // always passes on.
    if (event->type() == QEvent::Enter && watched->property("hint").isValid())
        ShowHint(watched->property("hint").toString());
    else if (event->type() == QEvent::Leave && watched->property("hint").isValid())
        ShowHint(idleText_);
    else if (event->type() == QEvent::MouseButtonRelease)
        for (int panel = PanelHangUp; panel <= PanelScheduler; ++panel)
            if (watched == panels_[size_t(panel)])
                StatusPanelClicked(panel);
    return QMainWindow::eventFilter(watched, event);
}

void TForm_Main::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // Resize events can come before BuildStatusBar fills panels_, hence the check.
    if (panels_[PanelHint])
        UpdateStatusBar();
}

// --- Timers --------------------------------------------------------------------------------

void TForm_Main::TakeCommandLineAddress()
{
    Contain("procedure TForm_Main.Timer1Timer(Sender: TObject)", [&] {
        // capture_ checks the other instances with the first argument.
        if (!arguments_.isEmpty())
            capture_->CheckInstances(arguments_.first().toStdString());
    });
}

void TForm_Main::DestroyUnusedObjects()
{
    Contain("procedure TForm_Main.Timer_DestroyUnusedObjectsTimer(Sender: TObject)", [&] {
        services_.System().CheckForTimeOuts();
        services_.System().FreeReleasedForms();
    });
}

// --- Showing, the tray and the shut-down ---------------------------------------------------

void TForm_Main::ShowAtStart()
{
    // Moved onto the primary screen before showing; the maximized state comes from LoadPosition.
    MakeSureFormIsOnScreen(*this);
    if (ReadSetting(setting::StartMinimized))
        HideToTray();
    else if (windowState() & Qt::WindowMaximized)
        showMaximized();
    else
        show();
}

void TForm_Main::HideToTray()
{
    // Without a tray the window minimises instead of vanishing.
    if (trayIcon_ && QSystemTrayIcon::isSystemTrayAvailable())
        hide();
    else
        showMinimized();
}

void TForm_Main::TrayIconClick()
{
    if (isHidden() || isMinimized()) {
        // Re-reads the stored place, with the present geometry as fallback, before the window
        // comes back.
        LoadPosition(*this, geometry());
        showNormal();
        raise();
        activateWindow();
    } else {
        HideToTray();
    }
}

void TForm_Main::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // Once shut-down has begun no state change is saved, keeping what DoBeforeTerminate wrote.
    if (event->type() != QEvent::WindowStateChange || terminated_)
        return;
    // The hide is queued on the event loop, so it runs after this state change has been handled.
    SavePosition(*this);
    // Minimising hides into the tray where there is one.
    if (isMinimized() && trayIcon_ && QSystemTrayIcon::isSystemTrayAvailable())
        QTimer::singleShot(0, this, [this] { hide(); });
}

void TForm_Main::closeEvent(QCloseEvent* event)
{
    // Set by TerminateNow, so closes during the quit pass without asking.
    if (quitting_) {
        event->accept();
        return;
    }
    // With MinimizeToTray on and a tray present, closing only hides the window.
    if (ReadSetting(setting::MinimizeToTray) && trayIcon_ && QSystemTrayIcon::isSystemTrayAvailable()) {
        event->ignore();
        HideToTray();
        return;
    }
    if (ExitProgram())
        event->accept();
    else
        event->ignore();
}

bool TForm_Main::ExitProgram()
{
    // Asks only while some downloader exists; a No keeps the program running.
    if (!services_.System().Downloaders().empty() && !boxes_.AskYesNo(Tr("Download(s) in progress. Exit anyway?")))
        return false;
    TerminateNow();
    return true;
}

void TForm_Main::TerminateNow()
{
    // Settings are written before the event loop is told to end.
    DoBeforeTerminate();
    quitting_ = true;
    QCoreApplication::exit(0);
}

void TForm_Main::DoBeforeTerminate()
{
    // Runs once; later calls return here.
    if (terminated_)
        return;
    Contain("procedure TForm_Main.DoBeforeTerminate", [&] {
        // The settings of the whole shut-down go to disk in one save.
        SettingsWriteBatch batch;
        SaveLayout();
        SavePosition(*this);
        // Set before the timers stop, so state changes caused by the rest of the shut-down save
        // nothing more.
        terminated_ = true;
        statusBarTimer_.stop();
        commandLineTimer_.stop();
        services_.StopDownloads();
        // Saves that were allowed to wait are written before the program ends.
        PendingRecordSaves().FlushAll();
        ServerStats().Flush();
        delete trayProgress_;
        trayProgress_ = nullptr;
        if (trayIcon_)
            trayIcon_->hide();
    });
    // Set again after the block, so a second call returns at once even if the block ended before
    // its own assignment.
    terminated_ = true;
}

}  // namespace kalvo
