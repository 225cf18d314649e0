/*
 * A small window that counts down to the power-off. Start resets the count, shows the window and
 * starts a one-second timer. Each Tick lowers the count and updates the label. The last Tick stops
 * the timer, hides the window and runs the power-off once, warning through the message boxes if it
 * fails. Cancel goes through reject, which stops the timer so nothing runs.
 */
#include "ui/PowerOffCountdown.h"

#include "core/ReportError.h"
#include "manager/PowerOff.h"
#include "ui/MessageBoxes.h"
#include "ui/ProgramTitle.h"
#include "ui/QtText.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kalvo {

TPowerOffCountdown::TPowerOffCountdown(TMessageBoxes& boxes, std::function<QString(const char*)> translate, int seconds,
                                       QWidget* parent)
    : QDialog(parent), boxes_(boxes), translate_(std::move(translate)), seconds_(seconds), text_(new QLabel(this))
{
    setObjectName("Form_PowerOff");
    setWindowTitle(ApplicationTitle());
    text_->setObjectName("Label_PowerOff");
    auto* cancel = new QPushButton(translate_("Cancel"), this);
    cancel->setObjectName("Button_CancelPowerOff");
    // Cancel goes through reject, so the timer is stopped the same way as with Escape.
    connect(cancel, &QPushButton::clicked, this, &TPowerOffCountdown::reject);
    auto* column = new QVBoxLayout(this);
    column->addWidget(text_);
    column->addWidget(cancel, 0, Qt::AlignCenter);
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
}

void TPowerOffCountdown::Start()
{
    if (Counting())
        return;
    // With 30 seconds the label first shows 30. Ticks then show 29 down to 1, and the 30th tick,
    // which brings left_ to 0, runs the power-off.
    left_ = seconds_;
    ShowLeft();
    show();
    raise();
    timer_.start();
}

void TPowerOffCountdown::ShowLeft()
{
    text_->setText(translate_("All downloads are done. The computer powers off in %1 seconds.").arg(left_));
}

void TPowerOffCountdown::Tick()
{
    if (--left_ > 0) {
        ShowLeft();
        return;
    }
    // The timer stops before the power-off runs, so no later tick can run it again. Counting()
    // turns false, and Start may begin a new countdown afterwards.
    timer_.stop();
    hide();
    std::string failure;
    bool done = false;
    Contain("function TWinReboot.WinExit(flags: integer): boolean", [&] { done = RunPowerOff(failure); });
    if (!done)
        boxes_.Warn(translate_("The computer could not be powered off:") + "\n" + Q(failure));
}

void TPowerOffCountdown::reject()
{
    timer_.stop();
    QDialog::reject();
}

}  // namespace kalvo
