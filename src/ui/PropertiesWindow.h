// The properties window of one download: its address, where it is saved
// (changeable while it is not done, with the save dialog's checks), its
// description, category, status and size, refreshed while it is shown.
#pragma once

#include <QDialog>
#include <QTimer>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kalvo {

class TLocalDownloadInfo;
class TMessageBoxes;
class TProgramServices;

class TForm_Properties : public QDialog {
public:
    TForm_Properties(TProgramServices& services, TMessageBoxes& boxes, QWidget* parent = nullptr);

    // Shows `record` (kept until the next Fill).
    void Fill(TLocalDownloadInfo& record);
    // Status, size and the file field follow the record (every 50 ms while shown).
    void Refresh();
    // Shows the record modally; on OK (and while the record is still listed)
    // stores a changed path that passed the checks and the description, saves
    // the record and refreshes its row. False when nothing was stored.
    bool ShowProperties(TLocalDownloadInfo& record);

    void accept() override;
    void done(int result) override;

private:
    void ChangeFile();
    bool Listed() const;
    QString Tr(const char* text) const;

    TProgramServices& services_;
    TMessageBoxes& boxes_;
    TLocalDownloadInfo* record_ = nullptr;
    QLineEdit* url_;
    QLineEdit* saveTo_;
    QPushButton* change_;
    QLineEdit* description_;
    QLineEdit* category_;
    QLabel* status_;
    QLabel* size_;
    QTimer refresh_;
};

}  // namespace kalvo
