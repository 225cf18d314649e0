// The program's own icon (data/icons/kalvo-downloader.svg), from the
// desktop's icon theme when installed there.
#pragma once

#include <QIcon>

namespace kalvo {

QIcon ProgramIcon();

// Where the desktop names no icon theme (a bare X server, a test), icons come
// from Adwaita, the theme installed with the program.
void UseDesktopIconTheme();

}  // namespace kalvo
