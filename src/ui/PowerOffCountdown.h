// The short countdown before powering off after downloading: a small window
// that counts the seconds down and offers Cancel; at zero the power-off
// command runs once, and a failure is shown.
#pragma once

#include <QDialog>
#include <QTimer>

#include <functional>

class QLabel;

namespace kalvo {

class TMessageBoxes;

class TPowerOffCountdown : public QDialog {
public:
    TPowerOffCountdown(TMessageBoxes& boxes, std::function<QString(const char*)> translate, int seconds,
                       QWidget* parent = nullptr);

    // Shows the window and starts counting; does nothing while it counts.
    void Start();
    bool Counting() const { return timer_.isActive(); }
    // Stops the countdown; nothing is run.
    void reject() override;

private:
    void Tick();
    void ShowLeft();

    TMessageBoxes& boxes_;
    std::function<QString(const char*)> translate_;
    const int seconds_;
    int left_ = 0;
    QTimer timer_;
    QLabel* text_;
};

}  // namespace kalvo
