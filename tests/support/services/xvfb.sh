#!/usr/bin/env bash
# A display for end-to-end runs of the desktop program: Xvfb on a free display
# number, with trayer as the system tray host.
#   xvfb.sh start STATE_DIR   starts them and prints the export lines
#   xvfb.sh stop STATE_DIR    stops them
set -euo pipefail
cmd=${1:?start or stop}
state=${2:?state folder}
base=$state/xvfb

source "$(dirname "$0")/../service-common.bash"

case $cmd in
start)
  for tool in Xvfb trayer; do
    command -v "$tool" >/dev/null || { echo "xvfb.sh: $tool is not installed" >&2; exit 1; }
  done
  mkdir -p "$base"
  # Xvfb picks a free display and writes its number into the file.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$base/display" >"$base/xvfb.log" 2>&1 &
  echo $! > "$base/xvfb.pid"
  for _ in $(seq 100); do [[ -s $base/display ]] && break; sleep 0.1; done
  [[ -s $base/display ]] || { echo "xvfb.sh: Xvfb did not start" >&2; cat "$base/xvfb.log" >&2; exit 1; }
  display=:$(tr -d '\n' < "$base/display")
  DISPLAY=$display trayer --edge top --align right --widthtype request --height 24 >"$base/trayer.log" 2>&1 &
  echo $! > "$base/trayer.pid"
  echo "export KALVO_TEST_DISPLAY=$display"
  ;;
stop)
  stop_pidfile "$base/trayer.pid"
  stop_pidfile "$base/xvfb.pid"
  ;;
*)
  echo "usage: xvfb.sh start|stop STATE_DIR" >&2; exit 2 ;;
esac
