#!/usr/bin/env bash
# The tray progress icons in the real desktop program on the test display,
# with trayer as the tray host: with ShowSystemTrayIcons on, a running
# download adds an icon of its own beside the program's icon, and the icon
# goes once the download has ended.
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
for _ in $(seq 1200); do [[ $(e2e_record_status) == Done ]] && break; sleep 0.1; done
[[ $(e2e_record_status) == Done ]] || fail "the download did not end as Done (status $(e2e_record_status))"
wait_icons 1 10 || fail "the finished download's tray icon stayed ($(icons) icons)"
cmp -s "$work/files/random-10m.bin" "$KALVO_TEST_NGINX_ROOT/random-10m.bin" || fail "the file differs from the server's"

e2e_close "$window"
echo "a running download had its own tray icon, which went when the download ended"
