#!/usr/bin/env bash
# The tray menu's "Browser Integration" entry in the real desktop program on
# the test display, with trayer as the tray host: switched off, it removes the
# host's manifests from the browsers' folders of the home folder; switched on
# again, it writes them again; and the setting is stored each time.
#   kalvo-tray-browser-switch-e2e.sh KALVO   (exit 77: no test display, skipped)
set -euo pipefail
kalvo=${1:?path of kalvo}
source "$(dirname "$0")/../support/e2e-common.bash"
e2e_begin tray-browser-switch-e2e
mkdir -p "$work/user/.config/chromium" "$work/user/.mozilla"
manifests=("$work/user/.config/chromium/NativeMessagingHosts/com.kalvo_downloader.host.json"
  "$work/user/.mozilla/native-messaging-hosts/com.kalvo_downloader.host.json")
e2e_settings '"EnableBrowserIntegration"=dword:00000001'
e2e_start "$kalvo"
window=$(timeout 30 xdotool search --sync --onlyvisible --pid "$pid" --name "^Kalvo Downloader [0-9]" | head -1) ||
  fail "no main window"

# Waits until each manifest is there ($1 = yes) or gone ($1 = no).
wait_manifests() {
  local file all
  for _ in $(seq 100); do
    all=1
    for file in "${manifests[@]}"; do
      if [[ $1 == yes ]]; then [[ -f $file ]] || all=; else [[ ! -e $file ]] || all=; fi
    done
    [[ -n $all ]] && return 0
    sleep 0.1
  done
  return 1
}
stored() { tr -d '\r' < "$work/config/registry.reg" | grep -x '"EnableBrowserIntegration"=dword:0000000'"$1" >/dev/null; }
wait_stored() {
  for _ in $(seq 100); do stored "$1" && return 0; sleep 0.1; done
  return 1
}

# The program's icon is the window of class "kalvo" embedded in trayer's panel.
tray_icon() {
  local panel
  for panel in $(xdotool search --class trayer 2>/dev/null); do
    xwininfo -tree -id "$panel" 2>/dev/null | awk '/\("kalvo" / {print $1}'
  done | head -1
}
# Opens the icon's context menu and picks its entry above "Exit" (the last
# one), "Browser Integration", with the keyboard as a user may.
switch_from_tray() {
  local icon menu
  icon=$(tray_icon)
  [[ -n $icon ]] || fail "no tray icon"
  xdotool mousemove --window "$icon" 8 8 click 3
  for _ in $(seq 50); do
    menu=$(xdotool search --onlyvisible --pid "$pid" --class kalvo 2>/dev/null | grep -vx "$window" | head -1 || true)
    [[ -n $menu ]] && break
    sleep 0.1
  done
  [[ -n $menu ]] || fail "a right-click on the tray icon showed no menu"
  sleep 0.3
  xdotool key Up Up Return
}

wait_manifests yes || fail "the manifests were not written at start: $(cat "$work/kalvo.log")"
switch_from_tray
wait_manifests no || fail "switching the entry off left manifests: $(ls -R "$work/user")"
wait_stored 0 || fail "the switched-off setting was not stored"
switch_from_tray
wait_manifests yes || fail "switching the entry on wrote no manifests"
wait_stored 1 || fail "the switched-on setting was not stored"

e2e_close "$window"
echo "the tray's Browser Integration entry removed the browsers' manifests and wrote them again, storing the setting"
