#!/usr/bin/env bash
# A user adds a download by keyboard alone in the real desktop program on the
# test display: Ctrl+Alt+A opens "Enter URL to download:", the address is
# typed and confirmed with Enter, Enter in "Save As..." starts it, and the
# file arrives with the server's bytes.
#   kalvo-add-url-e2e.sh KALVO   (exit 77: no test display or nginx, skipped)
set -euo pipefail
kalvo=${1:?path of kalvo}
support=$(cd "$(dirname "$0")/../support" && pwd)
[[ -n ${KALVO_TEST_DISPLAY:-} && -n ${KALVO_TEST_NGINX_URL:-} ]] ||
  { echo "no test display or nginx (KALVO_TEST_DISPLAY, KALVO_TEST_NGINX_URL): skipped"; exit 77; }
export DISPLAY=$KALVO_TEST_DISPLAY
export LSAN_OPTIONS="suppressions=$support/lsan-system-libraries.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

work=$(mktemp -d /tmp/kalvo-add-url-e2e.XXXXXX)
pid=
cleanup() {
  [[ -n $pid ]] && kill -KILL "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# The visible window of ours whose title is exactly $1 (xdotool's own name
# search also reports windows whose title does not match); fails after 30 s.
window_named() {
  local w
  for _ in $(seq 300); do
    for w in $(xdotool search --onlyvisible --pid "$pid" --name . 2>/dev/null); do
      [[ $(xdotool getwindowname "$w" 2>/dev/null) == "$1" ]] && { echo "$w"; return 0; }
    done
    sleep 0.1
  done
  return 1
}
# Gives the window the keyboard (there is no window manager to activate it).
focus() {
  for _ in $(seq 50); do
    xdotool windowfocus --sync "$1" 2>/dev/null || true
    [[ $(xdotool getwindowfocus 2>/dev/null) == "$1" ]] && break
    sleep 0.1
  done
  sleep 0.5
}

mkdir -p "$work/config" "$work/home" "$work/files" && mkdir -m 700 "$work/runtime"
printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Kalvo Downloader\\Options]\n"DefaultDownloadDirectory"="%s"\n' \
  "$work/files" > "$work/config/registry.reg"
KALVO_HOME=$work/home KALVO_CONFIG_DIR=$work/config XDG_RUNTIME_DIR=$work/runtime "$kalvo" >"$work/kalvo.log" 2>&1 &
pid=$!
main=$(window_named "$("$kalvo" --version)") || fail "no main window"
sleep 1
focus "$main"
xdotool key ctrl+alt+a
dialog=$(window_named "Enter URL to download:") || fail "Ctrl+Alt+A opened no Add URL dialog"
focus "$dialog"
xdotool type --delay 20 "$KALVO_TEST_NGINX_URL/random-10m.bin"
xdotool key Return
save=$(window_named "Save As...") || fail "no save dialog for the typed address"
focus "$save"
xdotool key Return

status() { grep -h '^Status=' "$work/home/Partial Downloads/"*.dat 2>/dev/null | head -1 | cut -d= -f2 | tr -d '\r'; }
for _ in $(seq 600); do [[ $(status) == Done ]] && break; sleep 0.1; done
[[ $(status) == Done ]] || { cat "$work/kalvo.log" >&2; fail "the download did not end as Done (status $(status))"; }
cmp -s "$work/files/random-10m.bin" "$(dirname "$(dirname "$KALVO_TEST_NGINX_ACCESS_LOG")")/root/random-10m.bin" ||
  fail "the file differs from the server's"
grep -qx "$KALVO_TEST_NGINX_URL/random-10m.bin" "$work/home/LastURLs" || fail "the address is not in the history"

/usr/bin/python3 "$support/wm-close.py" "$main"
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
status=0
wait "$pid" || status=$?
pid=
[[ $status -eq 0 ]] || { cat "$work/kalvo.log" >&2; fail "exit status $status"; }
echo "an address typed into Add URL and started from the save dialog arrived with the server's bytes"
