/*
 * Builds the Options dialog: a splitter with a list of eleven page names on the left and, on the
 * right, a headline over a stack of pages that the list switches between. Every control gets an
 * object name when it is built, and all later work finds it by that name, either through Child or
 * through the kFields table that ties each plain control to the setting it shows. LoadAll must run
 * before the dialog is shown: it fills every control from the settings and then re-applies the
 * enable and visibility links. showEvent sizes and centres the dialog once. OK checks numbers,
 * settles a changed partial-downloads folder, writes all settings in one batch, moves partial
 * files if asked and updates the autostart entry; every close saves the dialog's geometry.
 */
#include "ui/Configuration.h"

#include "core/Constants.h"
#include "core/ReportError.h"
#include "integration/Translator.h"
#include "manager/DownloadSystem.h"
#include "manager/PartialFolderMove.h"
#include "platform/Autostart.h"
#include "platform/Locations.h"
#include "platform/Registry.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "platform/Shell.h"
#include "ui/ConfigurationFields.h"
#include "ui/ConfigurationParts.h"
#include "ui/ConfigurationRules.h"
#include "ui/MessageBoxes.h"
#include "ui/ProgramServices.h"
#include "ui/ProgramTitle.h"
#include "ui/QtText.h"
#include "widgets/ColorBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTreeWidget>

namespace kalvo {

namespace {

// The page names, in list order.
const char* const kPageNames[TForm_Configuration::PageCount] = {
    "Integration", "Folders",        "Download List", "Connection", "Dialogs", "Scheduler",
    "Anti-Virus",  "Proxy/Firewall", "Performance",   "General",    "Language"};

// Settings shown with another default than their readers pass.
constexpr TStringSetting kShownExtensions{key::Extensions, kDefaultExtensions};
constexpr TStringSetting kShownModemEntry{key::ModemConnectionEntry, ""};
constexpr TStringSetting kShownDividers[] = {{key::DateDivider1, "-"}, {key::DateDivider2, "-"}};

// Every control that shows one setting as it is stored.
const TField kFields[] = {
    // Integration
    {"CheckBox_LaunchOnStartup", &setting::LaunchOnStartup},
    {"CheckBox_MonitorCliboard", &setting::MonitorClipboard},
    {"Memo_Extensions", &kShownExtensions},
    {"CheckBox_EnableBrowserIntegration", &setting::EnableBrowserIntegration},
    {"CheckBox_IntegrateWithInternetExplorer", &setting::IntegrateWithInternetExplorer},
    {"CheckBox_IntegrateWithNetscape", &setting::IntegrateWithNetscape},
    {"CheckBox_IntegrateWithOpera", &setting::IntegrateWithOpera},
    // Folders
    {"CheckBox_DateFolders", &setting::DateFolders},
    {"ComboBox_Date1", &setting::Date1},
    {"ComboBox_Date2", &setting::Date2},
    {"ComboBox_Date3", &setting::Date3},
    {"ComboBox_DateDivider1", &kShownDividers[0]},
    {"ComboBox_DateDivider2", &kShownDividers[1]},
    {"Edit_DefaultDownloadDirectory", &setting::DefaultDownloadDirectory},
    // Download list
    {"CheckBox_DrawProgressBars", &setting::DrawProgressBars},
    {"CheckBox_GridLines", &setting::GridLines},
    {"CheckBox_RemoveSuccessfulDownloadFromList", &setting::RemoveSuccessfulDownloadFromList},
    {"CheckBox_RemoveUnexistingFilesFromList", &setting::RemoveUnexistingFilesFromList},
    {"ComboBox_Theme", &setting::ColorTheme},
    // Connection
    {"RadioButton_AlwaysConnect", &setting::AlwaysConnect},
    {"RadioButton_ConnectUsingDialUp", &setting::ConnectUsingDialUp},
    {"CheckBox_AlwaysDownloadWhenConnected", &setting::AlwaysDownloadWhenConnected},
    {"CheckBox_DisconnectAfterDownload", &setting::DisconnectAfterDownload},
    {"ComboBox_ConnectionType", &setting::ConnectionType, 1, -1},
    {"Edit_bps", &setting::ConnectionSpeed},
    // Dialogs
    {"CheckBox_ShowSaveDialog", &setting::ShowSaveDialog},
    {"CheckBox_ShowDownloadWindow", &setting::ShowDownloadWindow},
    {"CheckBox_ShowCompletedDialog", &setting::ShowCompletedDialog},
    {"CheckBox_ShowSystemTrayIcons", &setting::ShowSystemTrayIcons},
    // Scheduler
    {"CheckBox_EnableScheduleStart", &setting::UseSchedule},
    {"CheckBox_Weekly_Sun", &setting::ScheduledWeekly[0]},
    {"CheckBox_Weekly_Mon", &setting::ScheduledWeekly[1]},
    {"CheckBox_Weekly_Tue", &setting::ScheduledWeekly[2]},
    {"CheckBox_Weekly_Wed", &setting::ScheduledWeekly[3]},
    {"CheckBox_Weekly_Thu", &setting::ScheduledWeekly[4]},
    {"CheckBox_Weekly_Fri", &setting::ScheduledWeekly[5]},
    {"CheckBox_Weekly_Sat", &setting::ScheduledWeekly[6]},
    {"RadioButton_Recurrence_NoEnd", &setting::ScheduledRecurrence_NoEnd},
    {"RadioButton_Recurrence_EndBy", &setting::ScheduledRecurrence_EndBy},
    // Anti-virus
    {"CheckBox_VirusChecking", &setting::VirusChecking},
    {"Edit_AntivirusExecutablePath", &setting::AntivirusExecutablePath},
    {"Edit_AntivirusExecutableParameters", &setting::AntivirusExecutableParameters},
    // Proxy
    {"CheckBox_UseHTTPProxy", &setting::UseHTTPProxy},
    {"Edit_HTTPProxyAddress", &setting::HTTPProxyAddress},
    {"Edit_HTTPProxyPort", &setting::HTTPProxyPort},
    {"Edit_HTTPProxyUser", &setting::HTTPProxyUser},
    {"Edit_HTTPProxyPass", &setting::HTTPProxyPass},
    {"CheckBox_UseFTPProxy", &setting::UseFTPProxy},
    {"Edit_FTPProxyAddress", &setting::FTPProxyAddress},
    {"Edit_FTPProxyPort", &setting::FTPProxyPort},
    {"CheckBox_PassiveMode", &setting::PassiveMode},
    // Performance
    {"CheckBox_TryLocalMirrorlist", &setting::TryLocalMirrorlist},
    {"labelededitMaxDownloads", &setting::MaxSimultaneousDownloads},
    {"labelededitSplitParts", &setting::SplitParts},
    {"labelededitSmallestSplitSize", &setting::SmallestSplitSize},
    {"LabeledEdit_TimeOut", &setting::TimeOutTime, 1000},
    {"LabeledEdit_RetryDelay", &setting::RetryDelay},
    {"LabeledEdit_RetryTimes", &setting::RetryTimes},
    // General
    {"CheckBox_AutoCloseAfterDownloads", &setting::AutoCloseAfterDownloads},
    {"CheckBox_MinimizeOrClose", &setting::MinimizeToTray},
    {"CheckBox_ShowDisabledIcon", &setting::ShowDisabledIcon},
    {"CheckBox_StartMinimized", &setting::StartMinimized},
    {"CheckBox_CheckForUpdates", &setting::CheckForUpdates},
};

template <class W>
W* Named(W* widget, const char* name)
{
    // Naming in the same expression that creates the widget keeps every control findable by Child
    // and by the kFields table, which both match on these names.
    widget->setObjectName(name);
    return widget;
}

QVBoxLayout* Column(QWidget* page)
{
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(8, 8, 8, 8);
    return column;
}

// A line edit with a button beside it.
QWidget* WithButton(QWidget* parent, QLineEdit* edit, QPushButton* button)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(edit, 1);
    // The edit takes all spare width. The button is not an auto-default, so focusing it does not
    // take Enter away from the dialog's default OK button.
    button->setAutoDefault(false);
    layout->addWidget(button);
    return row;
}

// Read-only and grey while `box` is unchecked.
void GreyUnless(QCheckBox* box, const std::vector<QLineEdit*>& fields)
{
    // The lambda captures its own copy of the field list, and the connection uses the box as
    // context, so it ends when the box is destroyed. Calling apply once sets the starting state;
    // ApplyDependencies re-emits toggled after loading, so the fields then match the loaded value.
    auto apply = [box, fields] {
        for (QLineEdit* field : fields) {
            field->setReadOnly(!box->isChecked());
            field->setEnabled(box->isChecked());
        }
    };
    QObject::connect(box, &QCheckBox::toggled, box, apply);
    apply();
}

}  // namespace

// A check box for each (component name, caption), one under the other.
void TForm_Configuration::AddCheckBoxes(QVBoxLayout& column,
                                        std::initializer_list<std::pair<const char*, const char*>> boxes) const
{
    // Each box is parented to the widget that owns `column`, so the layout must already be
    // installed on its page, as Column does.
    for (const auto& [name, caption] : boxes)
        column.addWidget(Named(new QCheckBox(Tr(caption), column.parentWidget()), name));
}

TForm_Configuration::TForm_Configuration(TProgramServices& services, TMessageBoxes& boxes,
                                         std::vector<std::string> dialUpEntries, QWidget* parent)
    : QDialog(parent), services_(services), boxes_(boxes), dialUpEntries_(std::move(dialUpEntries))
{
    setObjectName("Form_Configuration");
    setWindowTitle(Tr("Options"));
    setMinimumSize(420, 300);

    // The splitter holds the page list and a right-hand widget. Neither side can be collapsed
    // away, and only the right side grows when the dialog widens, through the stretch factor set
    // below.
    splitter_ = Named(new QSplitter(Qt::Horizontal, this), "Splitter1");
    splitter_->setChildrenCollapsible(false);
    pageList_ = Named(new QTreeWidget(splitter_), "TreeView1");
    pageList_->setHeaderHidden(true);
    pageList_->setRootIsDecorated(false);
    pageList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* right = new QWidget(splitter_);
    auto* rightColumn = new QVBoxLayout(right);
    rightColumn->setContentsMargins(0, 0, 0, 0);
    auto* headPanel = Named(new QFrame(right), "Panel_HeadLine");
    headPanel->setFrameShape(QFrame::StyledPanel);
    headPanel->setBackgroundRole(QPalette::Highlight);
    headPanel->setAutoFillBackground(true);
    auto* headLayout = new QHBoxLayout(headPanel);
    headLayout->setContentsMargins(6, 3, 6, 3);
    headLine_ = Named(new QLabel(headPanel), "Label_HeadLine");
    headLine_->setForegroundRole(QPalette::HighlightedText);
    QFont bold = headLine_->font();
    bold.setBold(true);
    headLine_->setFont(bold);
    headLayout->addWidget(headLine_);
    rightColumn->addWidget(headPanel);
    pages_ = Named(new QStackedWidget(right), "PageControl_Configuration");
    rightColumn->addWidget(pages_, 1);
    splitter_->addWidget(pageList_);
    splitter_->addWidget(right);
    splitter_->setStretchFactor(1, 1);

    // Built in list order (a braced list is evaluated left to right).
    QWidget* const built[PageCount] = {BuildIntegrationPage(), BuildFoldersPage(), BuildDownloadListPage(),
                                       BuildConnectionPage(),  BuildDialogsPage(), BuildSchedulerPage(),
                                       BuildAntiVirusPage(),   BuildProxyPage(),   BuildPerformancePage(),
                                       BuildGeneralPage(),     BuildLanguagePage()};
    // Row n of the list and page n of the stack are added together, so a list index is also a
    // stack index. SelectPage and FieldsValid rely on this, and kPageNames must stay in the same
    // order as the build calls above.
    for (int page = 0; page < PageCount; ++page) {
        new QTreeWidgetItem(pageList_, {Tr(kPageNames[page])});
        pages_->addWidget(built[page]);
    }
    // Picking a row calls SelectPage with that row's index; the lambda ignores the item arguments
    // of the signal.
    connect(pageList_, &QTreeWidget::currentItemChanged, this,
            [this] { SelectPage(pageList_->indexOfTopLevelItem(pageList_->currentItem())); });

    auto* ok = Named(new QPushButton(Tr("OK"), this), "SpeedButton_OK");
    auto* cancel = Named(new QPushButton(Tr("Cancel"), this), "SpeedButton_Cancel");
    // OK is the default button, so Enter in a line edit goes to accept and its checks.
    ok->setDefault(true);
    cancel->setAutoDefault(false);
    connect(ok, &QPushButton::clicked, this, &TForm_Configuration::accept);
    connect(cancel, &QPushButton::clicked, this, &TForm_Configuration::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* column = new QVBoxLayout(this);
    column->addWidget(splitter_, 1);
    column->addLayout(buttons);

    // Runs after every page is built, because findChild only sees controls that already exist.
    // Only kFields entries that are line edits bound to an integer setting get GuardNumberField;
    // the extensions memo is a QPlainTextEdit, so it is skipped.
    for (const TField& field : kFields)
        if (auto* edit = findChild<QLineEdit*>(field.Control);
            edit && std::holds_alternative<const TIntSetting*>(field.Setting))
            GuardNumberField(*edit, boxes_, [this](const char* text) { return Tr(text); });
}

TForm_Configuration::~TForm_Configuration() = default;

QString TForm_Configuration::Tr(const char* text) const
{
    return Q(services_.Translate(text));
}

template <class W>
W* TForm_Configuration::Child(const char* name) const
{
    // findChild searches all descendants. A missing name throws logic_error naming the control, so
    // a misspelt name fails loudly instead of handing back null.
    W* found = findChild<W*>(name);
    if (!found)
        throw std::logic_error(std::string("no control ") + name);
    return found;
}

// --- Pages ------------------------------------------------------------------------

QWidget* TForm_Configuration::BuildIntegrationPage()
{
    auto* page = new QWidget(pages_);
    QVBoxLayout* column = Column(page);
    const QString product = Q(std::string(ProductName));
    column->addWidget(
        Named(new QCheckBox(Tr("Launch") + " " + product + " " + Tr("on startup"), page), "CheckBox_LaunchOnStartup"));
    column->addWidget(Named(new QCheckBox(Tr("Monitor URLs in clipboard"), page), "CheckBox_MonitorCliboard"));
    column->addWidget(new QLabel(Tr("Take over downloads of files with these extensions:"), page));
    auto* memo = Named(new QPlainTextEdit(page), "Memo_Extensions");
    memo->setTabChangesFocus(true);
    column->addWidget(memo, 1);
    auto* defaults = Named(new QPushButton(Tr("Set To Default"), page), "Button_DefaultExtensions");
    defaults->setAutoDefault(false);
    // Set To Default only refills the memo; nothing is stored until OK.
    connect(defaults, &QPushButton::clicked, memo, [memo] { memo->setPlainText(kDefaultExtensions); });
    column->addWidget(defaults, 0, Qt::AlignRight);
    auto* browsers = Named(new QCheckBox(Tr("Enable browser integration"), page), "CheckBox_EnableBrowserIntegration");
    column->addWidget(browsers);
    const std::pair<const char*, const char*> each[] = {
        {"CheckBox_IntegrateWithInternetExplorer", "Integrate with Chromium-family browsers"},
        {"CheckBox_IntegrateWithNetscape", "Integrate with Firefox"},
        {"CheckBox_IntegrateWithOpera", "Integrate with Opera"}};
    // Each browser box is indented, and its enabled state follows the master box, but only when
    // that box toggles. ApplyDependencies sets the first state after loading.
    for (const auto& [name, caption] : each) {
        auto* box = Named(new QCheckBox(Tr(caption), page), name);
        box->setContentsMargins(20, 0, 0, 0);
        connect(browsers, &QCheckBox::toggled, box, &QWidget::setEnabled);
        column->addWidget(box);
    }
    return page;
}

QWidget* TForm_Configuration::BuildFoldersPage()
{
    auto* page = new QWidget(pages_);
    QVBoxLayout* column = Column(page);
    column->addWidget(Named(new QCheckBox(Tr("Save new downloads into date folders"), page), "CheckBox_DateFolders"));
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel(Tr("Folder name:"), page));
    const char* dates[] = {"ComboBox_Date1", "ComboBox_DateDivider1", "ComboBox_Date2", "ComboBox_DateDivider2",
                           "ComboBox_Date3"};
    // The five combos alternate part, divider, part, divider, part. Every combo starts with an
    // empty item whose data is "none". Date parts show translated captions but keep the
    // untranslated "Year", "Month" or "Day" as item data.
    for (const char* name : dates) {
        auto* combo = Named(new QComboBox(page), name);
        combo->addItem("", "none");
        if (QString(name).contains("Divider")) {
            combo->addItem("-", "-");
            combo->addItem("_", "_");
        } else {
            for (const char* part : {"Year", "Month", "Day"})
                combo->addItem(Tr(part), part);
        }
        nameRow->addWidget(combo);
    }
    nameRow->addStretch(1);
    column->addLayout(nameRow);
    auto* form = new QFormLayout;
    auto addFolder = [&](const char* label, const char* edit, const char* button) {
        auto* field = Named(new QLineEdit(page), edit);
        auto* browse = Named(new QPushButton(Tr("Browse..."), page), button);
        connect(browse, &QPushButton::clicked, this, [this, field] { BrowseFolder(*field); });
        form->addRow(Tr(label), WithButton(page, field, browse));
    };
    addFolder("Default download folder:", "Edit_DefaultDownloadDirectory", "Button_BrowseDefaultDownloadDirectory");
    // The lambda captures the field pointer, so each Browse button fills its own edit. The
    // partial-downloads edit is not in kFields; LoadAll, PartialFolderDecided and StoreAll handle
    // it separately.
    addFolder("Partial downloads folder:", "Edit_PartialDownloadsDirectory", "Button_BrowseTemporaryDirectory");
    column->addLayout(form);
    column->addStretch(1);
    return page;
}

QWidget* TForm_Configuration::BuildDownloadListPage()
{
    auto* page = new QWidget(pages_);
    QVBoxLayout* column = Column(page);
    AddCheckBoxes(*column,
                  {{"CheckBox_DrawProgressBars", "Draw progress bars"},
                   {"CheckBox_GridLines", "Show grid lines"},
                   {"CheckBox_RemoveSuccessfulDownloadFromList", "Remove successful downloads from the list"},
                   {"CheckBox_RemoveUnexistingFilesFromList", "Remove downloads whose files are gone from the list"}});
    auto* group = new QGroupBox(Tr("Colours"), page);
    auto* form = new QFormLayout(group);
    auto* theme = Named(new QComboBox(group), "ComboBox_Theme");
    for (const char* name : {"Standard", "Kalvo", "Custom"})
        theme->addItem(Tr(name));
    auto* reset = Named(new QPushButton(Tr("Reset"), group), "Button_Reset");
    reset->setAutoDefault(false);
    auto* themeRow = new QHBoxLayout;
    themeRow->addWidget(theme, 1);
    themeRow->addWidget(reset);
    form->addRow(Tr("Theme:"), themeRow);
    const char* captions[] = {"Background:", "Downloading:", "Paused:", "Done:", "Error:", "Other:"};
    std::array<TColorBox*, 6> colorBoxes{};
    for (size_t i = 0; i < colorBoxes.size(); ++i) {
        // qPrintable points into a temporary string that lives until the end of this full
        // expression; setObjectName inside Named converts it to a QString before then. The names
        // take key::kColorSuffixes in caption order, so the six suffixes and six captions must
        // stay aligned.
        colorBoxes[i] = Named(new TColorBox(group), qPrintable(QString("ColorBox_") + key::kColorSuffixes[i]));
        form->addRow(Tr(captions[i]), colorBoxes[i]);
    }
    // TThemeColors receives the theme combo, the six colour boxes and the reset button. LoadAll
    // and StoreAll go through it for the colours, which are not in kFields.
    themes_ = std::make_unique<TThemeColors>(*theme, colorBoxes, *reset);
    column->addWidget(group);
    column->addStretch(1);
    return page;
}

QWidget* TForm_Configuration::BuildConnectionPage()
{
    auto* page = new QWidget(pages_);
    QVBoxLayout* column = Column(page);
    column->addWidget(
        Named(new QRadioButton(Tr("Always connected (LAN, cable, DSL)"), page), "RadioButton_AlwaysConnect"));
    auto* dialUp =
        Named(new QRadioButton(Tr("Connect using this connection:"), page), "RadioButton_ConnectUsingDialUp");
    column->addWidget(dialUp);
    auto* list = Named(new QListWidget(page), "ListBox_Connections");
    for (const std::string& entry : dialUpEntries_)
        list->addItem(Q(entry));
    column->addWidget(list, 1);
    auto* none = Named(new QLabel(Tr("NetworkManager is not available: there are no connections to choose."), page),
                       "Label_NoConnections");
    none->setWordWrap(true);
    // The hint is shown only when there are no connection entries to list.
    none->setVisible(dialUpEntries_.empty());
    column->addWidget(none);
    auto* resume = Named(new QCheckBox(Tr("Resume downloads when this connection comes up"), page),
                         "CheckBox_AlwaysDownloadWhenConnected");
    auto* hangUp =
        Named(new QCheckBox(Tr("Hang up when all downloads are done"), page), "CheckBox_DisconnectAfterDownload");
    column->addWidget(resume);
    column->addWidget(hangUp);
    // The list and both checks are enabled only while the dial-up choice is on. Choosing Always
    // connected toggles that button off, which greys all three.
    for (QWidget* dependent : std::initializer_list<QWidget*>{list, resume, hangUp})
        connect(dialUp, &QRadioButton::toggled, dependent, &QWidget::setEnabled);

    // The connection speed is kept but not shown.
    auto* speed = Named(new QGroupBox(Tr("Connection speed"), page), "GroupBox_ConnectionSpeed");
    auto* speedRow = new QHBoxLayout(speed);
    auto* type = Named(new QComboBox(speed), "ComboBox_ConnectionType");
    for (const TConnectionType& each : kConnectionTypes)
        type->addItem(each.Name, each.Name);
    speedRow->addWidget(type);
    speedRow->addWidget(Named(new QLineEdit(speed), "Edit_bps"));
    // Changing the type refreshes the speed field through ConnectionTypeChosen, even though the
    // whole group stays hidden.
    connect(type, &QComboBox::currentIndexChanged, this, [this] { ConnectionTypeChosen(); });
    speed->hide();
    column->addWidget(speed);
    return page;
}

QWidget* TForm_Configuration::BuildDialogsPage()
{
    auto* page = new QWidget(pages_);
    QVBoxLayout* column = Column(page);
    AddCheckBoxes(*column, {{"CheckBox_ShowSaveDialog", "Ask where to save each new download"},
                            {"CheckBox_ShowDownloadWindow", "Show the download window"},
                            {"CheckBox_ShowCompletedDialog", "Show the download complete dialog"},
                            {"CheckBox_ShowSystemTrayIcons", "Show a tray icon for each running download"}});
    column->addStretch(1);
    return page;
}

QWidget* TForm_Configuration::BuildSchedulerPage()
{
    auto* page = new QWidget(pages_);
    QVBoxLayout* column = Column(page);
    auto* enable = Named(new QCheckBox(Tr("Enable the scheduler"), page), "CheckBox_EnableScheduleStart");
    column->addWidget(enable);
    auto* panel = Named(new QWidget(page), "Panel_Schedule");
    auto* form = new QFormLayout(panel);
    form->setContentsMargins(0, 0, 0, 0);
    auto* start = Named(new QComboBox(panel), "ComboBox_StartTime");
    auto* end = Named(new QComboBox(panel), "ComboBox_EndTime");
    form->addRow(Tr("Start downloads at:"), start);
    form->addRow(Tr("Stop downloads at:"), end);
    auto* days = new QGridLayout;
    const std::pair<const char*, const char*> weekdays[] = {
        {"CheckBox_Weekly_Mon", "Monday"},   {"CheckBox_Weekly_Tue", "Tuesday"}, {"CheckBox_Weekly_Wed", "Wednesday"},
        {"CheckBox_Weekly_Thu", "Thursday"}, {"CheckBox_Weekly_Fri", "Friday"},  {"CheckBox_Weekly_Sat", "Saturday"},
        {"CheckBox_Weekly_Sun", "Sunday"}};
    int at = 0;
    for (const auto& [name, caption] : weekdays) {
        // The seven days fill a grid down columns of four rows. Monday to Thursday go to column 0,
        // rows 0 to 3; Friday to Sunday go to column 1. Sunday, at index 6, lands in row 2, column
        // 1.
        days->addWidget(Named(new QCheckBox(Tr(caption), panel), name), at % 4, at / 4);
        ++at;
    }
    form->addRow(Tr("On these days:"), days);
    auto* firstDay = Named(new QDateEdit(panel), "DateTimePicker_Recurrence_StartDate");
    firstDay->setCalendarPopup(true);
    form->addRow(Tr("Start date:"), firstDay);
    auto* noEnd = Named(new QRadioButton(Tr("No end date"), panel), "RadioButton_Recurrence_NoEnd");
    auto* endBy = Named(new QRadioButton(Tr("End by:"), panel), "RadioButton_Recurrence_EndBy");
    auto* lastDay = Named(new QDateEdit(panel), "DateTimePicker_Recurrence_EndDate");
    lastDay->setCalendarPopup(true);
    // The end-date picker is usable only while End by is chosen.
    connect(endBy, &QRadioButton::toggled, lastDay, &QWidget::setEnabled);
    form->addRow(noEnd);
    auto* endRow = new QHBoxLayout;
    endRow->addWidget(endBy);
    endRow->addWidget(lastDay, 1);
    form->addRow(endRow);
    // The whole schedule panel is hidden, not just greyed, while the scheduler is off.
    connect(enable, &QCheckBox::toggled, panel, &QWidget::setVisible);
    column->addWidget(panel);
    column->addStretch(1);
    // TScheduleTimes takes over the time and date controls, which are not in kFields; LoadAll and
    // StoreAll call its Load and Store.
    schedule_ = std::make_unique<TScheduleTimes>(*start, *end, *firstDay, *lastDay);
    return page;
}

QWidget* TForm_Configuration::BuildAntiVirusPage()
{
    auto* page = new QWidget(pages_);
    QVBoxLayout* column = Column(page);
    auto* check = Named(new QCheckBox(Tr("Virus check after download using:"), page), "CheckBox_VirusChecking");
    column->addWidget(check);
    auto* path = Named(new QLineEdit(page), "Edit_AntivirusExecutablePath");
    // The path can only be set through Browse. GreyUnless below greys the parameters, not the
    // path.
    path->setReadOnly(true);
    auto* browse = Named(new QPushButton(Tr("Browse..."), page), "Button_ExecutablePath");
    connect(browse, &QPushButton::clicked, this, [this] { ChooseVirusScanner(); });
    column->addWidget(WithButton(page, path, browse));
    auto* form = new QFormLayout;
    auto* parameters = Named(new QLineEdit(page), "Edit_AntivirusExecutableParameters");
    form->addRow(Tr("Parameters:"), parameters);
    column->addLayout(form);
    column->addStretch(1);
    GreyUnless(check, {parameters});
    return page;
}

QWidget* TForm_Configuration::BuildProxyPage()
{
    auto* page = new QWidget(pages_);
    QVBoxLayout* column = Column(page);
    auto addGroup = [&](const char* useName, const char* useCaption, const char* findName,
                        const std::vector<std::pair<const char*, const char*>>& fields) {
        auto* use = Named(new QCheckBox(Tr(useCaption), page), useName);
        auto* find = Named(new QPushButton(Tr("Find"), page), findName);
        find->setAutoDefault(false);
        auto* top = new QHBoxLayout;
        top->addWidget(use, 1);
        top->addWidget(find);
        column->addLayout(top);
        auto* form = new QFormLayout;
        std::vector<QLineEdit*> edits;
        for (const auto& [name, caption] : fields) {
            edits.push_back(Named(new QLineEdit(page), name));
            form->addRow(Tr(caption), edits.back());
        }
        column->addLayout(form);
        GreyUnless(use, edits);
    };
    addGroup("CheckBox_UseHTTPProxy", "Use HTTP Proxy", "Button_FindHTTPProxy",
             {{"Edit_HTTPProxyAddress", "Address:"},
              {"Edit_HTTPProxyPort", "Port:"},
              {"Edit_HTTPProxyUser", "User:"},
              {"Edit_HTTPProxyPass", "Password:"}});
    // This lookup must follow addGroup, which is what creates the field; the password then shows
    // masked.
    Child<QLineEdit>("Edit_HTTPProxyPass")->setEchoMode(QLineEdit::Password);
    addGroup("CheckBox_UseFTPProxy", "Use FTP Proxy", "Button_FindFTPProxy",
             {{"Edit_FTPProxyAddress", "Address:"}, {"Edit_FTPProxyPort", "Port:"}});
    column->addWidget(Named(new QCheckBox(Tr("Passive FTP mode"), page), "CheckBox_PassiveMode"));
    column->addStretch(1);
    // Each Find button passes its protocol and the names of the address, port and use controls
    // that FindProxy fills.
    connect(Child<QPushButton>("Button_FindHTTPProxy"), &QPushButton::clicked, this,
            [this] { FindProxy("http", "Edit_HTTPProxyAddress", "Edit_HTTPProxyPort", "CheckBox_UseHTTPProxy"); });
    connect(Child<QPushButton>("Button_FindFTPProxy"), &QPushButton::clicked, this,
            [this] { FindProxy("ftp", "Edit_FTPProxyAddress", "Edit_FTPProxyPort", "CheckBox_UseFTPProxy"); });
    return page;
}

QWidget* TForm_Configuration::BuildPerformancePage()
{
    auto* page = new QWidget(pages_);
    QVBoxLayout* column = Column(page);
    column->addWidget(
        Named(new QCheckBox(Tr("Look files up in the local mirror list"), page), "CheckBox_TryLocalMirrorlist"));
    auto* form = new QFormLayout;
    const std::pair<const char*, const char*> numbers[] = {
        {"labelededitMaxDownloads", "Maximum simultaneous downloads:"},
        {"labelededitSplitParts", "Split files into this many parts:"},
        {"labelededitSmallestSplitSize", "Do not split files smaller than (KB):"},
        {"LabeledEdit_TimeOut", "Time-out (seconds):"},
        {"LabeledEdit_RetryDelay", "Retry delay (seconds):"},
        {"LabeledEdit_RetryTimes", "Retry times:"}};
    for (const auto& [name, caption] : numbers) {
        auto* edit = Named(new QLineEdit(page), name);
        edit->setMaximumWidth(100);
        form->addRow(Tr(caption), edit);
    }
    column->addLayout(form);
    for (const char* name : {"CheckBox_AutomaticallySearchMirrors", "CheckBox_AutomaticallySelectBestDownloadSites"})
        Named(new QCheckBox(page), name)->hide();
    column->addStretch(1);
    return page;
}

QWidget* TForm_Configuration::BuildGeneralPage()
{
    auto* page = new QWidget(pages_);
    QVBoxLayout* column = Column(page);
    AddCheckBoxes(*column, {{"CheckBox_AutoCloseAfterDownloads", "Exit when all downloads are done"},
                            {"CheckBox_MinimizeOrClose", "Closing the window minimizes it to the tray"},
                            {"CheckBox_ShowDisabledIcon", "Show the disabled icon while browser integration is off"},
                            {"CheckBox_StartMinimized", "Start minimized"},
                            {"CheckBox_CheckForUpdates", "Check for updates once a day"}});
    column->addStretch(1);
    return page;
}

QWidget* TForm_Configuration::BuildLanguagePage()
{
    auto* page = new QWidget(pages_);
    QVBoxLayout* column = Column(page);
    auto* form = new QFormLayout;
    auto* languages = Named(new QComboBox(page), "ComboBox_Languages");
    form->addRow(Tr("Language:"), languages);
    auto label = [&](const char* name) {
        auto* value = Named(new QLabel(page), name);
        value->setWordWrap(true);
        return value;
    };
    const TLanguageChoice::TLabels labels{label("Label_Language_Date"), label("Label_Language_Author"),
                                          label("Label_Language_EMail"), label("Label_Language_Comment")};
    form->addRow(Tr("Date:"), labels.Date);
    form->addRow(Tr("Author:"), labels.Author);
    form->addRow(Tr("E-mail:"), labels.EMail);
    form->addRow(Tr("Comment:"), labels.Comment);
    // The e-mail label reacts to mouse clicks on links, and an activated link opens through
    // Callbrowser, as the website link below does.
    labels.EMail->setCursor(Qt::PointingHandCursor);
    labels.EMail->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    connect(labels.EMail, &QLabel::linkActivated, this, [](const QString& link) { Callbrowser(link.toStdString()); });
    column->addLayout(form);
    const QString site = Q(std::string(ProductWebSite));
    auto* web = Named(new QLabel("<a href=\"" + site + "\">" + site + "</a>", page), "Label_Language_WebSite");
    connect(web, &QLabel::linkActivated, this, [](const QString& link) { Callbrowser(link.toStdString()); });
    column->addWidget(web);
    column->addStretch(1);
    // TLanguageChoice gets the language combo, the four info labels and the translator; LoadAll
    // and StoreAll call its Load and Store.
    language_ = std::make_unique<TLanguageChoice>(*languages, labels, services_.Translator());
    return page;
}

// --- Showing ----------------------------------------------------------------------

void TForm_Configuration::SelectPage(int page)
{
    // An out-of-range index, such as a stored 15 or -1, falls back to the first page.
    if (page < 0 || page >= PageCount)
        page = 0;
    pages_->setCurrentIndex(page);
    headLine_->setText(pageList_->topLevelItem(page)->text(0));
    // setCurrentItem emits currentItemChanged, which calls SelectPage again. Setting the item only
    // when it differs ends that round after one step.
    if (pageList_->indexOfTopLevelItem(pageList_->currentItem()) != page)
        pageList_->setCurrentItem(pageList_->topLevelItem(page));
}

void TForm_Configuration::LoadAll(const QWidget* mainWindow)
{
    Contain("procedure TForm_Configuration.FormShow(Sender: TObject)", [&] {
        // The main window is kept for Place, which runs on the first show and centres the dialog
        // over it.
        mainWindow_ = mainWindow;
        // The page stored by SaveGeometry is selected again; SelectPage clamps a bad value.
        SelectPage(ReadInteger(section::Options, key::Options_SelectedItem, 0));

        language_->Load();
        LoadFields(*this, kFields);
        auto* partial = Child<QLineEdit>("Edit_PartialDownloadsDirectory");
        partial->setText(Q(ReadSetting(setting::PartialDownloadsDirectory)));
        // Putting the cursor at 0 shows the start of a long path rather than its end.
        partial->setCursorPosition(0);
        themes_->ShowTheme();
        schedule_->Load();
        auto* list = Child<QListWidget>("ListBox_Connections");
        // The stored connection entry is matched by exact text. If it is no longer listed, no row
        // is made current here, and StoreConnectionEntry falls back to the first row unless one
        // becomes current.
        const auto stored = list->findItems(Q(ReadSetting(kShownModemEntry)), Qt::MatchExactly);
        if (!stored.isEmpty())
            list->setCurrentItem(stored.first());
        // This runs last, so the enable and visibility links follow the values just loaded.
        ApplyDependencies();
    });
}

void TForm_Configuration::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Place runs only on the first show; placed_ then stays true, so later shows keep whatever
    // size and position the user left.
    if (!placed_)
        Place();
    placed_ = true;
}

void TForm_Configuration::Place()
{
    // Sized once the controls know their polished sizes: never so small that
    // a page's texts or the page names are cut off.
    Contain("procedure TForm_Configuration.FormShow(Sender: TObject)", [&] {
        const QWidget* mainWindow = mainWindow_;
        // This is the width the list needs: the widest translated page name, plus both frame
        // edges, plus 16 pixels. For example, a 90-pixel name with a 1-pixel frame needs 108,
        // which beats the default stored width of 100.
        int namesWidth = 0;
        for (int page = 0; page < PageCount; ++page)
            namesWidth = std::max(namesWidth,
                                  pageList_->fontMetrics().horizontalAdvance(pageList_->topLevelItem(page)->text(0)));
        namesWidth += 2 * pageList_->frameWidth() + 16;
        const int listWidth = std::max(namesWidth, ReadInteger(section::Options, key::Options_SectionsListWidth, 100));
        // The stored size, 500 by 400 by default, is grown to the dialog's minimum size hint. That
        // minimum is first widened by however much the list must grow past its own minimum width.
        resize(QSize(ReadInteger(section::Options, key::ConfigurationFormWidth, 500),
                     ReadInteger(section::Options, key::ConfigurationFormHeight, 400))
                   .expandedTo(minimumSizeHint() +
                               QSize(std::max(0, listWidth - pageList_->minimumSizeHint().width()), 0)));
        // The list gets its computed width and the pages get the rest, never less than 1 pixel.
        splitter_->setSizes({listWidth, std::max(1, width() - listWidth)});
        QRect over(ReadInteger(section::FormMainPosition, key::Left, 100),
                   ReadInteger(section::FormMainPosition, key::Top, 100),
                   ReadInteger(section::FormMainPosition, key::Width, 400),
                   ReadInteger(section::FormMainPosition, key::Height, 250));
        // The dialog is centred on the main window's frame when that window is visible, else on
        // the stored main-window rectangle. With the defaults (100, 100, 400, 250) and a 500 by
        // 400 dialog, it moves to (50, 25).
        if (mainWindow && mainWindow->isVisible())
            over = mainWindow->frameGeometry();
        move(over.left() + over.width() / 2 - width() / 2, over.top() + over.height() / 2 - height() / 2);
    });
}

void TForm_Configuration::ApplyDependencies()
{
    // Each dependent control follows its switch once; later toggles keep it so.
    for (const char* name :
         {"CheckBox_EnableBrowserIntegration", "RadioButton_ConnectUsingDialUp", "CheckBox_EnableScheduleStart",
          "RadioButton_Recurrence_EndBy", "CheckBox_VirusChecking", "CheckBox_UseHTTPProxy", "CheckBox_UseFTPProxy"}) {
        auto* box = Child<QAbstractButton>(name);
        // toggled is only emitted when a button's state changes, so a loaded value equal to the
        // starting state would leave its dependents untouched. Re-emitting the current state
        // brings every link into line; an unchecked radio button sends false and disables its
        // dependents.
        emit box->toggled(box->isChecked());
    }
    // The stored speed is read before ConnectionTypeChosen runs; for the last, free-entry type the
    // field then shows that stored value.
    const int32_t speed = ReadSetting(setting::ConnectionSpeed);
    ConnectionTypeChosen();
    if (Child<QComboBox>("ComboBox_ConnectionType")->currentIndex() == int(kConnectionTypes.size()) - 1)
        Child<QLineEdit>("Edit_bps")->setText(QString::number(speed));
}

void TForm_Configuration::ConnectionTypeChosen()
{
    const int index = Child<QComboBox>("ComboBox_ConnectionType")->currentIndex();
    auto* bps = Child<QLineEdit>("Edit_bps");
    // Index -1 (nothing chosen) or the last type is the free-entry case: the field is editable and
    // shows the stored speed. Any other type shows its fixed speed from kConnectionTypes,
    // read-only.
    const bool other = index < 0 || index == int(kConnectionTypes.size()) - 1;
    bps->setReadOnly(!other);
    if (!other)
        bps->setText(QString::number(kConnectionTypes[size_t(index)].Speed));
    else
        bps->setText(QString::number(ReadSetting(setting::ConnectionSpeed)));
}

void TForm_Configuration::FindProxy(const char* protocol, const char* address, const char* port, const char* useBox)
{
    Contain("procedure TForm_Configuration.Button_FindProxyClick(Sender: TObject)", [&] {
        const TProxyAddress found = kalvo::FindProxy(ReadProxySettings(), protocol);
        auto* addressField = Child<QLineEdit>(address);
        auto* portField = Child<QLineEdit>(port);
        // When nothing is detected, the message goes into the address field itself and the use box
        // is left as it was. Otherwise the found values fill both fields and the use box is
        // checked, which through GreyUnless makes them editable.
        if (found.Address.empty() && found.Port.empty()) {
            addressField->setText(Tr("Could not detect proxy settings, please enter manually"));
            portField->clear();
            return;
        }
        addressField->setText(Q(found.Address));
        portField->setText(Q(found.Port));
        Child<QCheckBox>(useBox)->setChecked(true);
    });
}

void TForm_Configuration::BrowseFolder(QLineEdit& field)
{
    const QString chosen = boxes_.ChooseFolder(Tr("Select folder"), field.text());
    if (!chosen.isEmpty())
        field.setText(chosen);
}

void TForm_Configuration::ChooseVirusScanner()
{
    auto* path = Child<QLineEdit>("Edit_AntivirusExecutablePath");
    const QString chosen = QFileDialog::getOpenFileName(this, Tr("Select program"), path->text());
    if (!chosen.isEmpty())
        path->setText(chosen);
    // The virus-check box is switched on after browsing, even when the file dialog was cancelled.
    Child<QCheckBox>("CheckBox_VirusChecking")->setChecked(true);
}

// --- OK and closing ---------------------------------------------------------------

bool TForm_Configuration::FieldsValid()
{
    const std::optional<TFieldProblem> problem = CheckFields(*this, kFields);
    if (!problem)
        return true;
    // The page holding the bad control is selected so the user sees it. The loop does not stop
    // early, but only one page contains the control.
    for (int page = 0; page < PageCount; ++page)
        if (pages_->widget(page)->isAncestorOf(problem->Control))
            SelectPage(page);
    // An empty field gets its own message; otherwise the problem's bounds are filled into %1 and
    // %2.
    boxes_.Warn(problem->Empty
                    ? Tr("You have to enter a number.")
                    : Tr("Please enter a number from %1 to %2.").arg(problem->Bounds.Min).arg(problem->Bounds.Max));
    problem->Control->setFocus();
    // The bad text is selected, so typing replaces it.
    problem->Control->selectAll();
    return false;
}

bool TForm_Configuration::PartialFolderDecided(bool& move)
{
    auto* field = Child<QLineEdit>("Edit_PartialDownloadsDirectory");
    const std::string stored = ReadSetting(setting::PartialDownloadsDirectory);
    // move stays false on every path except the last one. An empty field is given back the stored
    // folder, which then counts as unchanged. The comparison is by exact text, so "/tmp/part/"
    // against a stored "/tmp/part" counts as a change.
    move = false;
    if (field->text().trimmed().isEmpty())
        field->setText(Q(stored));
    if (field->text().trimmed().toStdString() == stored)
        return true;
    // Answering No still returns true: the new folder is stored and no files move.
    if (!boxes_.AskYesNo(Tr("You have changed Partial Downloads Directory.") + "\n" +
                         Tr("Do you want to move partially downloaded files to new directory (downloads will be lost "
                            "otherwise)?")))
        return true;
    // Running downloaders block the move: the field is put back, and false keeps the dialog open.
    if (!services_.System().Downloaders().empty()) {
        boxes_.Warn(Tr("You have downloads in progress. Pause them first!"));
        field->setText(Q(stored));
        return false;
    }
    move = true;
    return true;
}

bool TForm_Configuration::StoreAll()
{
    // The batch collects every write below, and StoreAll succeeds only if Commit does.
    SettingsWriteBatch batch;
    StoreFields(*this, kFields);
    themes_->Store();
    schedule_->Store();
    language_->Store();
    StoreConnectionEntry();
    // The partial-downloads folder is written as trimmed text, after the kFields and helper
    // writes.
    WriteString(section::Options, key::PartialDownloadsDirectory,
                Child<QLineEdit>("Edit_PartialDownloadsDirectory")->text().trimmed().toStdString());
    return batch.Commit();
}

void TForm_Configuration::StoreConnectionEntry() const
{
    auto* list = Child<QListWidget>("ListBox_Connections");
    std::string entry;
    // An empty list stores an empty entry; with no current row, the first row is stored.
    if (list->count() > 0)
        entry = (list->currentItem() ? list->currentItem() : list->item(0))->text().toStdString();
    WriteString(section::Options, key::ModemConnectionEntry, entry);
}

void TForm_Configuration::MovePartialFolder(const std::string& from, const std::string& to)
{
    std::string failure;
    // Only a Moved result counts as success; on any other result, failure holds the reason that
    // the warning then shows.
    if (MovePartialDownloads(services_.System(), from, to, failure) == TFolderMove::Moved)
        return;
    // Nothing moved: the downloads stay where the setting says they are.
    WriteString(section::Options, key::PartialDownloadsDirectory, from);
    boxes_.Warn(Tr("The partially downloaded files could not be moved:") + "\n" + Q(failure));
}

void TForm_Configuration::UpdateAutostart()
{
    const bool launch = Child<QCheckBox>("CheckBox_LaunchOnStartup")->isChecked();
    // A checked box writes an entry pointing at ProgramPath, and an unchecked one removes it. A
    // failure only warns and does not stop the dialog from closing.
    const bool done = launch ? WriteAutostartEntry(ProgramPath()) : RemoveAutostartEntry();
    if (!done)
        boxes_.Warn(Tr("The start-up entry could not be written:") + "\n" + Q(AutostartEntryPath()));
}

void TForm_Configuration::accept()
{
    Contain("procedure TForm_Configuration.BitBtn_OKClick(Sender: TObject)", [&] {
        bool move = false;
        // Either check failing leaves the dialog open with nothing stored.
        if (!FieldsValid() || !PartialFolderDecided(move))
            return;
        // This is read before StoreAll overwrites the setting, so the move knows where the files
        // are now.
        const std::string oldFolder = ReadSetting(setting::PartialDownloadsDirectory);
        // A failed save keeps the dialog open and skips both the move and the autostart change.
        if (!StoreAll()) {
            boxes_.Warn(Tr("The options could not be saved.") + "\n" + Q(SettingsFilePath()));
            return;
        }
        if (move)
            MovePartialFolder(oldFolder, ReadSetting(setting::PartialDownloadsDirectory));
        UpdateAutostart();
        QDialog::accept();
    });
}

void TForm_Configuration::SaveGeometry() const
{
    SettingsWriteBatch batch;
    WriteInteger(section::Options, key::ConfigurationFormWidth, width());
    WriteInteger(section::Options, key::ConfigurationFormHeight, height());
    // sizes().value(0) gives 0 if the splitter reports no sizes. The page index is written only
    // when a row is current.
    WriteInteger(section::Options, key::Options_SectionsListWidth, splitter_->sizes().value(0));
    if (pageList_->currentItem())
        WriteInteger(section::Options, key::Options_SelectedItem,
                     pageList_->indexOfTopLevelItem(pageList_->currentItem()));
}

void TForm_Configuration::done(int result)
{
    // Geometry is saved on every close path, whether OK, Cancel or Escape, before QDialog::done
    // hides the dialog.
    Contain("procedure TForm_Configuration.FormClose(Sender: TObject)", [&] { SaveGeometry(); });
    QDialog::done(result);
}

}  // namespace kalvo
