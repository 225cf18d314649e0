// Powering the computer off after downloading: the login manager's power-off
// (`systemctl poweroff`), or the command line of $KALVO_POWEROFF_COMMAND.
#pragma once

#include <string>

namespace kalvo {

// The command line that powers off.
std::string PowerOffCommand();
// Runs it through /bin/sh and waits for it; false with the reason in `failure` when it could
// not start or ended in failure.
bool RunPowerOff(std::string& failure);

}  // namespace kalvo
