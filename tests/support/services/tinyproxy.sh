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

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

case $cmd in
start)
  tinyproxy=$(command -v tinyproxy || echo /usr/bin/tinyproxy)
  [[ -x "$tinyproxy" ]] || { echo "tinyproxy.sh: tinyproxy is not installed" >&2; exit 1; }
  mkdir -p "$base"
  chmod 777 "$base"
  chmod go+x "$state"
  port=18380
  while port_in_use "$port"; do port=$((port + 1)); done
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
  for _ in $(seq 50); do port_in_use "$port" && break; sleep 0.1; done
  port_in_use "$port" || { echo "tinyproxy.sh: tinyproxy did not start" >&2; cat "$base/tinyproxy.log" >&2 || true; exit 1; }
  echo "export KALVO_TEST_PROXY=127.0.0.1:$port"
  echo "export KALVO_TEST_PROXY_LOG=$base/tinyproxy.log"
  ;;
stop)
  if [[ -f $pidfile ]]; then
    kill "$(cat "$pidfile")" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$(cat "$pidfile" 2>/dev/null)" 2>/dev/null || break; sleep 0.1; done
  fi
  ;;
*)
  echo "usage: tinyproxy.sh start|stop STATE_DIR" >&2; exit 2 ;;
esac
