// The properties window of a download and the about box, driven from the
// main window's menus.
#include "MainWindowFixture.h"
#include "support/WaitFor.h"

#include "platform/Registry.h"
#include "ui/AboutBox.h"
#include "ui/PropertiesWindow.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

namespace kalvo {
namespace {

// Adds to the window fixture a lookup of a dialog's QLineEdit by object name.
class PropertiesTest : public test::MainWindowFixture {
protected:
    static QLineEdit& Field(QWidget& window, const char* name) { return *window.findChild<QLineEdit*>(name); }
};

TEST_F(PropertiesTest, APausedDownloadGetsANewCheckedPlaceAndDescription)
{
    PrepareProgramFolder();
    Start();
    ClickRow("paused.bin");
    const std::string moved = PathOf("moved/away.bin");
    // Two scripted answers: No to the first question keeps the dialog open and Yes to the second
    // lets it close, so exactly two questions are asked.
    boxes_.Answers = {false, true};
    WithModal<TForm_Properties>("Properties2", [&](TForm_Properties& window) {
        EXPECT_EQ("Properties - paused.bin", window.windowTitle().toStdString());
        EXPECT_EQ("http://example.org/paused.bin", Field(window, "Edit_URL").text().toStdString());
        // The 3-byte part file PAUSED01.0 against the record's FileSize of 1000 gives this size
        // text.
        EXPECT_EQ("3 B of 1000 B", window.findChild<QLabel*>("Label_Size")->text().toStdString());
        Field(window, "Edit_SaveTo").setText(QString::fromStdString(moved));
        Field(window, "Edit_Description").setText("moved");
        window.accept();
        EXPECT_TRUE(window.isVisible()) << "No to creating the folder keeps the window open";
        window.accept();
        EXPECT_FALSE(window.isVisible());
    });
    EXPECT_EQ(2, boxes_.Questions.size());
    // The new place and description reach the record file, and the list shows the new file name.
    EXPECT_EQ(moved, StoredValue("PAUSED01", "LocalFileName"));
    EXPECT_EQ("moved", StoredValue("PAUSED01", "Description"));
    EXPECT_TRUE(Listed().contains("away.bin"));
}

TEST_F(PropertiesTest, AFinishedDownloadKeepsItsPlaceAndANameInUseIsRefused)
{
    PrepareProgramFolder();
    Start();
    ClickRow("done.bin");
    WithModal<TForm_Properties>("Properties2", [&](TForm_Properties& window) {
        // A finished download's place cannot be edited, but its description is still stored.
        EXPECT_TRUE(Field(window, "Edit_SaveTo").isReadOnly());
        Field(window, "Edit_Description").setText("kept");
        window.accept();
    });
    EXPECT_EQ(PathOf("done.bin"), StoredValue("DONE0001", "LocalFileName"));
    EXPECT_EQ("kept", StoredValue("DONE0001", "Description"));

    // The paused download may not take the file of another unfinished one.
    ClickRow("paused.bin");
    WithModal<TForm_Properties>("Properties2", [&](TForm_Properties& window) {
        // song.mp3 is the target of the paused SONG0001, so this place is refused with a warning
        // and the dialog stays open; WithModal then cancels it.
        Field(window, "Edit_SaveTo").setText(QString::fromStdString(PathOf("song.mp3")));
        window.accept();
        EXPECT_TRUE(window.isVisible());
    });
    EXPECT_EQ(
        QStringList({"This file name is in use by another downloading process. Please choose another file name."}),
        boxes_.Warnings);
    // The refused place leaves the record's file name as it was.
    EXPECT_EQ(PathOf("paused.bin"), StoredValue("PAUSED01", "LocalFileName"));
}

TEST_F(PropertiesTest, TheAboutBoxNamesTheProgramItsVersionAndSite)
{
    Start();
    WithModal<TForm_AboutBox>("About1", [&](TForm_AboutBox& box) {
        EXPECT_EQ("About Kalvo Downloader", box.windowTitle().toStdString());
        // The version label is "v." joined at compile time with KALVO_VERSION.
        EXPECT_EQ("v." KALVO_VERSION, box.findChild<QLabel*>("Label_Version")->text().toStdString());
        EXPECT_TRUE(box.findChild<QLabel*>("Label_WebSite")->text().contains("https://"));
        EXPECT_EQ("Thank you for using Kalvo Downloader!",
                  box.findChild<QLabel*>("Label_Comment")->text().toStdString());
    });
}

}  // namespace
}  // namespace kalvo
