// The questions and messages the windows show, behind one small interface so
// that tests answer them from a script instead of a modal loop.
#pragma once

#include <QString>

class QWidget;

namespace kalvo {

class TMessageBoxes {
public:
    virtual ~TMessageBoxes() = default;
    // A yes/no question; true only for Yes.
    virtual bool AskYesNo(const QString& text) = 0;
    virtual void Warn(const QString& text) = 0;
    virtual void Inform(const QString& text) = 0;
    // A folder picker starting at `start`; empty when the user cancels.
    virtual QString ChooseFolder(const QString& caption, const QString& start) = 0;
    // A save-file picker starting at `start` with the filter `filter`; empty when cancelled.
    virtual QString ChooseSaveFile(const QString& caption, const QString& start, const QString& filter) = 0;
};

// Modal Qt message boxes captioned with the application title.
class TQtMessageBoxes : public TMessageBoxes {
public:
    explicit TQtMessageBoxes(QWidget* parent = nullptr) : parent_(parent) {}
    void SetParent(QWidget* parent) { parent_ = parent; }
    bool AskYesNo(const QString& text) override;
    void Warn(const QString& text) override;
    void Inform(const QString& text) override;
    QString ChooseFolder(const QString& caption, const QString& start) override;
    QString ChooseSaveFile(const QString& caption, const QString& start, const QString& filter) override;

private:
    QWidget* parent_;
};

}  // namespace kalvo
