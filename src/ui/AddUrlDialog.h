// The Add URL dialog ("Enter URL to download:"): an editable list of the
// addresses typed before, OK and Cancel. OK remembers the trimmed address in
// the history file; what becomes of it is the caller's business.
#pragma once

#include <QDialog>

#include <string>

class QComboBox;

namespace kalvo {

class TProgramServices;

class TForm_AddURL : public QDialog {
public:
    TForm_AddURL(TProgramServices& services, QWidget* parent = nullptr);

    // The address as accepted (trimmed); empty before OK or when none was typed.
    std::string Address() const;
    QComboBox& Addresses() { return *addresses_; }

    // Fills the list from the history, empties the text, focuses it.
    void showEvent(QShowEvent* event) override;
    void accept() override;
    void done(int result) override;

private:
    QComboBox* addresses_;
    std::string historyFile_;
};

}  // namespace kalvo
