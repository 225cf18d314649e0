#!/usr/bin/env bash
# A real browser hands links to the running program: Debian's chromium or
# Firefox ESR, headless, with the extension of data/browser loaded and a home
# folder of its own, driven by puppeteer-core (tests/browser/drive-extension.mjs).
# The extension sends an address with the page it is on through native
# messaging to kalvo-native-host, which hands both to the running kalvo (on
# the test display); the download completes from nginx and keeps the page as
# its referrer. Then a link clicked on a page while the extension's take-over
# switch is off is downloaded by the browser; one clicked after the switch was
# turned on ends as a download of kalvo and not of the browser; and one whose
# hand-over fails (the host's manifest removed) stays with the browser.
#   kalvo-browser-e2e.sh KALVO [chromium|firefox]
#   (exit 77: no display, nginx, browser or puppeteer-core: skipped)
set -euo pipefail
kalvo=${1:?path of kalvo}
browser=${2:-chromium}
source "$(dirname "$0")/../support/e2e-common.bash"
root=$(cd "$support/../.." && pwd)
browser_tests=$root/tests/browser
# Per browser: its program, the settings folder whose presence makes kalvo
# write the host's manifest, the manifest's folder, the profile the run uses
# and the extension's id.
case $browser in
chromium)
  executable=$(command -v chromium || true)
  settings=.config/chromium hosts=.config/chromium/NativeMessagingHosts profile=.config/chromium
  id=gmfoaimhonfnoaliiadlpikiifkdhagb ;;
firefox)
  executable=$(command -v firefox-esr || command -v firefox || true)
  settings=.mozilla hosts=.mozilla/native-messaging-hosts profile=firefox-profile
  id=kalvo-downloader@kalvo.example ;;
*) echo "usage: kalvo-browser-e2e.sh KALVO [chromium|firefox]" >&2; exit 2 ;;
esac
[[ -n $executable ]] || { echo "$browser is not installed: skipped"; exit 77; }
[[ -d $browser_tests/node_modules/puppeteer-core ]] || { echo "puppeteer-core is not installed: skipped"; exit 77; }
e2e_begin "$browser-e2e" KALVO_TEST_NGINX_URL KALVO_TEST_NGINX_ROOT

# A page of the run on nginx with two links that start downloads.
name=$(basename "$work")
pages=$KALVO_TEST_NGINX_ROOT/pages/$name
trap 'rm -rf "$pages"; e2e_cleanup' EXIT
mkdir -p "$pages" "$work/user/$settings" "$work/user/$profile" "$work/browser-downloads"
head -c 1048576 /dev/urandom > "$pages/kept.bin"
head -c 3145728 /dev/urandom > "$pages/taken.bin"
head -c 1048576 /dev/urandom > "$pages/left.bin"
cat > "$pages/index.html" <<'HTML'
<!doctype html>
<html><body>
<p><a id="kept" href="kept.bin" download>kept.bin</a></p>
<p><a id="taken" href="taken.bin" download>taken.bin</a></p>
<p><a id="left" href="left.bin" download>left.bin</a></p>
</body></html>
HTML
chmod -R a+rX "$pages"
page=$KALVO_TEST_NGINX_URL/pages/$name/index.html

e2e_settings '"ShowSaveDialog"=dword:00000000' '"ShowDownloadWindow"=dword:00000000' '"ShowCompletedDialog"=dword:00000000'
e2e_start "$kalvo"
manifest=$work/user/$hosts/com.kalvo_downloader.host.json
for _ in $(seq 100); do [[ -f $manifest ]] && break; sleep 0.1; done
[[ -f $manifest ]] || fail "no host manifest written: $(cat "$work/kalvo.log")"
grep -qF "$id" "$manifest" || fail "the manifest does not name the extension: $(cat "$manifest")"

# The browser and the host it starts share the program's folders, so the host
# finds the running program's socket.
output=$(HOME=$work/user KALVO_HOME=$work/home KALVO_CONFIG_DIR=$work/config XDG_RUNTIME_DIR=$work/runtime \
  node "$browser_tests/drive-extension.mjs" "$browser" "$executable" "$root/data/browser" "$work/user/$profile" \
  "$work/browser-downloads" "$KALVO_TEST_NGINX_URL/random-10m.bin" "$page" "$page" "$manifest" 2>&1) ||
  fail "driving $browser failed: $output"
echo "$output"
[[ $output == *"\"extension\":\"$id\",\"answer\":{\"ok\":true}"* ]] || fail "the extension's hand-over was not answered ok"
[[ $output == *'"taken":[]'* ]] || fail "the taken-over download stayed in the browser's list"

# Waits for the download saved as $1 to be done and compares it with $2.
expect_download() {
  for _ in $(seq 600); do [[ $(e2e_record_value "$1" Status) == Done ]] && break; sleep 0.1; done
  [[ $(e2e_record_value "$1" Status) == Done ]] || fail "$1 did not finish: $(e2e_record_value "$1" Status)"
  cmp -s "$work/files/$1" "$2" || fail "$1 differs from the server's"
  [[ $(e2e_record_value "$1" Referrer) == "$page" ]] || fail "$1 has another referrer: $(e2e_record_value "$1" Referrer)"
}
expect_download random-10m.bin "$KALVO_TEST_NGINX_ROOT/random-10m.bin"
expect_download taken.bin "$pages/taken.bin"
for file in kept.bin left.bin; do
  cmp -s "$work/browser-downloads/$file" "$pages/$file" || fail "the browser did not download $file itself"
  [[ -z $(e2e_record_value "$file" Status) && ! -e $work/files/$file ]] || fail "$file ended in kalvo"
done
leftovers=$(find "$work/browser-downloads" -name 'taken.bin*')
[[ -z $leftovers ]] || fail "the browser kept files of the download it handed over: $leftovers"

window=$(xdotool search --onlyvisible --pid "$pid" --name "^Kalvo Downloader [0-9]" | head -1)
e2e_close "$window"
echo "$browser's extension handed a link and a page's download over, each with its page, and both completed;" \
  "the browser kept what it downloaded while the switch was off or the hand-over failed"
