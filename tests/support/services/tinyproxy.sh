#!/usr/bin/env bash
# A real HTTP proxy on 127.0.0.1 (tinyproxy): plain requests with absolute
# addresses, and CONNECT tunnels for https.
#   tinyproxy.sh start STATE_DIR   starts it and prints the export lines
#   tinyproxy.sh stop STATE_DIR    stops it
# Every request is logged to KALVO_TEST_PROXY_LOG (tinyproxy's own log, at
# level Connect: one "CONNECT" or "Request" line per request).
set -euo pipefail
cmd=${1:?start or stop}
state=${2:?state folder}
base=$state/tinyproxy
pidfile=$base/tinyproxy.pid

source "$(dirname "$0")/../service-common.bash"

case $cmd in
start)
  tinyproxy=$(command -v tinyproxy || echo /usr/bin/tinyproxy)
  [[ -x "$tinyproxy" ]] || { echo "tinyproxy.sh: tinyproxy is not installed" >&2; exit 1; }
  mkdir -p "$base"
  chmod 777 "$base"
  chmod go+x "$state"
  next_free_port 18380
  port=$free_port
  user_lines=""
  [[ $(id -u) -eq 0 ]] && user_lines=$'User nobody\nGroup nogroup'
  cat > "$base/tinyproxy.conf" <<CONF
$user_lines
Port $port
Listen 127.0.0.1
Timeout 60
LogFile "$base/tinyproxy.log"
LogLevel Connect
PidFile "$pidfile"
MaxClients 50
Allow 127.0.0.1
DisableViaHeader Yes
CONF
  "$tinyproxy" -c "$base/tinyproxy.conf"
  wait_listening "$port" || { echo "tinyproxy.sh: tinyproxy did not start" >&2; cat "$base/tinyproxy.log" >&2 || true; exit 1; }
  echo "export KALVO_TEST_PROXY=127.0.0.1:$port"
  echo "export KALVO_TEST_PROXY_LOG=$base/tinyproxy.log"
  ;;
stop)
  stop_pidfile "$pidfile"
  ;;
*)
  echo "usage: tinyproxy.sh start|stop STATE_DIR" >&2; exit 2 ;;
esac
