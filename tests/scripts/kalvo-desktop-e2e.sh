#!/usr/bin/env bash
# The real desktop program on the test display (tests/support/services/xvfb.sh,
# with trayer as tray host): it starts over a prepared program folder, shows
# its main window and its tray icon, and ends cleanly on the window manager's
# close request, storing its window and leaving no process behind.
#   kalvo-desktop-e2e.sh KALVO   (exit 77: no test display, skipped)
set -euo pipefail
kalvo=${1:?path of kalvo}
source "$(dirname "$0")/../support/e2e-common.bash"
source "$support/demo-program-folder.bash"
e2e_begin desktop-e2e
prepare_program_folder "$work/home" "$work/files"
e2e_start "$kalvo"

window=$(timeout 30 xdotool search --sync --onlyvisible --pid "$pid" --name "^Kalvo Downloader [0-9]" | head -1) ||
  fail "no main window"
[[ $(xdotool getwindowname "$window") == "Kalvo Downloader "* ]] || fail "caption: $(xdotool getwindowname "$window")"

# The tray icon is a window of ours embedded in trayer's panel.
tray=
for _ in $(seq 100); do
  for panel in $(xdotool search --class trayer); do
    if xwininfo -tree -id "$panel" | grep -q '("kalvo" '; then tray=$panel; fi
  done
  [[ -n $tray ]] && break
  sleep 0.1
done
[[ -n $tray ]] || fail "no tray icon in trayer's panel"

e2e_close "$window"
grep -q 'Form_Main Position\]' "$work/config/registry.reg" || fail "the window's position was not stored"
[[ -z $(xdotool search --name "^Kalvo Downloader" 2>/dev/null || true) ]] || fail "a window of ours is left"
echo "kalvo started, showed its window and tray icon, and closed cleanly"
