// The options dialog driven from the main window: OK stores exactly what the
// controls show in one batch, a refused field stores nothing, Cancel stores
// nothing but the geometry, the language is only previewed until OK, the
// autostart entry follows "Launch on startup", and moving the partial-downloads
// folder takes a paused download along, which then completes.
#include "MainWindowFixture.h"
#include "support/ServiceEnv.h"
#include "support/WaitFor.h"

#include "core/Constants.h"
#include "core/IndependentGeneralFunctions.h"
#include "integration/UrlCapture.h"
#include "manager/DownloadSystem.h"
#include "manager/LocalDownloadInfo.h"
#include "platform/Autostart.h"
#include "platform/Registry.h"
#include "platform/Settings.h"
#include "ui/AddressCapture.h"
#include "ui/Configuration.h"
#include "ui/ProgramServices.h"
#include "widgets/ColorBox.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTreeWidget>

#include <filesystem>
#include <tuple>
#include <variant>

namespace kalvo {
namespace {

// A value that no test stores, to tell an absent setting from a stored one.
constexpr int32_t kAbsent = -12345;

class ConfigurationTest : public test::MainWindowFixture {
protected:
    void SetUp() override
    {
        test::MainWindowFixture::SetUp();
        // OK writes the autostart entry and the browsers' manifests: into folders of the test's.
        SetEnv("XDG_CONFIG_HOME", PathOf("xdg-config"));
        // Setting HOME to a test folder also keeps the browsers' manifests out of the user's real
        // home.
        SetEnv("HOME", PathOf("user"));
    }

    // Throws when no child has that name, so a renamed control fails the test instead of
    // dereferencing null.
    template <class W>
    static W& Control(QWidget& dialog, const char* name)
    {
        W* found = dialog.findChild<W*>(name);
        if (!found)
            throw std::runtime_error(std::string("no control ") + name);
        return *found;
    }

    // Sets a control as a user would leave it: check state, text or combo index.
    static void Set(QWidget& dialog, const char* name, const std::variant<bool, int, QString>& value)
    {
        QWidget& control = Control<QWidget>(dialog, name);
        if (auto* button = qobject_cast<QAbstractButton*>(&control))
            button->setChecked(std::get<bool>(value));
        else if (auto* edit = qobject_cast<QLineEdit*>(&control))
            edit->setText(std::get<QString>(value));
        else if (auto* combo = qobject_cast<QComboBox*>(&control))
            combo->setCurrentIndex(std::get<int>(value));
        else if (auto* memo = qobject_cast<QPlainTextEdit*>(&control))
            memo->setPlainText(std::get<QString>(value));
    }

    // The defaults let a test tell a missing key from a stored one.
    static int32_t StoredInt(const char* key) { return ReadInteger(section::Options, key, kAbsent); }
    static std::string StoredText(const char* key) { return ReadString(section::Options, key, "<absent>"); }

    void Options(const std::function<void(TForm_Configuration&)>& steps)
    {
        // Opens the dialog through the Options1 entry and runs `steps` on it while it is modal.
        WithModal<TForm_Configuration>("Options1", steps);
    }
};

TEST_F(ConfigurationTest, OkStoresWhatEveryKindOfControlShows)
{
    Start();
    const struct {
        const char* control;
        std::variant<bool, int, QString> value;
        const char* key;
        std::variant<int32_t, std::string> stored;
    } cases[] = {
        {"CheckBox_GridLines", true, key::GridLines, 1},
        {"CheckBox_DrawProgressBars", false, key::DrawProgressBars, 0},
        {"CheckBox_MonitorCliboard", false, key::MonitorClipboard, 0},
        {"RadioButton_ConnectUsingDialUp", true, key::ConnectUsingDialUp, 1},
        {"RadioButton_Recurrence_EndBy", true, key::ScheduledRecurrence_EndBy, 1},
        {"CheckBox_Weekly_Wed", true, key::ScheduledWeekly_Wed, 1},
        {"labelededitMaxDownloads", QString("7"), key::MaxSimultaneousDownloads, 7},
        {"LabeledEdit_TimeOut", QString("45"), key::TimeOutTime, 45000},
        {"LabeledEdit_RetryTimes", QString("0"), key::RetryTimes, 0},
        {"ComboBox_Date1", 1, key::Date1, std::string("Year")},
        {"ComboBox_DateDivider2", 0, key::DateDivider2, std::string("none")},
        {"ComboBox_DateDivider1", 2, key::DateDivider1, std::string("_")},
        {"Memo_Extensions", QString("  EXE   zip "), key::Extensions, std::string("exe zip")},
        {"Edit_HTTPProxyAddress", QString("proxy.example.org"), key::HTTPProxyAddress,
         std::string("proxy.example.org")},
        {"Edit_AntivirusExecutableParameters", QString("--scan"), key::AntivirusExecutableParameters,
         std::string("--scan")},
        {"ComboBox_Theme", 1, key::ColorTheme, 1},
        {"ComboBox_StartTime", 3, key::ScheduledStartTime, 3},
        {"ComboBox_ConnectionType", 10, key::ConnectionType, std::string("Other")},
    };
    // Counting just before accept leaves out any saves made while the dialog opened.
    int saves = 0;
    Options([&](TForm_Configuration& dialog) {
        for (const auto& c : cases)
            Set(dialog, c.control, c.value);
        saves = SettingsFileSaves();
        dialog.accept();
        EXPECT_FALSE(dialog.isVisible());
    });
    // Expects one save for the whole batch, not one per setting, plus one for the geometry.
    EXPECT_EQ(saves + 2, SettingsFileSaves()) << "every setting in one save, then the dialog's geometry";
    // The MonitorCliboard box was cleared, so clipboard capture must stop once OK is pressed.
    EXPECT_FALSE(window_->AddressCapture().Clipboard().Enabled()) << "the main window re-applied the options";
    for (const auto& c : cases) {
        if (std::holds_alternative<int32_t>(c.stored))
            EXPECT_EQ(std::get<int32_t>(c.stored), StoredInt(c.key)) << c.control;
        else
            EXPECT_EQ(std::get<std::string>(c.stored), StoredText(c.key)) << c.control;
    }
    // The rules beyond one setting: the theme's colours under its own keys, the start time as a time of day.
    EXPECT_EQ(0x00F0FBFF, StoredInt("Kalvo_Color_Background"));
    // Choosing theme 1 writes only that theme's colour keys; the Standard keys stay absent.
    EXPECT_EQ(kAbsent, StoredInt("Standard_Color_Background"));
    // Start-time index 3 is three half hours, 1.5 hours, which is 90 of a day's 1440 minutes.
    EXPECT_DOUBLE_EQ(90 / 1440.0, ReadDateTime(section::Options, key::StartTime, -1));
    EXPECT_TRUE(boxes_.Warnings.isEmpty()) << boxes_.Warnings.join("|").toStdString();
}

TEST_F(ConfigurationTest, ShowsStoredValuesWithTheirRules)
{
    // Values are stored before Start, so the dialog shows them as it reads them.
    WriteInteger(section::Options, key::TimeOutTime, 30500);
    WriteString(section::Options, key::Date2, "Fortnight");
    WriteString(section::Options, key::ConnectionType, "9600 baud");
    WriteInteger(section::Options, key::ConnectionSpeed, 9600);
    WriteInteger(section::Options, "Kalvo_Color_Error", 0x123456);
    Start();
    Options([&](TForm_Configuration& dialog) {
        // 30500 milliseconds shows as whole seconds, "30"; OK would store seconds times 1000, as
        // 45 became 45000.
        EXPECT_EQ("30", Control<QLineEdit>(dialog, "LabeledEdit_TimeOut").text().toStdString());
        EXPECT_EQ(0, Control<QComboBox>(dialog, "ComboBox_Date2").currentIndex()) << "an unknown part is empty";
        // "9600 baud" is not a known type, so it shows as Other and the stored speed goes into an
        // editable bps field.
        EXPECT_EQ("Other", Control<QComboBox>(dialog, "ComboBox_ConnectionType").currentText().toStdString());
        EXPECT_EQ("9600", Control<QLineEdit>(dialog, "Edit_bps").text().toStdString());
        EXPECT_FALSE(Control<QLineEdit>(dialog, "Edit_bps").isReadOnly());
        EXPECT_TRUE(Control<QAbstractButton>(dialog, "CheckBox_MonitorCliboard").isChecked())
            << "shown as the monitor runs";
        // Choosing a fixed type fills in its speed.
        Set(dialog, "ComboBox_ConnectionType", 4);
        // Index 4 fills in its fixed speed, 64000, and locks the field.
        EXPECT_EQ("64000", Control<QLineEdit>(dialog, "Edit_bps").text().toStdString());
        EXPECT_TRUE(Control<QLineEdit>(dialog, "Edit_bps").isReadOnly());

        // The Kalvo theme with a changed colour offers Reset, which shows its defaults.
        auto& reset = Control<QAbstractButton>(dialog, "Button_Reset");
        // Reset is enabled only while the Kalvo theme holds a colour that differs from its
        // defaults.
        EXPECT_FALSE(reset.isEnabled()) << "Standard holds its defaults";
        Set(dialog, "ComboBox_Theme", 1);
        EXPECT_EQ(0x123456u, Control<TColorBox>(dialog, "ColorBox_Error").Value());
        EXPECT_TRUE(reset.isEnabled());
        reset.click();
        EXPECT_EQ(0x00000080u, Control<TColorBox>(dialog, "ColorBox_Error").Value());
        EXPECT_FALSE(reset.isEnabled());
        Control<TColorBox>(dialog, "ColorBox_Done").SetUserValue(0xABCDEF);
        EXPECT_TRUE(reset.isEnabled());
        // The same change under the Custom theme leaves Reset disabled.
        Set(dialog, "ComboBox_Theme", 2);
        Control<TColorBox>(dialog, "ColorBox_Done").SetUserValue(0xABCDEF);
        EXPECT_FALSE(reset.isEnabled()) << "Custom has nothing to reset to";
    });
}

TEST_F(ConfigurationTest, ARefusedFieldStoresNothingAndKeepsTheDialogOpen)
{
    Start();
    const struct {
        const char* field;
        const char* text;
        const char* message;
    } cases[] = {
        {"labelededitMaxDownloads", "0", "Please enter a number from 1 to 64."},
        {"LabeledEdit_TimeOut", "99999999", "Please enter a number from 1 to 86400."},
        {"labelededitSplitParts", "", "You have to enter a number."},
    };
    // Each case pairs two valid changes with one refused field, so a stored change would show a
    // partial save.
    for (const auto& c : cases) {
        // The warnings are cleared on every pass, so each case's message is compared alone.
        boxes_.Warnings.clear();
        Options([&](TForm_Configuration& dialog) {
            Set(dialog, "CheckBox_GridLines", true);
            Set(dialog, "Edit_HTTPProxyAddress", QString("changed.example.org"));
            Set(dialog, c.field, QString(c.text));
            dialog.accept();
            EXPECT_TRUE(dialog.isVisible()) << c.field;
            // A refused field also takes the focus, so the user lands on what must be corrected.
            EXPECT_EQ(dialog.findChild<QWidget*>(c.field), dialog.focusWidget()) << c.field;
        });
        EXPECT_EQ(c.message, boxes_.Warnings.join("|").toStdString()) << c.field;
        EXPECT_EQ(kAbsent, StoredInt(key::GridLines)) << c.field;
        EXPECT_EQ("<absent>", StoredText(key::HTTPProxyAddress)) << c.field;
    }
}

TEST_F(ConfigurationTest, ASaveThatFailsStoresNothingAndKeepsTheDialogOpen)
{
    Start();
    // The settings folder is moved aside, not deleted, so it can be restored unchanged.
    const std::string config = ConfigDir(), away = PathOf("config-away");
    Options([&](TForm_Configuration& dialog) {
        Set(dialog, "CheckBox_GridLines", true);
        Set(dialog, "labelededitMaxDownloads", QString("9"));
        Set(dialog, "CheckBox_LaunchOnStartup", true);
        // The settings folder becomes a file: no new settings file can be written there.
        std::filesystem::rename(config, away);
        WriteFile("config", "not a folder");
        dialog.accept();
        EXPECT_TRUE(dialog.isVisible());
        // GridLines and MaxSimultaneousDownloads both stay absent, so no part of the batch stays
        // written.
        EXPECT_EQ(kAbsent, StoredInt(key::GridLines)) << "every write of the batch is undone";
        EXPECT_EQ(kAbsent, StoredInt(key::MaxSimultaneousDownloads));
        // The folder is restored inside the dialog, before it closes, so the later reads and saves
        // work again.
        std::filesystem::remove(config);
        std::filesystem::rename(away, config);
    });
    // The warning names the settings file, registry.reg, inside the settings folder.
    EXPECT_EQ("The options could not be saved.\n" + config + "/registry.reg", boxes_.Warnings.join("|").toStdString());
    EXPECT_EQ(kAbsent, StoredInt(key::GridLines));
    // The autostart entry would be written after the save, so a failed save leaves it out.
    EXPECT_FALSE(std::filesystem::exists(AutostartEntryPath())) << "nothing after the failed save runs";
}

TEST_F(ConfigurationTest, ANumberFieldTakesDigitsOnlyAndRefusesToBeLeftEmpty)
{
    Start();
    Options([&](TForm_Configuration& dialog) {
        // Shows the page that holds the field, and activates the dialog, so typing and focus reach
        // it.
        dialog.SelectPage(TForm_Configuration::PagePerformance);
        QApplication::setActiveWindow(&dialog);
        auto& retries = Control<QLineEdit>(dialog, "LabeledEdit_RetryTimes");
        retries.setFocus();
        QTest::keyClicks(&retries, "x");
        // The letter is refused and the field keeps its value of 10.
        EXPECT_EQ("10", retries.text().toStdString());
        retries.clear();
        Control<QLineEdit>(dialog, "LabeledEdit_RetryDelay").setFocus();
        // Leaving the emptied field restores 10, and the focus is polled until it comes back to
        // the field.
        EXPECT_EQ("10", retries.text().toStdString());
        EXPECT_TRUE(test::WaitFor([&] { return retries.hasFocus(); }));
    });
    EXPECT_EQ("You have to enter a number.", boxes_.Warnings.join("|").toStdString());
}

TEST_F(ConfigurationTest, CancelStoresOnlyTheGeometryAndChoosingALanguageOnlyPreviewsIt)
{
    Start();
    Options([&](TForm_Configuration& dialog) {
        dialog.SelectPage(TForm_Configuration::PageLanguage);
        auto& languages = Control<QComboBox>(dialog, "ComboBox_Languages");
        EXPECT_EQ("English <default>", languages.currentText().toStdString());
        // Index 0 is English, so Deutsch must come later in the list.
        const int german = languages.findText("Deutsch");
        ASSERT_GT(german, 0);
        languages.setCurrentIndex(german);
        // Choosing a language previews its author and date labels without storing anything.
        EXPECT_EQ("Kalvo Downloader", Control<QLabel>(dialog, "Label_Language_Author").text().toStdString());
        EXPECT_EQ("2026-12-12", Control<QLabel>(dialog, "Label_Language_Date").text().toStdString());
        Set(dialog, "CheckBox_GridLines", true);
        // Cancel still stores this size and the page that was open.
        dialog.resize(640, 480);
        dialog.reject();
    });
    EXPECT_EQ("<absent>", StoredText(key::CurrentLanguage));
    EXPECT_EQ("<absent>", StoredText(key::TranslationFile));
    EXPECT_EQ(kAbsent, StoredInt(key::GridLines));
    // The translator stays English because Cancel stored no language.
    EXPECT_EQ("Paused", services_->Translate("Paused")) << "the translator stays English";
    EXPECT_EQ(640, StoredInt(key::ConfigurationFormWidth));
    EXPECT_EQ(480, StoredInt(key::ConfigurationFormHeight));
    EXPECT_EQ(TForm_Configuration::PageLanguage, StoredInt(key::Options_SelectedItem));

    // OK stores the language and the window speaks it at once.
    Options([&](TForm_Configuration& dialog) {
        auto& languages = Control<QComboBox>(dialog, "ComboBox_Languages");
        languages.setCurrentIndex(languages.findText("Deutsch"));
        dialog.accept();
    });
    EXPECT_EQ("Deutsch", StoredText(key::CurrentLanguage));
    // OK stores both the language's name and its translation file.
    EXPECT_EQ("Deutsch.kvt", StoredText(key::TranslationFile));
    EXPECT_EQ("Angehalten", services_->Translate("Paused"));
    // The menu bar is retranslated as soon as OK is pressed, with no restart.
    EXPECT_EQ("&Datei", window_->menuBar()->actions().first()->text().toStdString());
    // And back to English.
    Options([&](TForm_Configuration& dialog) {
        // Index 0 is English, which restores the English menus.
        Set(dialog, "ComboBox_Languages", 0);
        dialog.accept();
    });
    EXPECT_EQ("&File", window_->menuBar()->actions().first()->text().toStdString());
}

TEST_F(ConfigurationTest, TheSchedulerButtonOpensTheSchedulerPage)
{
    Start();
    bool ran = false;
    // Queued before the click, this runs inside the modal loop that the button opens. An ASSERT
    // here only leaves the lambda, so `ran` shows whether it got that far.
    QTimer::singleShot(0, [&] {
        auto* dialog = dynamic_cast<TForm_Configuration*>(QApplication::activeModalWidget());
        ASSERT_NE(nullptr, dialog);
        ran = true;
        EXPECT_EQ("Scheduler", dialog->findChild<QLabel*>("Label_HeadLine")->text().toStdString());
        EXPECT_TRUE(dialog->findChild<QWidget*>("CheckBox_EnableScheduleStart")->isVisible());
        Set(*dialog, "CheckBox_EnableScheduleStart", true);
        dialog->accept();
    });
    Click("SpeedButton_Schedule");
    EXPECT_TRUE(ran);
    EXPECT_EQ(1, StoredInt(key::UseSchedule));
    // The status panel reports the scheduler as enabled once the setting is on.
    EXPECT_NE(std::string::npos, Panel(PanelScheduler).toStdString().find("Enabled"));
}

TEST_F(ConfigurationTest, LaunchOnStartupWritesAndRemovesTheAutostartEntry)
{
    Start();
    // The second pass clears the box, so the entry written by the first pass must be removed.
    for (bool launch : {true, false}) {
        Options([&](TForm_Configuration& dialog) {
            Set(dialog, "CheckBox_LaunchOnStartup", launch);
            // Enter in a field presses OK.
            QTest::keyClick(&Control<QLineEdit>(dialog, "Edit_HTTPProxyUser"), Qt::Key_Return);
            EXPECT_FALSE(dialog.isVisible());
        });
        EXPECT_EQ(launch, std::filesystem::exists(PathOf("xdg-config/autostart/kalvo-downloader.desktop")));
        EXPECT_EQ(launch ? 1 : 0, StoredInt(key::LaunchOnStartup));
    }
}

TEST_F(ConfigurationTest, FindTakesTheProxyFromTheEnvironment)
{
    Start();
    // The variable is set after Start, so Find must read the environment when clicked.
    SetEnv("http_proxy", "http://proxy.example.org:3128/");
    Options([&](TForm_Configuration& dialog) {
        // The box is cleared first, so the check below shows that Find ticks it.
        Set(dialog, "CheckBox_UseHTTPProxy", false);
        Control<QAbstractButton>(dialog, "Button_FindHTTPProxy").click();
        EXPECT_EQ("proxy.example.org", Control<QLineEdit>(dialog, "Edit_HTTPProxyAddress").text().toStdString());
        EXPECT_EQ("3128", Control<QLineEdit>(dialog, "Edit_HTTPProxyPort").text().toStdString());
        EXPECT_TRUE(Control<QAbstractButton>(dialog, "CheckBox_UseHTTPProxy").isChecked());
    });
}

TEST_F(ConfigurationTest, NoPageCutsOffAControlOrAPageNameInEnglishOrGerman)
{
    for (const char* language : {"English <default>", "Deutsch"}) {
        WriteString(section::Options, key::CurrentLanguage, language);
        // The translation file is set for both languages; only the language name chooses which one
        // applies.
        WriteString(section::Options, key::TranslationFile, "Deutsch.kvt");
        Start();
        Options([&](TForm_Configuration& dialog) {
            auto& list = Control<QTreeWidget>(dialog, "TreeView1");
            auto& pages = Control<QStackedWidget>(dialog, "PageControl_Configuration");
            for (int page = 0; page < TForm_Configuration::PageCount; ++page) {
                const QString name = list.topLevelItem(page)->text(0);
                // Each page's name in the tree must fit within the visible width.
                EXPECT_LE(list.fontMetrics().horizontalAdvance(name), list.viewport()->width()) << language;
                dialog.SelectPage(page);
                // Lets the newly shown page lay itself out before its controls are measured.
                QApplication::processEvents();
                for (const QWidget* control : pages.currentWidget()->findChildren<QWidget*>()) {
                    const auto* label = qobject_cast<const QLabel*>(control);
                    const bool fixedText = qobject_cast<const QAbstractButton*>(control) || label;
                    // Only visible buttons and labels without word wrap are measured, because
                    // their text cannot reflow.
                    if (!control->isVisible() || !fixedText || (label && label->wordWrap()))
                        continue;
                    EXPECT_GE(control->width(), control->minimumSizeHint().width())
                        << language << ": " << control->objectName().toStdString() << " on " << name.toStdString();
                }
            }
        });
        // Stops the window, so the next language is read when Start runs again.
        Stop();
    }
}

class PartialFolderMoveTest : public ConfigurationTest {
protected:
    // ConfigurationTest has no record helper; the one download started here is at index 0.
    TLocalDownloadInfo* OnlyRecord() const { return services_->System().Records().Get(0); }
    // GridLines is ticked along with the folder, so a stored 1 would show that the batch was
    // saved.
    void ChangeFolder(const std::string& folder, bool expectOpen)
    {
        Options([&](TForm_Configuration& dialog) {
            Set(dialog, "Edit_PartialDownloadsDirectory", QString::fromStdString(folder));
            Set(dialog, "CheckBox_GridLines", true);
            dialog.accept();
            EXPECT_EQ(expectOpen, dialog.isVisible());
        });
    }
};

TEST_F(PartialFolderMoveTest, APausedDownloadMovesAlongAndCompletesWhileARunningOneRefusesTheMove)
{
    KALVO_REQUIRE_SERVICE(slow, "KALVO_TEST_NGINX_SLOW_URL");
    WriteString(section::Options, key::DefaultDownloadDirectory, PathOf("downloads"));
    Start({QString::fromStdString(slow + "/random-10m.bin")});
    TDownloadSystem& system = services_->System();
    ASSERT_TRUE(test::WaitFor([&] { return OnlyRecord() && system.Snapshot(*OnlyRecord()).BytesDone > 0; }));
    const std::string moved = PathOf("moved partials");

    // While it runs the move is refused and nothing is stored.
    boxes_.Answers = {true};
    ChangeFolder(moved, true);
    EXPECT_EQ("You have downloads in progress. Pause them first!", boxes_.Warnings.join("|").toStdString());
    EXPECT_EQ(kAbsent, StoredInt(key::GridLines));
    // The partial-downloads setting still holds the old folder.
    EXPECT_EQ(Partial(), ReadSetting(setting::PartialDownloadsDirectory));

    ClickRow("random-10m.bin");
    Find<QAction>("Pause1")->trigger();
    // Waits until no downloader runs, so the part files are no longer written while they are
    // moved.
    ASSERT_TRUE(test::WaitFor([&] { return system.Downloaders().empty(); }));
    // Only the file name is kept, so it can be joined to either folder.
    const std::string stem = NameOf(OnlyRecord()->TempFileName);
    const int64_t bytes = system.BytesDownloaded(OnlyRecord()->TempFileName);
    ASSERT_GT(bytes, 0);
    // A file that merely has ".dat" in its name is not ours.
    WriteFile("home/Partial Downloads/notes.dat.txt", "mine");

    boxes_.Answers = {true};
    ChangeFolder(moved, false);
    EXPECT_EQ(moved, ReadSetting(setting::PartialDownloadsDirectory));
    // The record's temp file name is rewritten to point into the new folder.
    EXPECT_EQ(moved + "/" + stem, OnlyRecord()->TempFileName);
    EXPECT_TRUE(std::filesystem::exists(moved + "/" + stem + ".dat"));
    EXPECT_FALSE(std::filesystem::exists(Partial() + "/" + stem + ".dat"));
    // The file that merely contains ".dat" stays behind and does not appear in the new folder.
    EXPECT_TRUE(std::filesystem::exists(Partial() + "/notes.dat.txt"));
    EXPECT_FALSE(std::filesystem::exists(moved + "/notes.dat.txt"));
    // No downloaded bytes are lost in the move.
    EXPECT_EQ(bytes, system.BytesDownloaded(OnlyRecord()->TempFileName));

    ClickRow("random-10m.bin");
    Find<QAction>("Resume1")->trigger();
    // Waits up to 90 seconds, since the slowed server must deliver the rest from the moved part
    // files.
    ASSERT_TRUE(test::WaitFor([&] { return OnlyRecord()->Status() == StatusDone; }, std::chrono::seconds(90)));
    EXPECT_EQ(test::ReadFileOrEmpty(test::ServiceEnv("KALVO_TEST_NGINX_ROOT") + "/random-10m.bin"),
              test::ReadFileOrEmpty(OnlyRecord()->LocalFileName));
}

}  // namespace
}  // namespace kalvo
