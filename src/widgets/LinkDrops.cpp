#include "widgets/LinkDrops.h"

#include "widgets/DownloadListView.h"

#include <QMimeData>

namespace kalvo {

std::optional<std::string> DraggedLink(const QMimeData& data)
{
    // Rows dragged out of the download list carry their addresses too; they
    // are downloads already, not new links.
    if (data.hasFormat(kDownloadRowsMime))
        return std::nullopt;
    // The list's text, not QUrl's decoding of it: escapes and path stay as sent.
    for (const QByteArray& line : data.data("text/uri-list").split('\n')) {
        const QByteArray address = line.trimmed();
        if (!address.isEmpty() && !address.startsWith('#'))
            return address.toStdString();
    }
    if (data.hasText() && !data.text().trimmed().isEmpty())
        return data.text().trimmed().toStdString();
    return std::nullopt;
}

}  // namespace kalvo
