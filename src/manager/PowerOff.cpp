/*
 * Runs the power-off command line through /bin/sh and waits for it. A failed start, a timeout or a
 * non-zero exit becomes a failure text.
 */
#include "manager/PowerOff.h"

#include <QProcess>

#include <cstdlib>

namespace kalvo {

std::string PowerOffCommand()
{
    const char* command = std::getenv("KALVO_POWEROFF_COMMAND");
    // An unset variable and an empty one both fall back to systemctl.
    return command && *command ? command : "systemctl poweroff";
}

bool RunPowerOff(std::string& failure)
{
    // A shell runs the command line, so that a redirected command may use its quoting.
    QProcess process;
    // The channels are merged so that the failure text also holds what the command wrote to
    // stderr.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start("/bin/sh", {"-c", QString::fromStdString(PowerOffCommand())});
    if (!process.waitForStarted() || !process.waitForFinished(60000)) {
        failure = process.errorString().toStdString();
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        failure = process.readAll().trimmed().toStdString();
        if (failure.empty())
            failure = "exit code " + std::to_string(process.exitCode());
        return false;
    }
    return true;
}

}  // namespace kalvo
