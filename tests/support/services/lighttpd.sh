#!/usr/bin/env bash
# A real lighttpd on 127.0.0.1, a second web server beside nginx: it honours
# Range only in HTTP/1.1 requests, and each connection is limited in speed so
# that a download gains from several connections.
#   lighttpd.sh start STATE_DIR   starts it and prints the export lines
#   lighttpd.sh stop STATE_DIR    stops it
# The root holds random-4m.bin (4 MiB of random bytes) with its SHA-256 beside
# it. Every request is logged to KALVO_TEST_LIGHTTPD_ACCESS_LOG, one line each:
#   "GET /path HTTP/1.1" STATUS BODY_BYTES "RANGE_HEADER"
set -euo pipefail
cmd=${1:?start or stop}
state=${2:?state folder}
base=$state/lighttpd
pidfile=$base/lighttpd.pid

source "$(dirname "$0")/../service-common.bash"

case $cmd in
start)
  lighttpd=$(command -v lighttpd || echo /usr/sbin/lighttpd)
  [[ -x "$lighttpd" ]] || { echo "lighttpd.sh: lighttpd is not installed" >&2; exit 1; }
  mkdir -p "$base/root" "$base/logs"
  chmod 755 "$state" "$base" "$base/root"
  next_free_port 18280
  port=$free_port
  head -c 4194304 /dev/urandom > "$base/root/random-4m.bin"
  sha256sum "$base/root/random-4m.bin" | cut -d' ' -f1 > "$base/root/random-4m.bin.sha256"
  chmod -R a+rX "$base/root"
  : > "$base/logs/access.log"
  chmod 666 "$base/logs/access.log"
  cat > "$base/lighttpd.conf" <<CONF
server.modules = ("mod_accesslog")
server.document-root = "$base/root"
server.bind = "127.0.0.1"
server.port = $port
server.pid-file = "$pidfile"
server.errorlog = "$base/logs/error.log"
accesslog.filename = "$base/logs/access.log"
accesslog.format = "\"%r\" %>s %b \"%{Range}i\""
connection.kbytes-per-second = 1024
mimetype.assign = ("" => "application/octet-stream")
CONF
  "$lighttpd" -f "$base/lighttpd.conf"
  wait_listening "$port" || { echo "lighttpd.sh: lighttpd did not start" >&2; cat "$base/logs/error.log" >&2; exit 1; }
  echo "export KALVO_TEST_LIGHTTPD_URL=http://127.0.0.1:$port"
  echo "export KALVO_TEST_LIGHTTPD_ROOT=$base/root"
  echo "export KALVO_TEST_LIGHTTPD_ACCESS_LOG=$base/logs/access.log"
  ;;
stop)
  stop_pidfile "$pidfile"
  ;;
*)
  echo "usage: lighttpd.sh start|stop STATE_DIR" >&2; exit 2 ;;
esac
