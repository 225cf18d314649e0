/*
 * Builds the progress texts: the name prefixed by its rounded percentage, and the same text cut
 * for a tray tip.
 */
#include "ui/ProgressTexts.h"

#include <QString>

#include <cmath>

namespace kalvo {

std::string ProgressCaption(int64_t received, int64_t size, const std::string& name)
{
    if (size <= 0)
        return name;
    // 450 of 1000 gives "45% name"; 999 of 1000 is 99.9, which rounds to 100.
    const auto percent = int64_t(std::llround(double(received) / double(size) * 100.0));
    return std::to_string(percent) + "% " + name;
}

std::string TrayTip(int64_t received, int64_t size, const std::string& name)
{
    const QString tip = QString::fromStdString(ProgressCaption(received, size, name));
    // The text is cut after conversion to QString, so the limit counts QString units, not UTF-8
    // bytes.
    return tip.left(qsizetype(kTrayTipLength)).toStdString();
}

}  // namespace kalvo
