// kalvo-native-host: started by a browser for the Kalvo Downloader extension;
// hands each address it is sent to the running program, or starts the
// program with it when none runs.
#include "integration/NativeHost.h"
#include "integration/SingleInstance.h"

#include <QCoreApplication>
#include <QProcess>

#include <unistd.h>

int main(int argc, char** argv)
{
    using namespace kalvo;
    QCoreApplication app(argc, argv);
    // The program beside this one (KALVO_PROGRAM names another, for tests).
    const QString program = qEnvironmentVariableIsSet("KALVO_PROGRAM")
                                ? qEnvironmentVariable("KALVO_PROGRAM")
                                : QCoreApplication::applicationDirPath() + "/kalvo";
    const TNativeHost host(
        [](const std::string& text) {
            return int(HandOver(InstanceSocketPath(), text, std::chrono::milliseconds(5000)));
        },
        [&program](const std::string& text) {
            return QProcess::startDetached(program, {QString::fromStdString(text)});
        });
    return RunNativeHost(host, STDIN_FILENO, STDOUT_FILENO);
}
