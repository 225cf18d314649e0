// A colour choice: a button showing a stored colour (0x00BBGGRR, or a
// desktop colour number with 0x80000000) as a swatch; a click opens the
// colour picker. The stored form is kept, so a desktop colour stays one
// until the user picks another.
#pragma once

#include "core/Constants.h"

#include <QPushButton>

#include <functional>

namespace kalvo {

class TColorBox : public QPushButton {
public:
    explicit TColorBox(QWidget* parent = nullptr);

    Color Value() const { return value_; }
    // Shows `value` without calling OnChanged.
    void SetValue(Color value);
    // The user picked a colour, or SetUserValue was called.
    std::function<void()> OnChanged;
    // Takes `value` as if the user had picked it.
    void SetUserValue(Color value);

private:
    void Pick();
    Color value_ = 0;
};

// A QColor as a stored colour 0x00BBGGRR.
Color FromQColor(const QColor& color);

}  // namespace kalvo
