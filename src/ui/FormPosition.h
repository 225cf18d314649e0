// Where windows remember their place: one settings section per window,
// named by its trimmed component name + " Position", with Top, Left, Height,
// Width, Maximized and Minimized.
#pragma once

#include <QRect>

#include <string>

class QWidget;

namespace kalvo {

// Removes the last character while the last four characters hold "_", so
// "Form_Download_2" gives "Form_Download".
std::string TrimFormName(const std::string& name);

// The stored place of a window; `fallback` gives the values not stored.
struct TFormPosition {
    QRect Geometry;
    bool Maximized = false;
    bool Minimized = false;
};
TFormPosition ReadFormPosition(const std::string& formName, const QRect& fallback);
// Maximized or minimized windows store only that flag, so the normal geometry
// survives them.
void WriteFormPosition(const std::string& formName, const TFormPosition& position);

// The window's objectName names its section.
void SavePosition(const QWidget& form);
// Applies the stored geometry (defaults: `fallback`) and the maximized state;
// the minimized state is never applied.
void LoadPosition(QWidget& form, const QRect& fallback);
// A window whose frame lies wholly off `screen` moves to (1, 1) of it.
QRect KeptOnScreen(const QRect& frame, const QRect& screen);
// Whether a place is stored for the window (its stored Height is not 2, the
// value an absent key reads as).
bool PositionStored(const QWidget& form);
// KeptOnScreen on the primary screen.
void MakeSureFormIsOnScreen(QWidget& form);

}  // namespace kalvo
