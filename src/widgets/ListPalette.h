// The download list's colours: the stored colour of each image index turned
// into a QColor once (when the list is built and after the options change),
// so painting a cell never reads the settings.
#pragma once

#include "core/Constants.h"

#include <QColor>
#include <QPalette>

#include <array>

namespace kalvo {

// A stored colour as a QColor: 0x00BBGGRR, or 0x80000000 | n for the
// desktop's colour number n (window, text, grey text, ...) taken from `palette`.
QColor ToQColor(Color color, const QPalette& palette);

class TListPalette {
public:
    // Reads the colour of every image index from the settings.
    void Load(const QPalette& palette);
    // The text colour of a row with this image index.
    QColor Of(int imageIndex) const;

private:
    std::array<QColor, 16> colors_{};
};

}  // namespace kalvo
