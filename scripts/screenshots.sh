#!/usr/bin/env bash
# Starts the desktop program under Xvfb over a prepared program folder and
# writes a PNG of each window it can open into DIR:
#   main-window-large.png, main-window-small.png (large and small buttons),
#   and the same in German (main-window-large-de.png, main-window-small-de.png);
#   main-window-grid-lines.png; category-editor.png and category-editor-de.png;
#   add-url.png and add-url-de.png; properties.png, about.png (and -de); save-dialog.png and save-dialog-de.png;
#   drop-box.png and drop-box-de.png (the Download Basket);
#   main-window-downloading.png (progress bars), download-window.png and
#   download-window-de.png (a running split download), complete-dialog.png and
#   complete-dialog-de.png (a finished ZIP archive with an installer) and
#   tray-info.png (a tray icon's information window) when the test nginx runs;
#   options-N-PAGE.png and options-N-PAGE-de.png for each page of the options dialog;
#   extension-options.png and extension-options-de.png (the browser extension's
#   options page, as chromium shows it) when chromium and puppeteer-core
#   (tests/browser) are installed.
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
# The version check asks a port where nothing listens, never the web site.
export KALVO_UPDATE_URL=http://127.0.0.1:9/kv_ver.txt
mkdir -m 700 -p "$XDG_RUNTIME_DIR"

# One picture with the settings given as REGEDIT4 lines. Without options it
# is the main window; --open KEYS types KEYS (xdotool key names) into the
# main window (none: the window comes by itself) and pictures the window
# titled --title; --url starts the
# program with an address and waits --wait seconds before the picture.
shoot() {  # NAME [--open KEYS --title TITLE] [--url URL --wait SECONDS] SETTINGS...
  local name=$1 keys= title= url= wait=1; shift
  while [[ ${1:-} == --* ]]; do
    case $1 in
      --open) keys=$2 ;;
      --title) title=$2 ;;
      --url) url=$2 ;;
      --wait) wait=$2 ;;
    esac
    shift 2
  done
  local run=$work/$name
  mkdir -p "$run/config"
  prepare_program_folder "$run/home" "$run/files"
  {
    printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Kalvo Downloader\\Options]\n'
    printf '"DefaultDownloadDirectory"="%s"\n' "$run/files"
    printf '%s\n' "$@"
  } > "$run/config/registry.reg"
  HOME=$run/user KALVO_HOME=$run/home KALVO_CONFIG_DIR=$run/config "$build/kalvo" ${url:+"$url"} &
  local pid=$!
  local window
  window=$(timeout 20 xdotool search --sync --onlyvisible --name "^Kalvo Downloader" | head -1)
  # The list and the icons are drawn once the window's first paint is through.
  sleep "$wait"
  if [[ -n $title ]]; then
    if [[ -n $keys ]]; then
      xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
      # shellcheck disable=SC2086
      xdotool key --delay 150 $keys
    fi
    window=$(timeout 20 xdotool search --sync --onlyvisible --name "^$title\$" | head -1) || true
    [[ -n $window ]] || { echo "screenshots.sh: no window \"$title\" for $name" >&2; kill -TERM "$pid"; exit 1; }
    sleep 0.5
  fi
  import -window "$window" "$out/$name.png"
  kill -TERM "$pid"
  wait "$pid" || true
  echo "$out/$name.png"
}

# The information window of a running download's tray icon: trayer hosts the
# icons, a click on the download's own icon opens it.
shoot_tray_info() {  # NAME URL
  local name=$1 url=$2 run=$work/$1 panel icon info ids id
  DISPLAY=$DISPLAY trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
  local tray_pid=$!
  pids+=("$tray_pid")
  mkdir -p "$run/config"
  prepare_program_folder "$run/home" "$run/files"
  {
    printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Kalvo Downloader\\Options]\n'
    printf '"DefaultDownloadDirectory"="%s"\n' "$run/files"
    printf '%s\n' '"ShowSaveDialog"=dword:00000000' '"ShowDownloadWindow"=dword:00000000' '"ShowSystemTrayIcons"=dword:00000001'
  } > "$run/config/registry.reg"
  HOME=$run/user KALVO_HOME=$run/home KALVO_CONFIG_DIR=$run/config "$build/kalvo" "$url" &
  local pid=$!
  for _ in $(seq 100); do
    icon=
    for panel in $(xdotool search --class trayer 2>/dev/null); do
      # With two icons, the download's is the one made last (the higher window id).
      ids=$(xwininfo -tree -id "$panel" | awk '/\("kalvo" / {print $1}')
      if (($(wc -w <<<"$ids") >= 2)); then
        icon=$(for id in $ids; do printf '%d %s\n' "$id" "$id"; done | sort -n | tail -1 | cut -d' ' -f2)
        break
      fi
    done
    [[ -n $icon ]] && break
    sleep 0.1
  done
  [[ -n $icon ]] || { echo "screenshots.sh: no tray icon for $name" >&2; kill -TERM "$pid"; exit 1; }
  sleep 2
  xdotool mousemove --window "$icon" 8 8 click 1
  info=$(timeout 20 xdotool search --sync --onlyvisible --name "^random-10m.bin\$" | head -1) ||
    { echo "screenshots.sh: no information window for $name" >&2; kill -TERM "$pid"; exit 1; }
  sleep 0.5
  import -window "$info" "$out/$name.png"
  kill -TERM "$pid"
  wait "$pid" || true
  kill "$tray_pid" 2>/dev/null || true
  echo "$out/$name.png"
}

german=('"CurrentLanguage"="Deutsch"' '"TranslationFile"="Deutsch.kvt"')
shoot main-window-large '"LargeButtons"=dword:00000001'
shoot main-window-small '"LargeButtons"=dword:00000000'
shoot main-window-large-de '"LargeButtons"=dword:00000001' "${german[@]}"
shoot main-window-small-de '"LargeButtons"=dword:00000000' "${german[@]}"
shoot main-window-grid-lines '"GridLines"=dword:00000001' '"VDT_Downloads_ColVisible_TimeAdded"=dword:00000001'
shoot category-editor --open "alt+c Return" --title "Add Category"
shoot category-editor-de --open "alt+k Return" --title "Kategorie hinzufügen" "${german[@]}"
shoot add-url --open "ctrl+alt+a" --title "Enter URL to download:"
shoot properties --open "alt+d o" --title "Properties - concert.ogg"
shoot properties-de --open "alt+w i" --title "Eigenschaften - concert.ogg" "${german[@]}"
shoot about --open "alt+h a" --title "About Kalvo Downloader"
shoot about-de --open "alt+h b" --title "Über Kalvo Downloader" "${german[@]}"
shoot add-url-de --open "ctrl+alt+a" --title "Adresse zum Herunterladen eingeben:" "${german[@]}"
shoot drop-box --open "" --title "Download Basket" '"DownloadBasket"=dword:00000001'
shoot drop-box-de --open "" --title "Download-Korb" '"DownloadBasket"=dword:00000001' "${german[@]}"
# A running download's progress bars need a server that sends slowly: the
# test nginx (tests/support/services/nginx.sh) when it runs. Without it the
# save dialog shows an address that cannot be reached.
address=http://127.0.0.1:9/debian-12-netinst.iso
if [[ -n ${KALVO_TEST_NGINX_SLOW_URL:-} ]]; then
  address=$KALVO_TEST_NGINX_SLOW_URL/random-10m.bin
  shoot main-window-downloading --url "$address" --wait 4 '"ShowSaveDialog"=dword:00000000' \
    '"ShowDownloadWindow"=dword:00000000'
  # The progress window's caption is "NN% random-10m.bin".
  shoot download-window --url "$address" --wait 3 --open "" --title "[0-9]+% random-10m.bin" \
    '"ShowSaveDialog"=dword:00000000'
  shoot download-window-de --url "$address" --wait 3 --open "" --title "[0-9]+% random-10m.bin" \
    '"ShowSaveDialog"=dword:00000000' "${german[@]}"
  # A finished archive with an installer, served for the complete dialog.
  served=$KALVO_TEST_NGINX_ROOT/screenshots-$$
  mkdir -p "$served/zip"
  trap 'cleanup; rm -rf "$served"' EXIT
  printf 'echo installing\n' > "$served/zip/setup.sh"
  head -c 300000 /dev/urandom > "$served/zip/kalvo-tools.bin"
  (cd "$served/zip" && zip -q ../kalvo-tools.zip setup.sh kalvo-tools.bin)
  zip_address=${KALVO_TEST_NGINX_URL:?}/$(basename "$served")/kalvo-tools.zip
  for language in en de; do
    settings=('"ShowSaveDialog"=dword:00000000' '"ShowDownloadWindow"=dword:00000000')
    title="Download Complete" name=complete-dialog
    if [[ $language == de ]]; then settings+=("${german[@]}"); title="Download abgeschlossen" name=complete-dialog-de; fi
    shoot "$name" --url "$zip_address" --open "" --title "$title" "${settings[@]}"
  done
  shoot_tray_info tray-info "$address"
fi
shoot_save_dialog() {  # NAME TITLE SETTINGS...
  local name=$1 title=$2; shift 2
  shoot "$name" --url "$address" --open "" --title "$title" "$@"
}
shoot_save_dialog save-dialog "Save As..."
shoot_save_dialog save-dialog-de "Speichern unter..." "${german[@]}"
# The options dialog, every page in English and German, with two
# NetworkManager profiles from a stand-in nmcli as the dial-up entries.
printf '#!/bin/sh\n[ "$1" = --terse ] && printf "Home DSL\\nMobile hotspot\\n"\nexit 0\n' > "$work/nmcli"
chmod +x "$work/nmcli"
export KALVO_NMCLI=$work/nmcli
pages=(integration folders download-list connection dialogs scheduler anti-virus proxy performance general language)
for index in "${!pages[@]}"; do
  page=$(printf '"Options_SelectedItem"=dword:%08x' "$index")
  shoot "options-$index-${pages[$index]}" --open "alt+f o" --title "Options" "$page" \
    '"UseSchedule"=dword:00000001' '"UseHTTPProxy"=dword:00000001' '"HTTPProxyAddress"="proxy.example.org"'
  shoot "options-$index-${pages[$index]}-de" --open "alt+d o" --title "Optionen" "$page" "${german[@]}" \
    '"UseSchedule"=dword:00000001' '"UseHTTPProxy"=dword:00000001' '"HTTPProxyAddress"="proxy.example.org"'
done
# The browser extension's options page, in chromium.
if command -v chromium >/dev/null && [[ -d $root/tests/browser/node_modules/puppeteer-core ]]; then
  for language in en de; do
    name=extension-options
    [[ $language == de ]] && name=extension-options-de
    node "$root/tests/browser/options-screenshot.mjs" "$(command -v chromium)" "$root/data/browser" \
      "$work/chromium-$language" "$language" "$out/$name.png"
    echo "$out/$name.png"
  done
fi
