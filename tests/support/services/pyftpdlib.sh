#!/usr/bin/env bash
# A second real FTP server: pyftpdlib on 127.0.0.1, anonymous and read-only.
# Unlike vsftpd it opens the data connection of active mode as soon as it gets
# PORT, before the transfer command, which the client has to take up.
#   pyftpdlib.sh start STATE_DIR   starts it and prints the export lines
#   pyftpdlib.sh stop STATE_DIR    stops it
# Tests put the files they serve into $KALVO_TEST_PYFTPD_ROOT.
set -euo pipefail
cmd=${1:?start or stop}
state=${2:?state folder}
base=$state/pyftpdlib
pidfile=$base/pyftpdlib.pid

source "$(dirname "$0")/../service-common.bash"

# The system's Python, which the Debian package python3-pyftpdlib serves.
python=/usr/bin/python3

case $cmd in
start)
  "$python" -c 'import pyftpdlib' 2>/dev/null || { echo "pyftpdlib.sh: python3-pyftpdlib is not installed" >&2; exit 1; }
  mkdir -p "$base/root"
  chmod 755 "$state" "$base" "$base/root"
  next_free_port 18521
  port=$free_port
  setsid "$python" -m pyftpdlib -i 127.0.0.1 -p "$port" -d "$base/root" > "$base/server.log" 2>&1 < /dev/null &
  echo $! > "$pidfile"
  wait_listening "$port" || { echo "pyftpdlib.sh: pyftpdlib did not start" >&2; cat "$base/server.log" >&2; exit 1; }
  echo "export KALVO_TEST_PYFTPD_URL=ftp://127.0.0.1:$port"
  echo "export KALVO_TEST_PYFTPD_ROOT=$base/root"
  ;;
stop)
  stop_pidfile "$pidfile"
  ;;
*)
  echo "usage: pyftpdlib.sh start|stop STATE_DIR" >&2; exit 2 ;;
esac
