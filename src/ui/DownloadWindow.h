// The progress window of one running download ("File Download"): where it is
// saved, its status, whether the server resumes, its address, time left,
// rate and size, one grid row per connection, a progress bar, and Pause,
// Abort and Properties. The download system feeds it while it is shown;
// closing only hides it.
#pragma once

#include "manager/DownloadWindows.h"

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace kalvo {

class TDownloader;
class TLocalDownloadInfo;
class TMessageBoxes;
class TProgramServices;

class TForm_Download : public QWidget, public TProgressWindow {
public:
    TForm_Download(TProgramServices& services, TMessageBoxes& boxes, TDownloader& job);

    // Opens the properties window of the download (the main window's command).
    std::function<void(TLocalDownloadInfo& record)> OnProperties;

    // TProgressWindow
    bool Visible() const override { return isVisible(); }
    void Refresh() override;
    void RefreshSlot(TPartDownloadSlot* slot) override;
    void RemoveSlot(TPartDownloadSlot* slot) override;
    void SetCaption(const std::string& caption) override;
    void ShowStatus(const std::string& status, Color color) override;
    void ShowInFront() override;
    void Hide() override { hide(); }
    void Close() override { close(); }

    void Pause();
    // Asks first; on Yes aborts the download and closes the window.
    void Abort();
    void Properties();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void Build();
    QLabel* AddValueLabel(const char* name);
    QPushButton* AddButton(const char* name, const char* caption, void (TForm_Download::*run)());
    // Gives every slot of the job a row, in slot order.
    void RebuildRows();
    int RowOf(const TPartDownloadSlot* slot) const;
    void SetCell(int row, int column, const QString& text);
    QString Tr(const char* text) const;
    TLocalDownloadInfo& Record() const;

    TProgramServices& services_;
    TMessageBoxes& boxes_;
    TDownloader& job_;
    QLineEdit* savePath_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* resume_ = nullptr;
    QLineEdit* url_ = nullptr;
    QLabel* timeLeft_ = nullptr;
    QLabel* rate_ = nullptr;
    QLabel* fileSize_ = nullptr;
    QTableWidget* grid_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* pause_ = nullptr;
    // Time left and rate change on the first refresh and then on every ninth.
    int refreshCountdown_ = 0;
};

}  // namespace kalvo
