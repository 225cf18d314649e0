// The save dialog ("Save As...") of a new download whose local file name is
// not decided: where to save it, under which category, with which
// description; then Start, Schedule, Abort, or Ignore this link in the
// future. Its job already asks the server while the dialog waits and
// reports the size into it. An existing file is only checked here, never
// deleted: it is replaced when the new one is complete.
#pragma once

#include "manager/DownloadWindows.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kalvo {

class TDownloader;
class TLocalDownloadInfo;
class TMessageBoxes;
class TProgramServices;

class TForm_DownloadFileInfo : public QWidget, public TFileInfoWindow {
public:
    TForm_DownloadFileInfo(TProgramServices& services, TMessageBoxes& boxes, TDownloader& job);

    // TFileInfoWindow
    bool Visible() const override { return isVisible(); }
    void ShowSizeText(const std::string& text) override;
    void ShowError(const std::string& lastError, Color color) override;

    // The checks of the chosen path, stopping at the first problem (shown to
    // the user); true when the download may be stored there.
    bool SubmitedInfoCorrect();
    void Start();
    void Schedule();
    void Abort();
    void IgnoreLink();
    // Fills the category list: an empty entry, then the categories in tree order.
    void PopulateCategoryComboBox();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Build();
    QPushButton* AddButton(const char* name, const char* caption, void (TForm_DownloadFileInfo::*run)());
    void CategoryChosen();
    void ChangeFile();
    void NewCategory();
    // The category of the selected entry; none for the empty entry.
    class TCategory* ChosenCategory() const;
    // Puts the current file name into `folder`.
    void MoveToFolder(const std::string& folder);
    void Finish();
    void TakeFields();
    QString Tr(const char* text) const;

    TProgramServices& services_;
    TMessageBoxes& boxes_;
    TDownloader& job_;
    TLocalDownloadInfo& record_;
    QLineEdit* url_ = nullptr;
    QLineEdit* saveAs_ = nullptr;
    QComboBox* category_ = nullptr;
    QLineEdit* description_ = nullptr;
    QLineEdit* checksum_ = nullptr;
    QLabel* size_ = nullptr;
    QPushButton* start_ = nullptr;
    bool handled_ = false;
};

}  // namespace kalvo
