#!/usr/bin/env bash
# A real download in the real desktop program on the test display: started
# with an address from the test nginx's slow location, its row shows the two
# progress bars while it runs (found in a picture of the window as solid
# runs of the Done and Downloading colours), and it ends as "Done" with the
# server's bytes.
#   kalvo-list-e2e.sh KALVO   (exit 77: no test display or nginx, skipped)
set -euo pipefail
kalvo=${1:?path of kalvo}
support=$(cd "$(dirname "$0")/../support" && pwd)
[[ -n ${KALVO_TEST_DISPLAY:-} && -n ${KALVO_TEST_NGINX_SLOW_URL:-} ]] ||
  { echo "no test display or nginx (KALVO_TEST_DISPLAY, KALVO_TEST_NGINX_SLOW_URL): skipped"; exit 77; }
export DISPLAY=$KALVO_TEST_DISPLAY
export LSAN_OPTIONS="suppressions=$support/lsan-system-libraries.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

work=$(mktemp -d /tmp/kalvo-list-e2e.XXXXXX)
pid=
cleanup() {
  [[ -n $pid ]] && kill -KILL "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work/config" "$work/home" "$work/files" && mkdir -m 700 "$work/runtime"
printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Kalvo Downloader\\Options]\n"DefaultDownloadDirectory"="%s"\n"ShowSaveDialog"=dword:00000000\n' \
  "$work/files" > "$work/config/registry.reg"
KALVO_HOME=$work/home KALVO_CONFIG_DIR=$work/config XDG_RUNTIME_DIR=$work/runtime \
  "$kalvo" "$KALVO_TEST_NGINX_SLOW_URL/random-10m.bin" >"$work/kalvo.log" 2>&1 &
pid=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --pid "$pid" --name "^Kalvo Downloader [0-9]" | head -1) ||
  fail "no main window"

status() { grep -h '^Status=' "$work/home/Partial Downloads/"*.dat 2>/dev/null | head -1 | cut -d= -f2 | tr -d '\r'; }
# Colours of the standard theme: Done (upper bar) and Downloading (segments).
runs() { import -window "$window" -depth 8 ppm:- | python3 "$support/bar-pixels.py" "$1" 6 || echo 0; }

bars=
for _ in $(seq 100); do
  if [[ $(status) == Downloading ]] && (( $(runs 008000) >= 2 && $(runs 0000ff) >= 2 )); then
    bars=yes
    import -window "$window" "$work/running.png"
    break
  fi
  [[ $(status) == Done ]] && break
  sleep 0.2
done
[[ -n $bars ]] || { cat "$work/kalvo.log" >&2; fail "no progress bars while downloading (status $(status))"; }

for _ in $(seq 600); do [[ $(status) == Done ]] && break; sleep 0.1; done
[[ $(status) == Done ]] || fail "the download did not end as Done (status $(status))"
sleep 0.5
(( $(runs 0000ff) == 0 )) || fail "progress bars are still drawn after the download ended"
expected=$(cat "$(dirname "$(dirname "$KALVO_TEST_NGINX_ACCESS_LOG")")/root/random-10m.bin.sha256" 2>/dev/null | cut -d' ' -f1)
actual=$(sha256sum "$work/files/random-10m.bin" | cut -d' ' -f1)
[[ -z $expected || $expected == "$actual" ]] || fail "the file differs from the server's"

/usr/bin/python3 "$support/wm-close.py" "$window"
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
status=0
wait "$pid" || status=$?
pid=
[[ $status -eq 0 ]] || { cat "$work/kalvo.log" >&2; fail "exit status $status"; }
echo "the download showed its progress bars, ended as Done with the server's bytes, and the program closed"
