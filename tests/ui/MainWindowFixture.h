// The main window over a prepared program folder, for the window tests:
// record files and categories written before the start, the window started
// and stopped as the program does, and its parts found by component name.
#pragma once

#include "ScriptedMessageBoxes.h"
#include "support/TestEnvironment.h"

#include "core/IniFile.h"
#include "manager/ListNode.h"
#include "platform/Registry.h"
#include "platform/SettingsKeys.h"
#include "ui/MainWindow.h"
#include "ui/ProgramServices.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

namespace kalvo::test {

class MainWindowFixture : public IsolatedTest {
protected:
    // New downloads are named by the rules, without the save dialog, and show
    // neither progress window nor complete dialog, unless a test asks for them.
    void SetUp() override
    {
        IsolatedTest::SetUp();
        WriteBool(section::Options, key::ShowSaveDialog, false);
        // No test asks the product web site for its version.
        WriteBool(section::Options, key::CheckForUpdates, false);
        WriteBool(section::Options, key::ShowDownloadWindow, false);
        WriteBool(section::Options, key::ShowCompletedDialog, false);
    }

    void TearDown() override
    {
        Stop();
        IsolatedTest::TearDown();
    }

    std::string Partial() const { return HomeDir() + "/Partial Downloads"; }

    // A record file of `stem` in the partial-downloads folder.
    void WriteRecord(const std::string& stem, const std::map<std::string, std::string>& keys) const
    {
        std::filesystem::create_directories(Partial());
        IniFile ini(Partial() + "/" + stem + ".dat");
        for (const auto& [key, value] : keys)
            ini.WriteString("Options", key, value);
        ini.Save();
    }

    // Three downloads that survive loading (paused with a part file, done,
    // and paused in the category "Music"), a damaged record file, and the
    // categories "Music" and "Programs".
    void PrepareProgramFolder() const
    {
        WriteFile("home/cat.dat", "Music\tmp3\tNo\t\tNo\r\nPrograms\texe\tNo\t\tNo\r\n");
        WriteRecord("PAUSED01", {{"URL", "http://example.org/paused.bin"},
                                 {"LocalFileName", PathOf("paused.bin")},
                                 {"Status", "Paused"},
                                 {"FileSize", "1000"}});
        std::ofstream(Partial() + "/PAUSED01.0") << "abc";
        WriteRecord("DONE0001", {{"URL", "http://example.org/done.bin"},
                                 {"LocalFileName", WriteFile("done.bin", "12345")},
                                 {"Status", "Done"},
                                 {"FileSize", "5"}});
        WriteRecord("SONG0001", {{"URL", "http://example.org/song.mp3"},
                                 {"LocalFileName", PathOf("song.mp3")},
                                 {"Status", "Paused"},
                                 {"Category", "Music"}});
        std::ofstream(Partial() + "/DAMAGED1.dat", std::ios::binary) << std::string("\0\xff[Opt\x01=\n\n=", 12);
    }

    TForm_Main& Start(QStringList arguments = {})
    {
        services_ = std::make_unique<TProgramServices>(boxes_);
        window_ = std::make_unique<TForm_Main>(*services_, boxes_, std::move(arguments));
        window_->ShowAtStart();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        return *window_;
    }

    // The shut-down of the program, then the window and services go.
    void Stop()
    {
        if (window_)
            window_->DoBeforeTerminate();
        window_.reset();
        services_.reset();
        // A window that ended the program told the application to quit, and
        // every later event loop (a modal dialog's) would return at once. An
        // application loop run to its end clears that for the next test.
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }

    template <typename T>
    T* Find(const char* name) const
    {
        T* found = window_->findChild<T*>(name);
        EXPECT_NE(nullptr, found) << name;
        return found;
    }

    QString Panel(int panel) const
    {
        QLabel* label = Find<QLabel>(qPrintable(QString("StatusBar_Panel%1").arg(panel)));
        return label ? label->text() : QString();
    }

    // The file names the list shows, in list order.
    QStringList Listed() const
    {
        QStringList names;
        const QAbstractItemModel* model = Find<QTreeView>("VDT_Downloads")->model();
        for (int row = 0; row < model->rowCount(); ++row)
            names << model->index(row, ColFileName).data().toString();
        return names;
    }

    void ClickCategory(const QString& text) const
    {
        auto* tree = Find<QTreeView>("TreeView_Categories");
        const QModelIndexList found = tree->model()->match(tree->model()->index(0, 0), Qt::DisplayRole, text, 1,
                                                           Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_EQ(1, found.size()) << text.toStdString();
        tree->scrollTo(found.first());
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(found.first()).center());
    }

    // Clicks the list's row of the file name (with `modifiers`, for example
    // Ctrl to add it to the selection).
    void ClickRow(const QString& fileName, Qt::KeyboardModifiers modifiers = {}) const
    {
        auto* list = Find<QTreeView>("VDT_Downloads");
        const QModelIndexList found =
            list->model()->match(list->model()->index(0, ColFileName), Qt::DisplayRole, fileName, 1, Qt::MatchExactly);
        ASSERT_EQ(1, found.size()) << fileName.toStdString() << " among " << Listed().join(", ").toStdString();
        list->scrollTo(found.first());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, list->visualRect(found.first()).center());
    }

    // A key of the record file of `stem`.
    std::string StoredValue(const std::string& stem, const std::string& key) const
    {
        return IniFile(Partial() + "/" + stem + ".dat").ReadString("Options", key, "");
    }

    // Triggers the window's action `action` and runs `steps` on the modal
    // window of type Window it opens; a window still open afterwards is
    // cancelled.
    template <typename Window>
    void WithModal(const char* action, const std::function<void(Window&)>& steps)
    {
        bool ran = false;
        QTimer::singleShot(0, [&] {
            auto* window = dynamic_cast<Window*>(QApplication::activeModalWidget());
            ASSERT_NE(nullptr, window);
            ran = true;
            steps(*window);
            if (window->isVisible())
                window->reject();
        });
        Find<QAction>(action)->trigger();
        EXPECT_TRUE(ran) << action;
    }

    // The visible top-level window of type Window (the progress window, an
    // authentication window), or none.
    template <typename Window>
    static Window* ShownWindow()
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* window = dynamic_cast<Window*>(widget); window && window->isVisible())
                return window;
        return nullptr;
    }

    void Click(const char* name) const
    {
        auto* button = Find<QWidget>(name);
        ASSERT_NE(nullptr, button);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    ScriptedMessageBoxes boxes_;
    std::unique_ptr<TProgramServices> services_;
    std::unique_ptr<TForm_Main> window_;
};

}  // namespace kalvo::test
