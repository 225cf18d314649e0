// The about box: the program's name, version, web site (a click opens it),
// a copyright line and a word of thanks.
#pragma once

#include <QDialog>

namespace kalvo {

class TProgramServices;

class TForm_AboutBox : public QDialog {
public:
    explicit TForm_AboutBox(TProgramServices& services, QWidget* parent = nullptr);
};

}  // namespace kalvo
