// Controls that several windows build the same way.
#pragma once

#include <QLineEdit>
#include <QPushButton>

namespace kalvo {

// A read-only text without frame on the window's colour, for a value the
// user may select and copy (an address, a path).
inline QLineEdit* NewReadOnlyField(QWidget* parent, const char* name)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setReadOnly(true);
    edit->setFrame(false);
    edit->setBackgroundRole(QPalette::Window);
    return edit;
}

// A button named `name` that runs the window's `run` when clicked; Enter in
// another control does not press it.
template <typename Window>
QPushButton* NewButton(Window* window, const char* name, const QString& caption, void (Window::*run)())
{
    auto* button = new QPushButton(caption, window);
    button->setObjectName(name);
    button->setAutoDefault(false);
    QObject::connect(button, &QPushButton::clicked, window, [window, run] { (window->*run)(); });
    return button;
}

}  // namespace kalvo
