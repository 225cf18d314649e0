// The complete dialog ("Download Complete") and the main window's Extract
// commands: which buttons a plain file, a ZIP archive with and without an
// installer and a false archive get; Open and Open Folder hand the path to
// the desktop's opener and never start the file; UnZip writes the archive's
// files, asks before replacing any, and reports a broken archive; UnZip and
// Install runs the installer in a new private folder; the "Do not show"
// box is stored only by Close.
#include "MainWindowFixture.h"
#include "support/WaitFor.h"

#include "engine/Downloader.h"
#include "manager/Categories.h"
#include "manager/Category.h"
#include "manager/LocalDownloadInfo.h"
#include "platform/Settings.h"
#include "ui/AddressHandOver.h"
#include "ui/ArchiveActions.h"
#include "ui/DownloadComplete.h"
#include "ui/ListCommands.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>

#include <sys/stat.h>

namespace kalvo {
namespace {

class DownloadCompleteTest : public test::MainWindowFixture {
protected:
    void SetUp() override
    {
        test::MainWindowFixture::SetUp();
        // The desktop's opener is a script that writes down what it was given.
        opened_ = PathOf("opened.txt");
        const std::string opener = WriteFile("opener.sh", "#!/bin/sh\necho \"$1\" >> '" + opened_ + "'\n");
        chmod(opener.c_str(), 0755);
        SetEnv("KALVO_OPEN_COMMAND", opener);
        PrepareProgramFolder();
        Start();
    }
    void TearDown() override
    {
        dialog_.reset();
        job_.reset();
        record_.reset();
        test::MainWindowFixture::TearDown();
    }

    // A ZIP archive `name` of the files (name, content) made by zip(1).
    std::string Zip(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files)
    {
        const std::string folder = PathOf("zip-" + name);
        QStringList names;
        for (const auto& [file, content] : files) {
            WriteFile("zip-" + name + "/" + file, content);
            names << QString::fromStdString(file);
        }
        QProcess zip;
        zip.setWorkingDirectory(QString::fromStdString(folder));
        zip.start("zip", QStringList({"-q", QString::fromStdString(PathOf(name))}) + names);
        EXPECT_TRUE(zip.waitForFinished() && zip.exitCode() == 0) << name;
        return PathOf(name);
    }

    // The complete dialog of a finished download of `file`.
    TForm_DownloadComplete& Dialog(const std::string& file, TCategory* category = nullptr)
    {
        dialog_.reset();
        job_.reset();
        record_ =
            RecordForAddress("http://example.org/" + QFileInfo(QString::fromStdString(file)).fileName().toStdString());
        record_->TempFileName = PathOf("STEM0001");
        record_->LocalFileName = file;
        record_->Category = category;
        job_ = std::make_unique<TDownloader>(record_.get(), 1, false, false, false, false);
        dialog_ = std::make_unique<TForm_DownloadComplete>(*services_, boxes_, *job_);
        dialog_->ShowOnScreen();
        return *dialog_;
    }
    void ClickButton(const char* name) { QTest::mouseClick(dialog_->findChild<QPushButton*>(name), Qt::LeftButton); }
    bool Shown(const char* name) const { return !dialog_->findChild<QPushButton*>(name)->isHidden(); }
    // The lines the opener received, once it has run `count` times.
    QStringList Opened(int count = 1) const
    {
        QStringList lines;
        test::WaitFor([&] {
            lines = QString::fromStdString(test::ReadFileOrEmpty(opened_)).split('\n', Qt::SkipEmptyParts);
            return lines.size() >= count;
        });
        return lines;
    }

    std::string opened_;
    std::unique_ptr<TLocalDownloadInfo> record_;
    std::unique_ptr<TDownloader> job_;
    std::unique_ptr<TForm_DownloadComplete> dialog_;
};

TEST_F(DownloadCompleteTest, ArchiveButtonsFollowWhatTheFileIs)
{
    const struct {
        std::string file;
        bool unzip, install;
    } cases[] = {
        {WriteFile("notes.txt", "plain text"), false, false},
        {Zip("Photos.ZIP", {{"a.jpg", "A"}, {"b.jpg", "B"}}), true, false},
        {Zip("tool.zip", {{"setup.sh", "echo"}, {"data.bin", "D"}}), true, true},
        {Zip("old.zip", {{"readme.txt", "r"}, {"INSTALL.EXE", "MZ"}}), true, true},
        {Zip("nested.zip", {{"sub/setup.sh", "echo"}}), true, false},
        {WriteFile("fake.zip", "this is no archive"), false, false},
    };
    for (const auto& c : cases) {
        Dialog(c.file);
        EXPECT_EQ(c.unzip, Shown("SpeedButton_UnZip")) << c.file;
        EXPECT_EQ(c.install, Shown("SpeedButton_UnZipAndInstall")) << c.file;
        EXPECT_EQ(QString::fromStdString(c.file), dialog_->findChild<QLineEdit*>("Edit_Path")->text());
        EXPECT_EQ("http://example.org/" + QFileInfo(QString::fromStdString(c.file)).fileName(),
                  dialog_->findChild<QLineEdit*>("Edit_URL")->text());
    }
    Dialog(PathOf("gone.bin"));
    EXPECT_EQ("Unknown", dialog_->findChild<QLabel*>("Label_Size")->text());
}

TEST_F(DownloadCompleteTest, OpenHandsTheFileToTheDesktopAndNeverStartsIt)
{
    // A program that would leave a mark if it ran.
    const std::string mark = PathOf("ran.txt");
    const std::string program = WriteFile("tool.sh", "#!/bin/sh\necho ran > '" + mark + "'\n");
    chmod(program.c_str(), 0755);
    Dialog(program);
    ClickButton("SpeedButton_OpenRun");
    EXPECT_EQ(QStringList({QString::fromStdString(program)}), Opened());
    EXPECT_FALSE(dialog_->isVisible());

    Dialog(program);
    ClickButton("SpeedButton_OpenFolder");
    EXPECT_EQ(QString::fromStdString(Dir() + "/"), Opened(2).value(1));
    test::RunEventsFor(std::chrono::milliseconds(300));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(mark))) << "the downloaded program was started";
}

TEST_F(DownloadCompleteTest, UnZipWritesTheFilesAndAsksBeforeReplacingAny)
{
    const std::string zip = Zip("photos.zip", {{"a.jpg", "new A"}, {"b.jpg", "new B"}});
    const std::string target = PathOf("target");
    WriteFile("target/a.jpg", "old A");

    // No: the existing file stays, the others are written, the folder opens.
    Dialog(zip);
    boxes_.Folders = {QString::fromStdString(target)};
    boxes_.Answers = {false};
    ClickButton("SpeedButton_UnZip");
    EXPECT_EQ(1, boxes_.Questions.size());
    EXPECT_EQ("old A", test::ReadFileOrEmpty(target + "/a.jpg"));
    EXPECT_EQ("new B", test::ReadFileOrEmpty(target + "/b.jpg"));
    EXPECT_EQ(QStringList({QString::fromStdString(target)}), Opened());
    EXPECT_FALSE(dialog_->isVisible());

    // Yes, asked once for both existing files: both are replaced.
    WriteFile("target/b.jpg", "old B");
    Dialog(zip);
    boxes_.Folders = {QString::fromStdString(target)};
    boxes_.Answers = {true};
    ClickButton("SpeedButton_UnZip");
    EXPECT_EQ(2, boxes_.Questions.size());
    EXPECT_EQ("new A", test::ReadFileOrEmpty(target + "/a.jpg"));
    EXPECT_EQ("new B", test::ReadFileOrEmpty(target + "/b.jpg"));

    // A cancelled folder picker extracts nothing and keeps the dialog.
    Dialog(zip);
    ClickButton("SpeedButton_UnZip");
    EXPECT_TRUE(dialog_->isVisible());
    EXPECT_TRUE(boxes_.Warnings.isEmpty());
}

TEST_F(DownloadCompleteTest, ABrokenArchiveIsReportedAndTheDialogStays)
{
    std::string bytes = test::ReadFileOrEmpty(Zip("broken.zip", {{"data.txt", test::RandomBytes(4000, 7)}}));
    // The entry's data (after the local header, its name and extra field) is
    // damaged; the directory still lists the entry.
    const auto word = [&](size_t at) { return size_t(uint8_t(bytes[at])) | size_t(uint8_t(bytes[at + 1])) << 8; };
    const size_t data = 30 + word(26) + word(28);
    for (size_t at = data + 10; at < data + 20; ++at)
        bytes[at] = char(bytes[at] ^ 0x55);
    const std::string zip = WriteFile("broken.zip", bytes);
    Dialog(zip);
    ASSERT_TRUE(Shown("SpeedButton_UnZip"));
    boxes_.Folders = {QString::fromStdString(PathOf("out"))};
    ClickButton("SpeedButton_UnZip");
    EXPECT_EQ(QStringList({"The archive could not be extracted: " + QString::fromStdString(zip)}), boxes_.Warnings);
    EXPECT_TRUE(boxes_.Messages.isEmpty());
    EXPECT_TRUE(dialog_->isVisible());
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(PathOf("out/data.txt"))));
    EXPECT_TRUE(test::ReadFileOrEmpty(opened_).empty()) << "no folder is opened after a failure";
}

TEST_F(DownloadCompleteTest, UnZipAndInstallRunsTheInstallerInANewPrivateFolder)
{
    // The installer writes down where it runs.
    const std::string where = PathOf("installed-in.txt");
    const std::string zip = Zip("tool.zip", {{"setup.sh", "pwd > '" + where + "'\n"}, {"payload.bin", "P"}});
    Dialog(zip);
    ClickButton("SpeedButton_UnZipAndInstall");
    ASSERT_TRUE(test::WaitFor([&] { return !test::ReadFileOrEmpty(where).empty(); }));
    std::string folder = test::ReadFileOrEmpty(where);
    folder.pop_back();
    EXPECT_EQ("P", test::ReadFileOrEmpty(folder + "/payload.bin"));
    struct stat info {};
    ASSERT_EQ(0, stat(folder.c_str(), &info));
    EXPECT_EQ(0700u, info.st_mode & 0777u);
    EXPECT_FALSE(dialog_->isVisible());

    // A second installation gets a folder of its own.
    Dialog(zip);
    ClickButton("SpeedButton_UnZipAndInstall");
    ASSERT_TRUE(test::WaitFor([&] { return test::ReadFileOrEmpty(where) != folder + "\n"; }));
    EXPECT_NE(folder + "\n", test::ReadFileOrEmpty(where));
    std::filesystem::remove_all(folder);
    std::string second = test::ReadFileOrEmpty(where);
    std::filesystem::remove_all(second.substr(0, second.size() - 1));
}

TEST_F(DownloadCompleteTest, DoNotShowAgainIsStoredOnlyByClose)
{
    WriteBool(section::Options, key::ShowCompletedDialog, true);
    const std::string file = WriteFile("notes.txt", "text");
    Dialog(file);
    dialog_->findChild<QCheckBox*>("chkboxShowDialog")->setChecked(true);
    ClickButton("SpeedButton_OpenRun");
    EXPECT_TRUE(ReadSetting(setting::ShowCompletedDialog));

    Dialog(file);
    dialog_->findChild<QCheckBox*>("chkboxShowDialog")->setChecked(true);
    ClickButton("SpeedButton_Close");
    EXPECT_FALSE(ReadSetting(setting::ShowCompletedDialog));
    EXPECT_FALSE(dialog_->isVisible());

    // A download with a category stores the choice in its category.
    TCategory* music = services_->Categories().GetByName("Music");
    ASSERT_NE(nullptr, music);
    music->SetShowCompleteDialog(true);
    WriteBool(section::Options, key::ShowCompletedDialog, true);
    Dialog(file, music);
    dialog_->findChild<QCheckBox*>("chkboxShowDialog")->setChecked(true);
    QTest::keyClick(dialog_.get(), Qt::Key_Escape);
    EXPECT_FALSE(music->ShowCompleteDialog());
    EXPECT_TRUE(ReadSetting(setting::ShowCompletedDialog));
}

TEST_F(DownloadCompleteTest, MainWindowExtractCommandsShareTheSafeExtraction)
{
    const std::string zip = Zip("tool.zip", {{"install.sh", "exit 0\n"}, {"a.txt", "new"}});
    const std::string target = PathOf("out");
    WriteFile("out/a.txt", "mine");
    auto record = RecordForAddress("http://example.org/tool.zip");
    record->LocalFileName = zip;
    boxes_.Folders = {QString::fromStdString(target)};
    window_->ListCommands().Extract(*record);
    EXPECT_EQ(1, boxes_.Questions.size()) << "asked before replacing a.txt";
    EXPECT_EQ("mine", test::ReadFileOrEmpty(target + "/a.txt"));
    EXPECT_EQ(QStringList({"File(s) extracted to: " + QString::fromStdString(target)}), boxes_.Messages);

    record->LocalFileName = WriteFile("fake.zip", "PK\3\4 but nothing else");
    boxes_.Folders = {QString::fromStdString(target)};
    window_->ListCommands().Extract(*record);
    EXPECT_EQ(1, boxes_.Messages.size()) << "no success reported for a failure";
    EXPECT_EQ(1, boxes_.Warnings.size());

    record->LocalFileName = Zip("plain.zip", {{"a.txt", "A"}});
    window_->ListCommands().ExtractAndInstall(*record);
    EXPECT_EQ("Setup.exe or Install.exe not found", boxes_.Messages.value(1));
}

}  // namespace
}  // namespace kalvo
