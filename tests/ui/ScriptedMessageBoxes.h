// Message boxes answered from a script: each question takes the next
// prepared answer (No when none is left), and every text shown is recorded.
#pragma once

#include "ui/MessageBoxes.h"

#include <QStringList>

#include <deque>

namespace kalvo::test {

class ScriptedMessageBoxes : public TMessageBoxes {
public:
    std::deque<bool> Answers;
    std::deque<QString> Folders;  // folder pickers' choices; cancelled when none is left
    std::deque<QString> Files;    // save-file pickers' choices; cancelled when none is left
    QStringList Questions, Warnings, Messages;

    bool AskYesNo(const QString& text) override
    {
        Questions << text;
        if (Answers.empty())
            return false;
        const bool answer = Answers.front();
        Answers.pop_front();
        return answer;
    }
    void Warn(const QString& text) override { Warnings << text; }
    void Inform(const QString& text) override { Messages << text; }
    QString ChooseFolder(const QString&, const QString&) override { return Take(Folders); }
    QString ChooseSaveFile(const QString&, const QString&, const QString&) override { return Take(Files); }

private:
    static QString Take(std::deque<QString>& choices)
    {
        if (choices.empty())
            return {};
        const QString choice = choices.front();
        choices.pop_front();
        return choice;
    }
};

}  // namespace kalvo::test
