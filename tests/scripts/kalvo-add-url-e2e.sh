#!/usr/bin/env bash
# A user adds a download by keyboard alone in the real desktop program on the
# test display: Ctrl+Alt+A opens "Enter URL to download:", the address is
# typed and confirmed with Enter, Enter in "Save As..." starts it, and the
# file arrives with the server's bytes; its complete dialog says so and Escape
# closes it.
#   kalvo-add-url-e2e.sh KALVO   (exit 77: no test display or nginx, skipped)
set -euo pipefail
kalvo=${1:?path of kalvo}
source "$(dirname "$0")/../support/e2e-common.bash"
e2e_begin add-url-e2e KALVO_TEST_NGINX_URL KALVO_TEST_NGINX_ROOT

e2e_settings
e2e_start "$kalvo"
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

for _ in $(seq 600); do [[ $(e2e_record_status) == Done ]] && break; sleep 0.1; done
[[ $(e2e_record_status) == Done ]] ||
  { cat "$work/kalvo.log" >&2; fail "the download did not end as Done (status $(e2e_record_status))"; }
cmp -s "$work/files/random-10m.bin" "$KALVO_TEST_NGINX_ROOT/random-10m.bin" || fail "the file differs from the server's"
grep -qx "$KALVO_TEST_NGINX_URL/random-10m.bin" "$work/home/LastURLs" || fail "the address is not in the history"
# The finished download says so in its complete dialog; Escape closes it.
complete=$(window_named "Download Complete") || fail "no complete dialog for the finished download"
focus "$complete"
xdotool key Escape
for _ in $(seq 50); do xdotool search --onlyvisible --name "^Download Complete\$" >/dev/null 2>&1 || break; sleep 0.1; done
xdotool search --onlyvisible --name "^Download Complete\$" >/dev/null 2>&1 && fail "Escape did not close the complete dialog"

e2e_close "$main"
echo "an address typed into Add URL and started from the save dialog arrived with the server's bytes"
