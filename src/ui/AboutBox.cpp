#include "ui/AboutBox.h"

#include "core/Constants.h"
#include "platform/Shell.h"
#include "ui/ProgramIcon.h"
#include "ui/ProgramServices.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace kalvo {

namespace {

// Each call makes a new label, because one widget cannot fill two grid cells. Both corners
// therefore ask for their own 32 by 32 pixmap.
QLabel* Icon(QWidget* parent)
{
    auto* icon = new QLabel(parent);
    icon->setPixmap(ProgramIcon().pixmap(32, 32));
    return icon;
}

// Each line gets an object name, is centred and wraps. Long text such as the comment then grows
// downward within the grid's width.
QLabel* Line(const QString& text, QWidget* parent, const char* name)
{
    auto* line = new QLabel(text, parent);
    line->setObjectName(name);
    line->setAlignment(Qt::AlignCenter);
    line->setWordWrap(true);
    return line;
}

}  // namespace

TForm_AboutBox::TForm_AboutBox(TProgramServices& services, QWidget* parent) : QDialog(parent)
{
    const auto tr = [&](const std::string& text) { return QString::fromStdString(services.Translate(text)); };
    const QString product = QString::fromStdString(std::string(ProductName));
    const QString site = QString::fromStdString(std::string(ProductWebSite));
    setObjectName("Form_AboutBox");
    setWindowTitle(tr("About") + " " + product);
    auto* grid = new QGridLayout(this);
    grid->addWidget(Icon(this), 0, 0, Qt::AlignTop | Qt::AlignLeft);
    grid->addWidget(Icon(this), 0, 2, Qt::AlignTop | Qt::AlignRight);
    QLabel* name = Line(product, this, "Label_ProductName");
    QFont large = name->font();
    large.setBold(true);
    // The name is 1.4 times the inherited size, so a 9 pt font becomes 12.6 pt.
    large.setPointSizeF(large.pointSizeF() * 1.4);
    name->setFont(large);
    grid->addWidget(name, 0, 1);
    // KALVO_VERSION is joined to "v." by the compiler, so it has to be a string literal.
    QLabel* version = Line("v." KALVO_VERSION, this, "Label_Version");
    QFont bold = version->font();
    bold.setBold(true);
    version->setFont(bold);
    grid->addWidget(version, 1, 1);
    QLabel* link = Line("<a href=\"" + site + "\">" + site + "</a>", this, "Label_WebSite");
    // Browser-style interaction lets a mouse click on the anchor emit linkActivated. With word
    // wrap off, the address stays on one line.
    link->setTextInteractionFlags(Qt::TextBrowserInteraction);
    link->setWordWrap(false);
    // Callbrowser's result is ignored, so a failure to start the opener shows nothing here.
    connect(link, &QLabel::linkActivated, this, [](const QString& address) { Callbrowser(address.toStdString()); });
    // The lines below the icons use the whole width.
    grid->addWidget(link, 2, 0, 1, 3);
    grid->addWidget(Line("Copyright © 2026 " + product, this, "Label_Copyright"), 3, 0, 1, 3);
    grid->addWidget(Line(QString::fromStdString(AboutComment), this, "Label_Comment"), 4, 0, 1, 3);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(tr("&OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName("Button_OK");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    grid->addWidget(buttons, 5, 0, 1, 3, Qt::AlignCenter);
    setMinimumWidth(360);
}

}  // namespace kalvo
