/*
 * The theme's own program icon wins. Otherwise the shipped SVG is used if it exists, else a
 * generic theme icon.
 */
#include "ui/ProgramIcon.h"

#include "platform/Locations.h"

#include <QFile>

namespace kalvo {

QIcon ProgramIcon()
{
    const QString shipped = QString::fromStdString(ShippedFile("icons/kalvo-downloader.svg"));
    const QIcon fallback = QFile::exists(shipped) ? QIcon(shipped) : QIcon::fromTheme("folder-download");
    return QIcon::fromTheme("kalvo-downloader", fallback);
}

void UseDesktopIconTheme()
{
    // hicolor alone counts as no theme.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == "hicolor")
        QIcon::setThemeName("Adwaita");
}

}  // namespace kalvo
