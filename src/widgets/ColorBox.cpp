/*
 * Keeps a stored colour in value_ and shows it as a swatch icon plus the colour's name. SetValue
 * only repaints, while SetUserValue and the picker also call OnChanged.
 */
#include "widgets/ColorBox.h"

#include "widgets/ListPalette.h"

#include <QColorDialog>
#include <QPainter>
#include <QPixmap>

namespace kalvo {

TColorBox::TColorBox(QWidget* parent) : QPushButton(parent)
{
    setAutoDefault(false);
    setIconSize(QSize(48, 14));
    connect(this, &QPushButton::clicked, this, [this] { Pick(); });
    // Colour 0 is shown at once, so the button has a swatch before any value is set.
    SetValue(0);
}

void TColorBox::SetValue(Color value)
{
    value_ = value;
    const QColor color = ToQColor(value, palette());
    QPixmap swatch(iconSize());
    swatch.fill(color);
    // Outlines the swatch; the rect is shrunk by one because drawRect with the default pen covers
    // one pixel more than the rect.
    QPainter(&swatch).drawRect(swatch.rect().adjusted(0, 0, -1, -1));
    setIcon(QIcon(swatch));
    setText(color.name());
}

void TColorBox::SetUserValue(Color value)
{
    SetValue(value);
    if (OnChanged)
        OnChanged();
}

void TColorBox::Pick()
{
    const QColor chosen = QColorDialog::getColor(ToQColor(value_, palette()), this);
    // A cancelled dialog gives an invalid colour, and the value stays as it was.
    if (chosen.isValid())
        SetUserValue(FromQColor(chosen));
}

Color FromQColor(const QColor& color)
{
    // Red goes in the low byte, then green, then blue: QColor(0x11, 0x22, 0x33) becomes
    // 0x00332211.
    return Color(uint32_t(color.red()) | uint32_t(color.green()) << 8 | uint32_t(color.blue()) << 16);
}

}  // namespace kalvo
