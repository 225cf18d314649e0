/*
 * A top-level viewer that shows a file's first 8 MiB as read-only UTF-8 text without line
 * wrapping, restoring its window position when built and saving it when closed.
 */
#include "ui/TextViewer.h"

#include "core/IndependentGeneralFunctions.h"
#include "ui/FormPosition.h"

#include <QFile>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace kalvo {

namespace {

// read() takes at most this many bytes; a UTF-8 character cut at the limit decodes as a
// replacement character.
constexpr qint64 kMaximumShown = 8 * 1024 * 1024;
const QRect kDesignGeometry(120, 120, 582, 382);

}  // namespace

TForm_Viewer::TForm_Viewer(QWidget* parent) : QWidget(parent, Qt::Window), text_(new QPlainTextEdit(this))
{
    setObjectName("Form_Viewer");
    // The viewer deletes itself when closed, so a caller must not keep its pointer past closing.
    setAttribute(Qt::WA_DeleteOnClose);
    text_->setObjectName("Memo_Text");
    text_->setReadOnly(true);
    text_->setFrameShape(QFrame::NoFrame);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(12);
    text_->setFont(font);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(text_);
    LoadPosition(*this, kDesignGeometry);
}

bool TForm_Viewer::LoadFile(const std::string& fileName)
{
    // The title is set before the file is opened, so a failed load still shows the name.
    setWindowTitle(QString::fromStdString(NameOf(fileName)));
    QFile file(QString::fromStdString(fileName));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QString shown = QString::fromUtf8(file.read(kMaximumShown));
    // A longer file is cut: the viewer says so instead of reading it whole.
    if (!file.atEnd())
        shown += "\n\n[" + CutNote + "]";
    text_->setPlainText(shown);
    return true;
}

void TForm_Viewer::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        close();
    else
        QWidget::keyPressEvent(event);
}

void TForm_Viewer::closeEvent(QCloseEvent* event)
{
    // Escape also arrives here, through close().
    SavePosition(*this);
    QWidget::closeEvent(event);
}

}  // namespace kalvo
