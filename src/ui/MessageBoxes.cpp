/*
 * Qt side of the message-box interface. Each call opens a modal Qt message box or file dialog over
 * parent_, captioned with the application title, and returns the user's answer. An empty string
 * means the user cancelled a picker.
 */
#include "ui/MessageBoxes.h"

#include "core/Constants.h"
#include "ui/ProgramTitle.h"
#include "ui/QtText.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace kalvo {

bool TQtMessageBoxes::AskYesNo(const QString& text)
{
    // Qt's own Yes and No are not translated: the buttons take the program's words.
    QMessageBox box(QMessageBox::Question, ApplicationTitle(), text, QMessageBox::Yes | QMessageBox::No, parent_);
    // No is the default button, so pressing Enter without choosing answers No.
    box.setDefaultButton(QMessageBox::No);
    box.button(QMessageBox::Yes)->setText(Q(TextYes));
    box.button(QMessageBox::No)->setText(Q(TextNo));
    // Any result other than Yes, including closing the box, yields false.
    return box.exec() == QMessageBox::Yes;
}

void TQtMessageBoxes::Warn(const QString& text)
{
    QMessageBox::warning(parent_, ApplicationTitle(), text);
}

void TQtMessageBoxes::Inform(const QString& text)
{
    QMessageBox::information(parent_, ApplicationTitle(), text);
}

QString TQtMessageBoxes::ChooseFolder(const QString& caption, const QString& start)
{
    return QFileDialog::getExistingDirectory(parent_, caption, start);
}

QString TQtMessageBoxes::ChooseSaveFile(const QString& caption, const QString& start, const QString& filter)
{
    return QFileDialog::getSaveFileName(parent_, caption, start, filter);
}

}  // namespace kalvo
