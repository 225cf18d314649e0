/*
 * Starts outside programs as independent processes. Each public function turns its input into a
 * program name and an argument list and passes them to StartDetached, which throws when the
 * program is empty or cannot be started. That throw happens inside the lambda given to Contain,
 * and Contain's bool is what the caller gets back.
 */
#include "platform/Shell.h"

#include "core/ReportError.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <stdexcept>

namespace kalvo {

namespace {

// Both failures throw, so they leave the caller's lambda the same way. An empty program is refused
// before Qt is asked to start anything.
void StartDetached(const QString& program, const QStringList& arguments, const QString& folder = {})
{
    if (program.isEmpty())
        throw std::invalid_argument("nothing to start");
    if (!QProcess::startDetached(program, arguments, folder))
        throw std::runtime_error("cannot start " + program.toStdString());
}

// The desktop's opener; tests name a recorder instead.
QString OpenCommand()
{
    // An unset variable and one set to an empty string both fall back to xdg-open.
    const QString command = qEnvironmentVariable("KALVO_OPEN_COMMAND");
    return command.isEmpty() ? QStringLiteral("xdg-open") : command;
}

}  // namespace

bool Callbrowser(const std::string& urlOrDocument)
{
    return Contain("procedure Callbrowser(URL : string)", [&] {
        // An empty address is refused here, so the opener is never started without an argument.
        if (urlOrDocument.empty())
            throw std::invalid_argument("nothing to open");
        StartDetached(OpenCommand(), {QString::fromStdString(urlOrDocument)});
    });
}

bool RunFile(const std::string& commandLine)
{
    return Contain("procedure RunFile(CommandLine : string)", [&] {
        // Shell-like splitting: 'player "my file.mp3"' gives the program player and the single
        // argument my file.mp3. A blank line gives no words, so the program stays empty and
        // StartDetached throws.
        QStringList arguments = QProcess::splitCommand(QString::fromStdString(commandLine));
        const QString program = arguments.isEmpty() ? QString() : arguments.takeFirst();
        StartDetached(program, arguments);
    });
}

bool StartInFolder(const std::string& program, const std::vector<std::string>& arguments, const std::string& folder)
{
    return Contain("procedure StartInFolder(Program, Folder : string)", [&] {
        QStringList list;
        for (const std::string& argument : arguments)
            list << QString::fromStdString(argument);
        StartDetached(QString::fromStdString(program), list, QString::fromStdString(folder));
    });
}

}  // namespace kalvo
