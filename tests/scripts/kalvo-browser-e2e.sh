#!/usr/bin/env bash
# A real browser hands a link to the running program: Debian's chromium,
# headless, with the extension of data/browser loaded and a home folder of
# its own, driven by puppeteer-core (tests/browser); the extension sends the
# address through native messaging to kalvo-native-host, which hands it to
# the running kalvo (on the test display), and the download completes from
# nginx.
#   kalvo-browser-e2e.sh KALVO   (exit 77: no display, nginx, chromium or puppeteer-core: skipped)
set -euo pipefail
kalvo=${1:?path of kalvo}
source "$(dirname "$0")/../support/e2e-common.bash"
root=$(cd "$support/../.." && pwd)
browser_tests=$root/tests/browser
chromium=$(command -v chromium || true)
[[ -n $chromium ]] || { echo "chromium is not installed: skipped"; exit 77; }
[[ -d $browser_tests/node_modules/puppeteer-core ]] || { echo "puppeteer-core is not installed: skipped"; exit 77; }
e2e_begin browser-e2e KALVO_TEST_NGINX_URL KALVO_TEST_NGINX_ROOT

# The program writes the host's manifest where this chromium's settings are.
mkdir -p "$work/user/.config/chromium"
e2e_settings '"ShowSaveDialog"=dword:00000000' '"ShowDownloadWindow"=dword:00000000' '"ShowCompletedDialog"=dword:00000000'
e2e_start "$kalvo"
manifest=$work/user/.config/chromium/NativeMessagingHosts/com.kalvo_downloader.host.json
for _ in $(seq 100); do [[ -f $manifest ]] && break; sleep 0.1; done
[[ -f $manifest ]] || fail "no host manifest written: $(cat "$work/kalvo.log")"

# chromium and the host it starts share the program's folders, so the host
# finds the running program's socket.
answer=$(HOME=$work/user KALVO_HOME=$work/home KALVO_CONFIG_DIR=$work/config XDG_RUNTIME_DIR=$work/runtime \
  node "$browser_tests/send-link.mjs" "$chromium" "$root/data/browser" "$work/user/.config/chromium" \
  "$KALVO_TEST_NGINX_URL/random-10m.bin" "$KALVO_TEST_NGINX_URL/dir/") || fail "the extension's hand-over failed: $answer"
echo "$answer"
[[ $answer == *'"extension":"gmfoaimhonfnoaliiadlpikiifkdhagb"'* ]] || fail "the extension has another id: $answer"

for _ in $(seq 600); do [[ $(e2e_record_status) == Done ]] && break; sleep 0.1; done
[[ $(e2e_record_status) == Done ]] || fail "the download did not finish: $(e2e_record_status)"
cmp -s "$work/files/random-10m.bin" "$KALVO_TEST_NGINX_ROOT/random-10m.bin" || fail "the file differs from the server's"

window=$(xdotool search --onlyvisible --pid "$pid" --name "^Kalvo Downloader [0-9]" | head -1)
e2e_close "$window"
echo "chromium's extension handed the link over and the download completed"
