// The authentication window ("Authorization Required") of a connection whose
// server asks for a user and password (HTTP 401, or 407 from a proxy). OK
// stores the credentials for the host and realm and restarts every
// connection waiting for them; Cancel fails those of the realm as a refused
// login. Either closes the window, which then goes; closing it by its title
// bar only hides it and the connections keep waiting.
#pragma once

#include "core/Url.h"

#include <QDialog>

class QLineEdit;

namespace kalvo {

class TDownloader;
class TPartDownloadSlot;
class TProgramServices;

class TForm_Auth : public QDialog {
public:
    TForm_Auth(TProgramServices& services, TDownloader& job, const TPartDownloadSlot& slot, QWidget* owner);

    void accept() override;
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QString Tr(const char* text) const;
    void Finish();

    TProgramServices& services_;
    TDownloader* job_;  // used only while the download system still keeps it
    TUrl site_;
    std::string realm_;
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
    bool answered_ = false;
};

}  // namespace kalvo
