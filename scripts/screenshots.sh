#!/usr/bin/env bash
# Starts the desktop program under Xvfb over a prepared program folder and
# writes a PNG of each window it can open into DIR:
#   main-window-large.png, main-window-small.png (large and small buttons),
#   and the same in German (main-window-large-de.png, main-window-small-de.png).
#
#   scripts/screenshots.sh DIR [BUILD]   (BUILD: the build folder, default build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: screenshots.sh DIR [BUILD]}
build=${2:-$root/build}
mkdir -p "$out"
out=$(cd "$out" && pwd)
source "$root/tests/support/demo-program-folder.bash"

for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "screenshots.sh: $tool is missing (scripts/deps/test.txt)" >&2; exit 1; }
done
cmake --build "$build" --target kalvo >/dev/null

work=$(mktemp -d /tmp/kalvo-screenshots.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number.
exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
read -r -t 10 number <&"$displayfd"
export DISPLAY=:$number
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 -p "$XDG_RUNTIME_DIR"

# One picture of the main window with the settings given as REGEDIT4 lines.
shoot() {  # NAME SETTINGS...
  local name=$1; shift
  local run=$work/$name
  mkdir -p "$run/config"
  prepare_program_folder "$run/home" "$run/files"
  {
    printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Kalvo Downloader\\Options]\n'
    printf '%s\n' "$@"
  } > "$run/config/registry.reg"
  KALVO_HOME=$run/home KALVO_CONFIG_DIR=$run/config "$build/kalvo" &
  local pid=$!
  local window
  window=$(timeout 20 xdotool search --sync --onlyvisible --name "^Kalvo Downloader" | head -1)
  # The list and the icons are drawn once the window's first paint is through.
  sleep 1
  import -window "$window" "$out/$name.png"
  kill -TERM "$pid"
  wait "$pid"
  echo "$out/$name.png"
}

german=('"CurrentLanguage"="Deutsch"' '"TranslationFile"="Deutsch.kvt"')
shoot main-window-large '"LargeButtons"=dword:00000001'
shoot main-window-small '"LargeButtons"=dword:00000000'
shoot main-window-large-de '"LargeButtons"=dword:00000001' "${german[@]}"
shoot main-window-small-de '"LargeButtons"=dword:00000000' "${german[@]}"
