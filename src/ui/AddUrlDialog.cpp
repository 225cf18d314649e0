/*
 * Runs the dialog that asks for one download address. The constructor lays out an editable combo
 * box above OK and Cancel and places the window through LoadPosition. Every showing reloads the
 * combo from the address history file. OK trims the text and records it in that file. The history
 * file name is read once in the constructor and used for both reading and writing. done(), which
 * accept and reject both end in, stores the window position.
 */
#include "ui/AddUrlDialog.h"

#include "manager/AddressHistory.h"
#include "ui/FormPosition.h"
#include "ui/ProgramServices.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kalvo {

namespace {

// The size the window gets when it is placed by default.
const QSize kDesignSize(420, 90);

}  // namespace

TForm_AddURL::TForm_AddURL(TProgramServices& services, QWidget* parent)
    : QDialog(parent), addresses_(new QComboBox(this)), historyFile_(AddressHistoryFile())
{
    setObjectName("Form_AddURL");
    setWindowTitle(QString::fromStdString(services.Translate("Enter URL to download:")));
    setMinimumSize(200, 85);
    addresses_->setObjectName("ComboBox_URL");
    addresses_->setEditable(true);
    addresses_->setMaxVisibleItems(10);
    // Pressing Enter does not add the typed text as a list item. The history grows only through
    // RememberAddress on OK.
    addresses_->setInsertPolicy(QComboBox::NoInsert);
    auto* buttons = new QDialogButtonBox(this);
    buttons->setObjectName("Panel_Buttons");
    QPushButton* ok =
        buttons->addButton(QString::fromStdString(services.Translate("OK")), QDialogButtonBox::AcceptRole);
    ok->setObjectName("SpeedButton_OK");
    // As the default button, OK is pressed by Enter in the combo box.
    ok->setDefault(true);
    QPushButton* cancel =
        buttons->addButton(QString::fromStdString(services.Translate("Cancel")), QDialogButtonBox::RejectRole);
    cancel->setObjectName("SpeedButton_Abort");
    connect(buttons, &QDialogButtonBox::accepted, this, &TForm_AddURL::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TForm_AddURL::reject);
    auto* column = new QVBoxLayout(this);
    column->addWidget(addresses_);
    column->addStretch(1);
    column->addWidget(buttons);
    // Without a parent the owner is QRect(100,100,420,90). Its centre is (309,144), and
    // subtracting half the design size (210,45) gives a default top-left of (99,99). With a
    // parent, the dialog is centred over the parent.
    const QRect owner = parent ? parent->geometry() : QRect(QPoint(100, 100), kDesignSize);
    LoadPosition(*this, QRect(owner.center() - QPoint(kDesignSize.width(), kDesignSize.height()) / 2, kDesignSize));
}

std::string TForm_AddURL::Address() const
{
    // Reads the combo's live text at each call and trims it every time.
    return addresses_->currentText().trimmed().toStdString();
}

void TForm_AddURL::showEvent(QShowEvent* event)
{
    // Clearing first stops a second showing from adding the history twice. Reading on every show
    // brings in addresses accepted since the last showing.
    addresses_->clear();
    for (const std::string& address : ReadAddressHistory(historyFile_))
        addresses_->addItem(QString::fromStdString(address));
    // Adding the first item to an editable combo makes it current and fills the edit text. That
    // text is emptied again here.
    addresses_->setEditText({});
    addresses_->setFocus();
    QDialog::showEvent(event);
}

void TForm_AddURL::accept()
{
    addresses_->setEditText(addresses_->currentText().trimmed());
    RememberAddress(historyFile_, Address());
    QDialog::accept();
}

void TForm_AddURL::done(int result)
{
    // The position is stored before the base class hides the dialog and sets its result.
    SavePosition(*this);
    QDialog::done(result);
}

}  // namespace kalvo
