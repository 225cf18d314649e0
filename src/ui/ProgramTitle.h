// The product's name and the captions built of it.
#pragma once

#include <QString>

namespace kalvo {

// "Kalvo Downloader": the task bar's and every message box's caption.
inline QString ApplicationTitle()
{
    return QStringLiteral("Kalvo Downloader");
}

// The main window's caption: the title and the project's version.
inline QString MainWindowCaption()
{
    return ApplicationTitle() + QStringLiteral(" ") + QStringLiteral(KALVO_VERSION);
}

}  // namespace kalvo
