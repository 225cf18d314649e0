// The program keeps its texts as std::string (UTF-8); Qt shows QString.
#pragma once

#include <QString>

#include <string>

namespace kalvo {

inline QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

}  // namespace kalvo
