/*
 * Gives each icon name a number the first time it is seen and keeps the icons in the order they
 * were made, so a number stays valid as long as the object lives. File names whose types share an
 * icon name share a number.
 */
#include "widgets/FileIcons.h"

namespace kalvo {

int TFileIcons::IndexOf(const std::string& fileName)
{
    const QMimeType type = mimes_.mimeTypeForFile(QString::fromStdString(fileName), QMimeDatabase::MatchExtension);
    const QString name = type.iconName();
    if (auto found = indexes_.find(name); found != indexes_.end())
        return found->second;
    // Themes often lack the exact type's icon but have its generic one.
    QIcon icon = QIcon::fromTheme(name, QIcon::fromTheme(type.genericIconName(), QIcon::fromTheme("text-x-generic")));
    icons_.push_back(icon);
    // Numbers start at 1: the first icon is number 1 and is stored at 0, so 0 gives an empty icon.
    return indexes_[name] = int(icons_.size());
}

QIcon TFileIcons::Icon(int index) const
{
    if (index < 1 || size_t(index) > icons_.size())
        return {};
    return icons_[size_t(index) - 1];
}

}  // namespace kalvo
