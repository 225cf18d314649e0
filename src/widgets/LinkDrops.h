// The link that a drag from a browser, a file manager or a text field carries.
#pragma once

#include <optional>
#include <string>

class QMimeData;

namespace kalvo {

// The first address of a "text/uri-list", else the plain text, without the
// blanks around it; nothing when the drag carries neither, or carries rows of
// the program's own download list.
std::optional<std::string> DraggedLink(const QMimeData& data);

}  // namespace kalvo
