#include "ui/MessageBoxes.h"

#include "ui/ProgramTitle.h"

#include <QFileDialog>
#include <QMessageBox>

namespace kalvo {

bool TQtMessageBoxes::AskYesNo(const QString& text)
{
    return QMessageBox::question(parent_, ApplicationTitle(), text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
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
