# What the end-to-end runs of the desktop program on the test display share
# (sourced by tests/scripts/kalvo-*-e2e.sh, not run).
#   e2e_begin NAME VARIABLE...   the display and the services the run needs
#                                (exit 77 when one is missing: skipped), a work
#                                folder $work with config/, home/, files/ and
#                                runtime/, removed at the end with any kalvo left
#   e2e_start KALVO [ARGUMENTS]  starts kalvo over $work ($pid, log in $work/kalvo.log)
#   window_named TITLE           the visible window of kalvo titled exactly TITLE
#   focus WINDOW                 gives the window the keyboard
#   e2e_record_value FILE KEY    a key of the record of the download saved as FILE
#   e2e_close WINDOW             closes the window as a window manager does and
#                                fails unless kalvo ends by itself with status 0
support=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
pid=
work=

fail() { echo "FAIL: $*" >&2; exit 1; }

e2e_cleanup() {
  [[ -n $pid ]] && kill -KILL "$pid" 2>/dev/null || true
  [[ -n $work && -z ${KEEP_WORK:-} ]] && rm -rf "$work"
}

e2e_begin() {
  local name=$1 variable
  shift
  for variable in KALVO_TEST_DISPLAY "$@"; do
    [[ -n ${!variable:-} ]] || { echo "$variable is not set (no test display or service): skipped"; exit 77; }
  done
  export DISPLAY=$KALVO_TEST_DISPLAY
  # Under the sanitizers, what the system libraries keep is no leak of ours.
  export LSAN_OPTIONS="suppressions=$support/lsan-system-libraries.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
  work=$(mktemp -d "/tmp/kalvo-$name.XXXXXX")
  trap e2e_cleanup EXIT
  mkdir -p "$work/config" "$work/home" "$work/files" && mkdir -m 700 "$work/runtime"
}

# Settings as REGEDIT4 lines, the download folder always in $work/files.
e2e_settings() {
  {
    printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Kalvo Downloader\\Options]\n'
    printf '"DefaultDownloadDirectory"="%s"\n' "$work/files"
    printf '%s\n' "$@"
  } > "$work/config/registry.reg"
}

e2e_start() {
  local kalvo=$1
  shift
  # The version check asks a port where nothing listens, never the web site.
  HOME=$work/user KALVO_HOME=$work/home KALVO_CONFIG_DIR=$work/config XDG_RUNTIME_DIR=$work/runtime \
    KALVO_UPDATE_URL=http://127.0.0.1:9/kv_ver.txt "$kalvo" "$@" >"$work/kalvo.log" 2>&1 &
  pid=$!
}

e2e_close() {
  local status=0
  /usr/bin/python3 "$support/wm-close.py" "$1"
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "still running 10 s after the close request"
  wait "$pid" || status=$?
  pid=
  [[ $status -eq 0 ]] || { cat "$work/kalvo.log" >&2; fail "exit status $status"; }
}

# The status of the first download record in the program folder.
e2e_record_status() {
  grep -h '^Status=' "$work/home/Partial Downloads/"*.dat 2>/dev/null | head -1 | cut -d= -f2 | tr -d '\r'
}

# The value of key $2 in the record of the download saved as $1 (in $work/files).
e2e_record_value() {
  local dat
  for dat in "$work/home/Partial Downloads/"*.dat; do
    [[ -f $dat ]] && tr -d '\r' < "$dat" | grep -qxF "LocalFileName=$work/files/$1" || continue
    tr -d '\r' < "$dat" | grep "^$2=" | head -1 | cut -d= -f2-
    return 0
  done
}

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
