// The program's own question box: its buttons speak the user's language
// (Qt's standard Yes and No would stay English) and give the answer clicked.
#include "MainWindowFixture.h"

#include "platform/Registry.h"
#include "platform/SettingsKeys.h"
#include "ui/MessageBoxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace kalvo {
namespace {

class MessageBoxesTest : public test::MainWindowFixture {
protected:
    // Asks `boxes` a question and clicks the button captioned `click`; returns
    // the answer and the two captions seen.
    std::pair<bool, QStringList> Ask(TQtMessageBoxes& boxes, const QString& click)
    {
        QStringList captions;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(nullptr, box);
            for (QAbstractButton* button : box->buttons())
                captions << button->text();
            captions.sort();
            for (QAbstractButton* button : box->buttons())
                if (button->text() == click)
                    button->click();
        });
        const bool answer = boxes.AskYesNo("Delete?");
        return {answer, captions};
    }
};

TEST_F(MessageBoxesTest, QuestionButtonsSpeakTheChosenLanguage)
{
    WriteString(section::Options, key::CurrentLanguage, "Deutsch");
    WriteString(section::Options, key::TranslationFile, "Deutsch.kvt");
    Start();
    TQtMessageBoxes boxes(window_.get());
    const auto [yes, captions] = Ask(boxes, "Ja");
    EXPECT_EQ(QStringList({"Ja", "Nein"}), captions);
    EXPECT_TRUE(yes);
    EXPECT_FALSE(Ask(boxes, "Nein").first);
}

}  // namespace
}  // namespace kalvo
