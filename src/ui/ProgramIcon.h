// The program's own icon (data/icons/kalvo-downloader.svg), from the
// desktop's icon theme when installed there.
#pragma once

#include <QIcon>

namespace kalvo {

QIcon ProgramIcon();

}  // namespace kalvo
