/*
 * Case-insensitive text helpers that convert UTF-8 through QString, so case follows Qt's Unicode
 * rules.
 */
#include "manager/TextCase.h"

#include <QString>

namespace kalvo {

std::string LowerText(const std::string& text)
{
    return QString::fromStdString(text).toLower().toStdString();
}

bool SameText(const std::string& a, const std::string& b)
{
    // Byte-equal texts return at once without converting.
    return a == b || QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

int CompareText(const std::string& a, const std::string& b)
{
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive);
}

}  // namespace kalvo
