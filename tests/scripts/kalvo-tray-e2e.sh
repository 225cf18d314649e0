#!/usr/bin/env bash
# The tray progress icons in the real desktop program on the test display,
# with trayer as the tray host: with ShowSystemTrayIcons on, a running
# download adds an icon of its own beside the program's icon; a click on it
# shows the information window, which goes when the pointer leaves it; a
# double-click shows the progress window; the icon goes once the download has
# ended.
#   kalvo-tray-e2e.sh KALVO   (exit 77: no test display or nginx, skipped)
set -euo pipefail
kalvo=${1:?path of kalvo}
source "$(dirname "$0")/../support/e2e-common.bash"
e2e_begin tray-e2e KALVO_TEST_NGINX_SLOW_URL KALVO_TEST_NGINX_ROOT
e2e_settings '"ShowSaveDialog"=dword:00000000' '"ShowDownloadWindow"=dword:00000000' \
  '"ShowCompletedDialog"=dword:00000000' '"ShowSystemTrayIcons"=dword:00000001'
e2e_start "$kalvo" "$KALVO_TEST_NGINX_SLOW_URL/random-10m.bin"
window=$(timeout 30 xdotool search --sync --onlyvisible --pid "$pid" --name "^Kalvo Downloader [0-9]" | head -1) ||
  fail "no main window"

# Our icons are windows of class "kalvo" embedded in trayer's panel.
icons() {
  local panel count=0
  for panel in $(xdotool search --class trayer 2>/dev/null); do
    count=$((count + $(xwininfo -tree -id "$panel" 2>/dev/null | grep -c '("kalvo" ' || true)))
  done
  echo "$count"
}
wait_icons() {  # COUNT SECONDS
  for _ in $(seq $(($2 * 10))); do [[ $(icons) -eq $1 ]] && return 0; sleep 0.1; done
  return 1
}

wait_icons 2 30 || fail "no tray icon for the running download ($(icons) icons, status $(e2e_record_status))"

# A click on the download's icon (made last: the higher window id) shows the
# information window, which goes when the pointer leaves it.
download_icon() {
  local panel id
  for panel in $(xdotool search --class trayer 2>/dev/null); do
    for id in $(xwininfo -tree -id "$panel" | awk '/\("kalvo" / {print $1}'); do printf '%d %s\n' "$id" "$id"; done
  done | sort -n | tail -1 | cut -d' ' -f2
}
# Conditions of xdotool search are joined by "or" unless --all is given.
shown() { xdotool search --all --onlyvisible --pid "$pid" --name "$1" 2>/dev/null | head -1; }
icon=$(download_icon)
xdotool mousemove --window "$icon" 8 8 click 1
for _ in $(seq 50); do [[ -n $(shown '^random-10m.bin$') ]] && break; sleep 0.1; done
[[ -n $(shown '^random-10m.bin$') ]] || fail "a click on the download's tray icon showed no information window"
xdotool mousemove 20 700
for _ in $(seq 50); do [[ -z $(shown '^random-10m.bin$') ]] && break; sleep 0.1; done
[[ -z $(shown '^random-10m.bin$') ]] || fail "the information window stayed after the pointer left it"
# A double-click shows the progress window ("NN% random-10m.bin").
xdotool mousemove --window "$icon" 8 8 click --repeat 2 --delay 80 1
for _ in $(seq 50); do [[ -n $(shown '^[0-9]+% random-10m.bin$') ]] && break; sleep 0.1; done
[[ -n $(shown '^[0-9]+% random-10m.bin$') ]] || fail "a double-click on the tray icon showed no progress window"
for _ in $(seq 1200); do [[ $(e2e_record_status) == Done ]] && break; sleep 0.1; done
[[ $(e2e_record_status) == Done ]] || fail "the download did not end as Done (status $(e2e_record_status))"
wait_icons 1 10 || fail "the finished download's tray icon stayed ($(icons) icons)"
cmp -s "$work/files/random-10m.bin" "$KALVO_TEST_NGINX_ROOT/random-10m.bin" || fail "the file differs from the server's"

e2e_close "$window"
echo "a running download had its own tray icon (a click showed its information window, a double-click its progress window), which went when the download ended"
