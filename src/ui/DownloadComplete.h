// The dialog that tells a download has completed ("Download Complete"): the
// address, the path and the size of the file, and what to do with it: open
// it or its folder with the desktop's handler, and for a ZIP archive extract
// it (into a folder the user chooses) or extract it into a private folder
// and start its installer. Closing it releases the job's windows.
#pragma once

#include "manager/DownloadWindows.h"
#include "ui/ArchiveActions.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kalvo {

class TDownloader;
class TMessageBoxes;
class TProgramServices;

class TForm_DownloadComplete : public QWidget, public TCompleteWindow {
public:
    TForm_DownloadComplete(TProgramServices& services, TMessageBoxes& boxes, TDownloader& job);

    // TCompleteWindow
    void ShowOnScreen() override;

    void OpenRun();
    void OpenFolder();
    void UnZip();
    void UnZipAndInstall();
    // Close (also Escape): "Do not show this dialog again" takes effect.
    void CloseClicked();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Build();
    QPushButton* AddButton(const char* name, const char* caption, void (TForm_DownloadComplete::*run)());
    // Hides the ZIP buttons unless the file is an archive (with an installer).
    void OfferArchiveButtons();
    QString Tr(const char* text) const;

    TProgramServices& services_;
    TMessageBoxes& boxes_;
    TDownloader& job_;
    TArchiveActions archive_;
    std::string path_;
    std::string categoryName_;  // the download's category when it finished, or ""
    QLineEdit* url_ = nullptr;
    QLineEdit* pathEdit_ = nullptr;
    QLabel* size_ = nullptr;
    QCheckBox* dontShow_ = nullptr;
    QPushButton* unzip_ = nullptr;
    QPushButton* unzipAndInstall_ = nullptr;
    bool released_ = false;
};

}  // namespace kalvo
