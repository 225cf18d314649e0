#include "ui/SavePathCheck.h"

#include "ui/MessageBoxes.h"

#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

namespace kalvo {

namespace {

// Whether the file can be written, without changing it: an existing file is
// opened for writing and closed, a new one created and removed again.
bool Writable(const QString& path)
{
    QFile file(path);
    if (QFileInfo(path).isDir())
        return false;
    if (file.exists())
        return file.open(QIODevice::ReadWrite);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    file.close();
    return file.remove();
}

}  // namespace

bool TSavePathCheck::Accepts(const QString& path) const
{
    const QFileInfo file(path);
    const QString quoted = " \"" + path + "\" ";
    // A folder of that name is no file to overwrite; the checks below refuse it.
    if (file.exists() && !file.isDir() &&
        !Boxes.AskYesNo(Translate("The file") + quoted + Translate("already exists. Do you want to overwrite it?")))
        return false;
    const auto refuse = [&](const QString& warning) {
        Boxes.Warn(warning);
        return false;
    };
    if (InUse && InUse(path.toStdString()))
        return refuse(
            Translate("This file name is in use by another downloading process. Please choose another file name."));
    if (!file.isAbsolute() || file.fileName().isEmpty() || path.endsWith('/'))
        return refuse(Translate("Please enter a valid filepath."));
    const QString folder = file.absolutePath();
    if (QFileInfo(folder).isDir())
        return Writable(path) || refuse(Translate("The file") + quoted + Translate("couldn't be opened for writing."));
    if (!Boxes.AskYesNo(Translate("The directory") + " \"" + folder + "\" " +
                        Translate("doesn't exist. Do you want to create it?")))
        return false;
    std::error_code error;
    std::filesystem::create_directories(folder.toStdString(), error);
    return QFileInfo(folder).isDir() || refuse(Translate("The directory couldn't be created."));
}

}  // namespace kalvo
