/*
 * The login dialog for a download whose server asked for credentials. It takes the realm and the
 * mirror's address from the waiting slot, and it fills the user field from the address. OK hands
 * the typed user and password to the download system for that site and realm, and Cancel refuses
 * the login there. Either button hides the dialog and deletes it later. Closing it from the title
 * bar leaves it existing and still unanswered.
 */
#include "ui/AuthWindow.h"

#include "core/ReportError.h"
#include "engine/PartDownloadSlot.h"
#include "manager/DownloadSystem.h"
#include "ui/ProgramIcon.h"
#include "ui/ProgramServices.h"
#include "ui/QtText.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace kalvo {

TForm_Auth::TForm_Auth(TProgramServices& services, TDownloader& job, const TPartDownloadSlot& slot, QWidget* owner)
    : QDialog(owner, Qt::Window), services_(services), job_(&job), realm_(slot.Realm)
{
    // Without a mirror the site stays a default TUrl, so the Host label and the user field start
    // empty.
    if (slot.Mirror)
        site_ = slot.Mirror->Url;
    setObjectName("Form_Auth");
    setWindowTitle(Tr("Authorization Required"));
    setWindowIcon(ProgramIcon());
    auto* form = new QFormLayout(this);
    auto* realm = new QLabel(Q(realm_), this);
    realm->setObjectName("Label_Realm");
    form->addRow(Tr("Realm:"), realm);
    auto* host = new QLabel(Q(site_.Host), this);
    host->setObjectName("Label_Host");
    form->addRow(Tr("Host:"), host);
    user_ = new QLineEdit(Q(site_.User), this);
    user_->setObjectName("Edit_User");
    user_->setMinimumWidth(200);
    form->addRow(Tr("User:"), user_);
    // The password field never starts filled, even when the address has a user.
    password_ = new QLineEdit(this);
    password_->setObjectName("Edit_Pass");
    password_->setEchoMode(QLineEdit::Password);
    form->addRow(Tr("Pass:"), password_);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(Tr("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName("Button_OK");
    ok->setDefault(true);
    buttons->addButton(Tr("Cancel"), QDialogButtonBox::RejectRole)->setObjectName("Button_Cancel");
    connect(buttons, &QDialogButtonBox::accepted, this, &TForm_Auth::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TForm_Auth::reject);
    form->addRow(buttons);
    // The dialog is fixed at the size its rows need, so it cannot be resized.
    setFixedSize(sizeHint());
}

QString TForm_Auth::Tr(const char* text) const
{
    return Q(services_.Translate(text));
}

void TForm_Auth::accept()
{
    // This flag is set before the download system is called, so a close arriving later does not
    // treat the window as unanswered.
    answered_ = true;
    services_.System().AnswerAuthentication(job_, site_, realm_, user_->text().toStdString(),
                                            password_->text().toStdString());
    Finish();
}

void TForm_Auth::reject()
{
    answered_ = true;
    services_.System().RefuseAuthentication(job_, site_, realm_);
    Finish();
}

void TForm_Auth::Finish()
{
    hide();
    // deleteLater lets the current signal handler return before the window is destroyed.
    deleteLater();
}

void TForm_Auth::closeEvent(QCloseEvent* event)
{
    // The title bar's close only hides the window; its connections keep waiting.
    event->accept();
    // Once answered, Finish has already hidden the window, so only an unanswered window is hidden
    // here.
    if (!answered_)
        hide();
}

}  // namespace kalvo
