#!/usr/bin/env bash
# The real desktop program on the test display (tests/support/services/xvfb.sh,
# with trayer as tray host): it starts over a prepared program folder, shows
# its main window and its tray icon, and ends cleanly on the window manager's
# close request, storing its window and leaving no process behind.
#   kalvo-desktop-e2e.sh KALVO   (exit 77: no test display, skipped)
set -euo pipefail
kalvo=${1:?path of kalvo}
support=$(cd "$(dirname "$0")/../support" && pwd)
[[ -n ${KALVO_TEST_DISPLAY:-} ]] || { echo "no test display (KALVO_TEST_DISPLAY): skipped"; exit 77; }
export DISPLAY=$KALVO_TEST_DISPLAY
source "$support/demo-program-folder.bash"
# Under the sanitizers, what the system libraries keep is no leak of ours.
export LSAN_OPTIONS="suppressions=$support/lsan-system-libraries.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

work=$(mktemp -d /tmp/kalvo-e2e.XXXXXX)
pid=
cleanup() {
  [[ -n $pid ]] && kill -KILL "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work/config" && mkdir -m 700 "$work/runtime"
prepare_program_folder "$work/home" "$work/files"
KALVO_HOME=$work/home KALVO_CONFIG_DIR=$work/config XDG_RUNTIME_DIR=$work/runtime "$kalvo" >"$work/kalvo.log" 2>&1 &
pid=$!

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

/usr/bin/python3 "$support/wm-close.py" "$window"
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "still running 10 s after the close request"
status=0
wait "$pid" || status=$?
pid=
[[ $status -eq 0 ]] || { cat "$work/kalvo.log" >&2; fail "exit status $status"; }
grep -q 'Form_Main Position\]' "$work/config/registry.reg" || fail "the window's position was not stored"
[[ -z $(xdotool search --name "^Kalvo Downloader" 2>/dev/null || true) ]] || fail "a window of ours is left"
echo "kalvo started, showed its window and tray icon, and closed cleanly"
