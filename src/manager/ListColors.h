// The colour of a download in the list, by its icon, in the colour theme the
// settings select.
#pragma once

#include "core/Constants.h"

namespace kalvo {

// The list colour of an image index in the colour theme selected by the
// settings (ColorTheme and the theme's colour keys in section "Options").
Color ImageIndexToColor(int imageIndex);

}  // namespace kalvo
