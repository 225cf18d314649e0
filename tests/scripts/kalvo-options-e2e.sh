#!/usr/bin/env bash
# A user opens the options from the File menu of the real desktop program on
# the test display: Escape leaves every setting as it was (only the dialog's
# size is remembered); switching on "Launch on startup" with the keyboard and
# confirming with Enter stores it and writes the autostart entry.
#   kalvo-options-e2e.sh KALVO   (exit 77: no test display, skipped)
set -euo pipefail
kalvo=${1:?path of kalvo}
source "$(dirname "$0")/../support/e2e-common.bash"
e2e_begin options-e2e
export XDG_CONFIG_HOME=$work/xdg
entry=$XDG_CONFIG_HOME/autostart/kalvo-downloader.desktop
settings=$work/config/registry.reg

open_options() {
  focus "$main"
  xdotool key alt+f o
  dialog=$(window_named "Options") || fail "File > Options opened no options dialog"
  focus "$dialog"
}
wait_closed() {
  for _ in $(seq 100); do xdotool getwindowname "$dialog" >/dev/null 2>&1 || return 0; sleep 0.1; done
  fail "the options dialog is still open"
}

e2e_settings
e2e_start "$kalvo"
main=$(window_named "$("$kalvo" --version)") || fail "no main window"
sleep 1

open_options
# The page list has the keyboard; the first control of the first page is "Launch ... on startup".
xdotool key Tab space Escape
wait_closed
grep -q '"ConfigurationFormWidth"' "$settings" || fail "Cancel did not remember the dialog's size"
grep -q '"LaunchOnStartup"' "$settings" && fail "Cancel stored a setting"
[[ -e $entry ]] && fail "Cancel wrote the autostart entry"

open_options
xdotool key Tab space Return
wait_closed
grep -q '"LaunchOnStartup"=dword:00000001' "$settings" || fail "OK did not store Launch on startup"
grep -qx "Exec=$kalvo" "$entry" || { cat "$entry" >&2 || true; fail "no autostart entry running $kalvo"; }

e2e_close "$main"
echo "Escape in the options stored nothing; Launch on startup switched on with Enter wrote the autostart entry"
