// The text viewer (F3 on a finished download): a window of its own showing a
// file as plain text in a fixed-pitch font, read-only. Escape closes it.
#pragma once

#include <QWidget>

#include <string>

class QPlainTextEdit;

namespace kalvo {

class TForm_Viewer : public QWidget {
public:
    explicit TForm_Viewer(QWidget* parent = nullptr);

    // Shows the file's text (at most the first few MiB, so a huge file does
    // not freeze the program), captioned with its name. False when the file
    // cannot be read.
    bool LoadFile(const std::string& fileName);
    QPlainTextEdit& Text() { return *text_; }
    // The note after the text of a file that is cut (translated by the caller).
    QString CutNote = "The file is longer; only its first 8 MiB are shown.";

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QPlainTextEdit* text_;
};

}  // namespace kalvo
