#!/usr/bin/env bash
# A real download in the real desktop program on the test display: started
# with an address from the test nginx's slow location, its row shows the two
# progress bars while it runs (found in a picture of the window as solid
# runs of the Done and Downloading colours), and it ends as "Done" with the
# server's bytes.
#   kalvo-list-e2e.sh KALVO   (exit 77: no test display or nginx, skipped)
set -euo pipefail
kalvo=${1:?path of kalvo}
source "$(dirname "$0")/../support/e2e-common.bash"
e2e_begin list-e2e KALVO_TEST_NGINX_SLOW_URL KALVO_TEST_NGINX_ROOT
# No progress window or complete dialog over the list whose picture is read.
e2e_settings '"ShowSaveDialog"=dword:00000000' '"ShowDownloadWindow"=dword:00000000' '"ShowCompletedDialog"=dword:00000000'
e2e_start "$kalvo" "$KALVO_TEST_NGINX_SLOW_URL/random-10m.bin"
window=$(timeout 30 xdotool search --sync --onlyvisible --pid "$pid" --name "^Kalvo Downloader [0-9]" | head -1) ||
  fail "no main window"

# Colours of the standard theme: Done (upper bar) and Downloading (segments).
runs() { import -window "$window" -depth 8 ppm:- | python3 "$support/bar-pixels.py" "$1" 6 || echo 0; }

bars=
for _ in $(seq 100); do
  if [[ $(e2e_record_status) == Downloading ]] && (( $(runs 008000) >= 2 && $(runs 0000ff) >= 2 )); then
    bars=yes
    break
  fi
  [[ $(e2e_record_status) == Done ]] && break
  sleep 0.2
done
[[ -n $bars ]] || { cat "$work/kalvo.log" >&2; fail "no progress bars while downloading (status $(e2e_record_status))"; }

for _ in $(seq 600); do [[ $(e2e_record_status) == Done ]] && break; sleep 0.1; done
[[ $(e2e_record_status) == Done ]] || fail "the download did not end as Done (status $(e2e_record_status))"
sleep 0.5
(( $(runs 0000ff) == 0 )) || fail "progress bars are still drawn after the download ended"
cmp -s "$work/files/random-10m.bin" "$KALVO_TEST_NGINX_ROOT/random-10m.bin" || fail "the file differs from the server's"

e2e_close "$window"
echo "the download showed its progress bars, ended as Done with the server's bytes, and the program closed"
