// The category editor ("Add Category"), for a new category and for editing
// one: name, extensions, default folder and the two switches. OK checks the
// fields and shows what is wrong beside the field concerned, so a field
// never holds an error text that a second OK would store.
#pragma once

#include <QDialog>

#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kalvo {

class TCategory;
class TCategoryList;
class TMessageBoxes;
class TProgramServices;

class TForm_AddCategory : public QDialog {
public:
    TForm_AddCategory(TProgramServices& services, TMessageBoxes& boxes, QWidget* parent = nullptr);
    ~TForm_AddCategory() override;

    // Empty fields for a new category; the switches from the settings.
    void Clear();
    // The fields of an existing category, for editing it.
    void UpdateForm(const TCategory& category);
    // The fields into `category` (nothing is saved here).
    void UpdateCategory(TCategory& category) const;
    // True while the editor adds a new category.
    bool NewCategory() const { return editing_ == nullptr; }

    // OK's checks in order; the first problem is shown and stops the close.
    // When all pass, the extensions join the known extensions setting.
    bool Validate();
    void accept() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void done(int result) override;

private:
    QLineEdit* AddField(const char* label, const char* name, QLabel*& error);
    void ShowError(QLabel* error, const char* text);
    void ClearErrors();
    bool CheckName();
    bool CheckFolder();
    void ChooseFolder();
    QString Tr(const char* text) const;

    TProgramServices& services_;
    TMessageBoxes& boxes_;
    const TCategory* editing_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* extensions_ = nullptr;
    QLineEdit* folder_ = nullptr;
    QLabel* nameError_ = nullptr;
    QLabel* extensionsError_ = nullptr;
    QLabel* folderError_ = nullptr;
    QCheckBox* autoSave_ = nullptr;
    QCheckBox* showComplete_ = nullptr;
};

}  // namespace kalvo
