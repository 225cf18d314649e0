#!/usr/bin/env bash
# Real FTP server for the integration tests: vsftpd on 127.0.0.1 with a
# throw-away configuration and anonymous read-only login.
#
#   vsftpd.sh start STATE_DIR   prints the export lines for the tests
#   vsftpd.sh stop STATE_DIR    stops the server started in STATE_DIR
#
# Tests put the files they serve into $KALVO_TEST_FTP_ROOT (the anonymous root);
# the server itself never writes there.
set -euo pipefail

cmd=${1:?usage: vsftpd.sh start|stop STATE_DIR}
state=${2:?usage: vsftpd.sh start|stop STATE_DIR}
dir=$state/vsftpd
pidfile=$dir/vsftpd.pid

free_port() {
  local port
  for _ in $(seq 1 200); do
    port=$((20000 + RANDOM % 40000))
    if [[ -z "$(ss -Hltn "sport = :$port" 2>/dev/null)" ]]; then
      echo "$port"
      return 0
    fi
  done
  echo "vsftpd.sh: no free port found" >&2
  return 1
}

listening() {
  [[ -n "$(ss -Hltn "sport = :$1" 2>/dev/null)" ]]
}

start() {
  local vsftpd
  vsftpd=$(command -v vsftpd || echo /usr/sbin/vsftpd)
  [[ -x "$vsftpd" ]] || { echo "vsftpd.sh: vsftpd is not installed" >&2; exit 1; }
  [[ $(id -u) -eq 0 ]] || { echo "vsftpd.sh: vsftpd's anonymous login needs root" >&2; exit 1; }

  mkdir -p "$dir/root" "$dir/empty"
  # The anonymous user must be able to reach the root and must not be able to
  # write to it (vsftpd refuses a writable chroot); the same holds for the
  # empty directory vsftpd uses for its unprivileged helper.
  chmod go+x "$state" "$dir"
  chmod 755 "$dir/root"
  chmod 555 "$dir/empty"

  local port
  port=$(free_port)
  cat > "$dir/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=YES
anon_root=$dir/root
no_anon_password=NO
local_enable=NO
write_enable=NO
pasv_enable=YES
port_enable=YES
connect_from_port_20=NO
secure_chroot_dir=$dir/empty
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
dirmessage_enable=NO
xferlog_enable=NO
vsftpd_log_file=$dir/vsftpd.log
ssl_enable=NO
pam_service_name=vsftpd
CONF
  chmod 600 "$dir/vsftpd.conf"

  setsid "$vsftpd" "$dir/vsftpd.conf" > "$dir/stdout.log" 2>&1 < /dev/null &
  echo $! > "$pidfile"

  for _ in $(seq 1 100); do
    if listening "$port"; then
      echo "export KALVO_TEST_FTP_URL=ftp://127.0.0.1:$port"
      echo "export KALVO_TEST_FTP_ROOT=$dir/root"
      return 0
    fi
    if ! kill -0 "$(cat "$pidfile")" 2>/dev/null; then
      break
    fi
    sleep 0.1
  done
  echo "vsftpd.sh: vsftpd did not start:" >&2
  cat "$dir/stdout.log" >&2 || true
  stop
  exit 1
}

stop() {
  [[ -f "$pidfile" ]] || return 0
  local pid
  pid=$(cat "$pidfile")
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  fi
  rm -f "$pidfile"
}

case "$cmd" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: vsftpd.sh start|stop STATE_DIR" >&2; exit 2 ;;
esac
