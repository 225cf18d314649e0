#include "widgets/ListPalette.h"

#include "manager/ListColors.h"

namespace kalvo {

namespace {

constexpr Color kSystemColor = 0x80000000u;

// The desktop colours that stored colour values may name, by their number.
QPalette::ColorRole RoleOf(Color number)
{
    switch (number) {
    case 5: return QPalette::Base;              // window background
    case 8: return QPalette::Text;              // window text
    case 13: return QPalette::Highlight;        // selection
    case 14: return QPalette::HighlightedText;  // selected text
    case 15: return QPalette::Button;           // button face
    case 16: return QPalette::Mid;              // button shadow
    case 17: return QPalette::PlaceholderText;  // grey text
    case 18: return QPalette::ButtonText;       // button text
    default: return QPalette::WindowText;
    }
}

}  // namespace

QColor ToQColor(Color color, const QPalette& palette)
{
    if (color & kSystemColor)
        return palette.color(RoleOf(color & ~kSystemColor));
    return QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF));
}

void TListPalette::Load(const QPalette& palette)
{
    for (size_t index = 0; index < colors_.size(); ++index)
        colors_[index] = ToQColor(ImageIndexToColor(int(index)), palette);
}

QColor TListPalette::Of(int imageIndex) const
{
    if (imageIndex < 0 || size_t(imageIndex) >= colors_.size())
        return colors_.back();
    return colors_[size_t(imageIndex)];
}

}  // namespace kalvo
