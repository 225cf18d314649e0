#include "platform/Shell.h"

#include "core/ReportError.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <stdexcept>

namespace kalvo {

namespace {

void StartDetached(const QString& program, const QStringList& arguments)
{
    if (program.isEmpty())
        throw std::invalid_argument("nothing to start");
    if (!QProcess::startDetached(program, arguments))
        throw std::runtime_error("cannot start " + program.toStdString());
}

}  // namespace

bool Callbrowser(const std::string& urlOrDocument)
{
    return Contain("procedure Callbrowser(URL : string)", [&] {
        if (urlOrDocument.empty())
            throw std::invalid_argument("nothing to open");
        StartDetached(QStringLiteral("xdg-open"), {QString::fromStdString(urlOrDocument)});
    });
}

bool RunFile(const std::string& commandLine)
{
    return Contain("procedure RunFile(CommandLine : string)", [&] {
        QStringList arguments = QProcess::splitCommand(QString::fromStdString(commandLine));
        const QString program = arguments.isEmpty() ? QString() : arguments.takeFirst();
        StartDetached(program, arguments);
    });
}

}  // namespace kalvo
