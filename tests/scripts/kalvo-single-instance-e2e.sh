#!/usr/bin/env bash
# Two real desktop programs on the test display: a second start hands its
# address to the running program and ends with status 0, and the first adds
# the download; with the first stopped (SIGSTOP) the second fails with a
# message and the address is not added later; after the first was killed
# (SIGKILL) a new start runs. The clipboard monitor takes an address copied
# with xclip once, and neither one copied before the start, nor one without a
# file name, nor one whose extension is not in the list.
#   kalvo-single-instance-e2e.sh KALVO   (exit 77: no test display, skipped)
set -euo pipefail
kalvo=${1:?path of kalvo}
source "$(dirname "$0")/../support/e2e-common.bash"
e2e_begin single-instance-e2e
command -v xclip >/dev/null || { echo "xclip is not installed: skipped"; exit 77; }
# Nothing listens on port 9: the downloads fail, their records stay.
base=http://127.0.0.1:9
e2e_settings '"ShowSaveDialog"=dword:00000000'

xclip_pid=
cleanup_clipboard() { [[ -n $xclip_pid ]] && kill "$xclip_pid" 2>/dev/null || true; e2e_cleanup; }
trap cleanup_clipboard EXIT

# Puts $1 on the clipboard (xclip keeps it there until the next copy).
copy() {
  [[ -n $xclip_pid ]] && kill "$xclip_pid" 2>/dev/null || true
  printf '%s' "$1" | xclip -selection clipboard -quiet >/dev/null 2>&1 &
  xclip_pid=$!
  sleep 0.3
}
# How many record files hold the address $1.
recorded() { grep -lx "URL=$1" "$work/home/Partial Downloads/"*.dat 2>/dev/null | wc -l; }
wait_recorded() {
  for _ in $(seq 100); do (( $(recorded "$1") >= 1 )) && return 0; sleep 0.1; done
  return 1
}
main_window() { timeout 30 xdotool search --sync --onlyvisible --pid "$pid" --name "^Kalvo Downloader [0-9]" | head -1; }
# A second start with the arguments given; its status in $status, its standard error in $work/second.err.
second_start() {
  status=0
  local began
  began=$(date +%s%N)
  HOME=$work/user KALVO_HOME=$work/home KALVO_CONFIG_DIR=$work/config XDG_RUNTIME_DIR=$work/runtime \
    timeout 20 "$kalvo" "$@" >/dev/null 2>"$work/second.err" || status=$?
  echo "second start with ${1:-no address}: status $status after $(( ($(date +%s%N) - began) / 1000000 )) ms"
}

copy "$base/copied-before-start.zip"
e2e_start "$kalvo"
window=$(main_window) || fail "no main window"
[[ $(stat -c %a "$work/runtime/kalvo-downloader") == 700 ]] || fail "the socket's folder is open to others"

second_start "$base/handed-over.zip"
[[ $status -eq 0 ]] || fail "the second start ended with $status: $(cat "$work/second.err")"
wait_recorded "$base/handed-over.zip" || { cat "$work/kalvo.log" >&2; fail "the first program did not add the handed-over address"; }
[[ $(xdotool search --onlyvisible --name "^Kalvo Downloader [0-9]" | wc -l) -eq 1 ]] || fail "two main windows"
# Without an address the second start ends as well, and nothing is added.
records() { find "$work/home/Partial Downloads" -name '*.dat' | wc -l; }
before=$(records)
second_start
[[ $status -eq 0 ]] || fail "the second start without an address ended with $status: $(cat "$work/second.err")"
sleep 0.5
[[ $(records) -eq $before ]] || fail "a start without an address added a record"

# A stopped program cannot answer: the second start says so and fails.
kill -STOP "$pid"
second_start "$base/while-stopped.zip"
kill -CONT "$pid"
[[ $status -ne 0 && $status -ne 124 ]] || fail "the second start beside a stopped program ended with $status"
grep -q "did not answer" "$work/second.err" || fail "no message on standard error: $(cat "$work/second.err")"
sleep 1.5
(( $(recorded "$base/while-stopped.zip") == 0 )) || fail "an address reported as not handed over was added"

# The clipboard: only a newly copied address whose extension is in the list, once.
copy "$base/copied.zip"
wait_recorded "$base/copied.zip" || fail "the copied address was not taken"
# Copied again, with nothing else on the clipboard between: not again.
copy "$base/copied.zip"
sleep 1.5
(( $(recorded "$base/copied.zip") == 1 )) || fail "the same copied address was taken $(recorded "$base/copied.zip") times"
# Each stays on the clipboard for more than one look of the monitor.
copy "$base/dir/"
sleep 1.5
copy "$base/page.html"
sleep 1.5
for address in "$base/copied-before-start.zip" "$base/dir/" "$base/page.html"; do
  (( $(recorded "$address") == 0 )) || fail "the clipboard's $address was taken"
done

# A killed program leaves its socket; the next start replaces it and runs.
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
pid=
[[ -n $(find "$work/runtime/kalvo-downloader" -name '*.socket') ]] || fail "the killed program left no socket to test with"
e2e_start "$kalvo"
window=$(main_window) || { cat "$work/kalvo.log" >&2; fail "no main window after the first program was killed"; }
second_start "$base/after-kill.zip"
[[ $status -eq 0 ]] || fail "the second start after the kill ended with $status: $(cat "$work/second.err")"
wait_recorded "$base/after-kill.zip" || fail "the new program did not add the handed-over address"

# Its failed downloads wait for their retry, and closing would ask about
# them: a log-out ends it without asking.
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[[ $status -eq 0 ]] || fail "the program ended with $status"
[[ -z $(find "$work/runtime/kalvo-downloader" -name '*.socket') ]] || fail "the socket is left after the end"
echo "a second start handed over, a stopped program failed it with a message, a stale socket was replaced, the clipboard was taken once"
