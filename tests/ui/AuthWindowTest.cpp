// The authentication window ("Authorization Required") for a server that
// answers 401: the user's credentials finish the download; Cancel fails it
// as a refused login.
#include "MainWindowFixture.h"
#include "support/HttpTestServer.h"
#include "support/WaitFor.h"

#include "core/Constants.h"
#include "manager/DownloadSystem.h"
#include "manager/LocalDownloadInfo.h"
#include "platform/Registry.h"
#include "ui/AuthWindow.h"
#include "ui/ListCommands.h"

#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace kalvo {
namespace {

// This is the size of the pattern body served at the protected address. The finished file is
// compared with PatternBytes of the same length.
constexpr int64_t kSize = 300000;

class AuthWindowTest : public test::MainWindowFixture {
protected:
    void SetUp() override
    {
        test::MainWindowFixture::SetUp();
        WriteString(section::Options, key::DefaultDownloadDirectory, PathOf("downloads"));
        WriteInteger(section::Options, key::RetryTimes, 0);
        test::HttpReply reply = test::HttpReply::Pattern(kSize);
        // The site manager keeps the answers per host for the program's life:
        // each test's server wants credentials of its own.
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The realm and the password both carry the test's name. For example, the password for
        // TheUsersCredentialsFinishTheDownload is "s3cret TheUsersCredentialsFinishTheDownload",
        // which is what that test types in.
        realm_ = "Members of " + test;
        reply.realm = realm_;
        reply.user = "anna";
        reply.password = "s3cret " + test;
        server_.Handle("/secret.bin", reply);
        // SetUp returns only after the authentication window has appeared, so every test starts
        // with auth_ set. If the window never appears, the ASSERT stops the test.
        Start();
        ASSERT_TRUE(window_->ListCommands().AddAddress(server_.Url("/secret.bin")));
        ASSERT_TRUE(test::WaitFor([&] { return (auth_ = ShownWindow<TForm_Auth>()) != nullptr; }));
    }

    // Each test adds one address, so record 0 is its download.
    TLocalDownloadInfo* OnlyRecord() const { return services_->System().Records().Get(0); }
    template <typename T>
    T* In(const char* name) const
    {
        return auth_->findChild<T*>(name);
    }

    test::HttpTestServer server_;
    std::string realm_;
    TForm_Auth* auth_ = nullptr;
};

TEST_F(AuthWindowTest, TheUsersCredentialsFinishTheDownload)
{
    EXPECT_EQ("Authorization Required", auth_->windowTitle());
    EXPECT_EQ(QString::fromStdString(realm_), In<QLabel>("Label_Realm")->text());
    EXPECT_EQ("127.0.0.1", In<QLabel>("Label_Host")->text());
    EXPECT_EQ(QLineEdit::Password, In<QLineEdit>("Edit_Pass")->echoMode());
    QTest::keyClicks(In<QLineEdit>("Edit_User"), "anna");
    QTest::keyClicks(In<QLineEdit>("Edit_Pass"), "s3cret TheUsersCredentialsFinishTheDownload");
    QTest::mouseClick(In<QPushButton>("Button_OK"), Qt::LeftButton);

    // The download gets 30 s after the answer; if it times out, the record's status is printed.
    ASSERT_TRUE(test::WaitFor([&] { return OnlyRecord()->Status() == StatusDone; }, std::chrono::seconds(30)))
        << OnlyRecord()->Status();
    EXPECT_EQ(test::PatternBytes(0, kSize), test::ReadFileOrEmpty(OnlyRecord()->LocalFileName));
    // The last request must carry Basic credentials: the base64 of the user name, a colon and the
    // password.
    EXPECT_EQ("Basic " + test::Base64("anna:s3cret TheUsersCredentialsFinishTheDownload"),
              server_.Requests().back().Header("Authorization"));
    EXPECT_EQ(nullptr, ShownWindow<TForm_Auth>());
}

TEST_F(AuthWindowTest, CancelFailsTheDownloadAsARefusedLogin)
{
    // Cancel ends the download. The downloader list empties, the record gets StatusCouldntLogin
    // and the error image, and no local file is left behind.
    QTest::mouseClick(In<QPushButton>("Button_Cancel"), Qt::LeftButton);
    ASSERT_TRUE(test::WaitFor([&] { return services_->System().Downloaders().empty(); }));
    EXPECT_EQ(StatusCouldntLogin, OnlyRecord()->Status());
    EXPECT_EQ(ImageError, OnlyRecord()->ImageIndex);
    EXPECT_EQ(nullptr, ShownWindow<TForm_Auth>());
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(OnlyRecord()->LocalFileName)));
}

// The first window stays open while its download is deleted. A wrong password typed into it
// afterwards must not reach the second download, which finishes with the right credentials.
TEST_F(AuthWindowTest, AnAnswerAfterTheDownloadWasDeletedReachesNoConnection)
{
    TForm_Auth* first = auth_;
    services_->System().DeleteItems({OnlyRecord()});
    ASSERT_TRUE(test::WaitFor([&] { return services_->System().Records().Count() == 0; }));
    QTest::keyClicks(first->findChild<QLineEdit*>("Edit_Pass"), "wrong");
    QTest::mouseClick(first->findChild<QPushButton*>("Button_OK"), Qt::LeftButton);

    // The same address again: only the new download's connection gets the answer.
    ASSERT_TRUE(window_->ListCommands().AddAddress(server_.Url("/secret.bin")));
    ASSERT_TRUE(test::WaitFor([&] { return (auth_ = ShownWindow<TForm_Auth>()) != nullptr; }));
    QTest::keyClicks(In<QLineEdit>("Edit_User"), "anna");
    QTest::keyClicks(In<QLineEdit>("Edit_Pass"), "s3cret AnAnswerAfterTheDownloadWasDeletedReachesNoConnection");
    QTest::mouseClick(In<QPushButton>("Button_OK"), Qt::LeftButton);
    ASSERT_TRUE(test::WaitFor([&] { return OnlyRecord()->Status() == StatusDone; }, std::chrono::seconds(30)))
        << OnlyRecord()->Status();
    EXPECT_EQ(test::PatternBytes(0, kSize), test::ReadFileOrEmpty(OnlyRecord()->LocalFileName));
}

}  // namespace
}  // namespace kalvo
