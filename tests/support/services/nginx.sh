#!/usr/bin/env bash
# A real nginx on 127.0.0.1 for the integration tests of the HTTP client.
#   nginx.sh start STATE_DIR   starts it (daemon) and prints the export lines
#   nginx.sh stop STATE_DIR    stops it
# The document root holds random-10m.bin (10 MiB of random bytes) with its
# size and SHA-256 beside it, and dir/index.html; tests may add files of their own.
# Every request is logged to KALVO_TEST_NGINX_ACCESS_LOG, one line each:
#   "GET /path HTTP/1.0" STATUS BODY_BYTES "RANGE_HEADER"
# KALVO_TEST_NGINX_SLOW_URL serves the same root with each connection limited
# to KALVO_TEST_NGINX_SLOW_RATE bytes per second.
set -euo pipefail
cmd=${1:?start or stop}
state=${2:?state folder}
base=$state/nginx
pidfile=$base/nginx.pid

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

case $cmd in
start)
  command -v nginx >/dev/null || { echo "nginx.sh: nginx is not installed" >&2; exit 1; }
  mkdir -p "$base/root/dir" "$base/tmp" "$base/logs"
  chmod 755 "$state" "$base" "$base/root" "$base/root/dir"
  slow_rate=262144
  port=18080
  while port_in_use "$port"; do port=$((port + 1)); done

  head -c 10485760 /dev/urandom > "$base/root/random-10m.bin"
  stat -c %s "$base/root/random-10m.bin" > "$base/root/random-10m.bin.size"
  sha256sum "$base/root/random-10m.bin" | cut -d' ' -f1 > "$base/root/random-10m.bin.sha256"
  echo "<html><body>index</body></html>" > "$base/root/dir/index.html"
  chmod -R a+rX "$base/root"

  user_line=""
  [[ $(id -u) -eq 0 ]] && user_line="user root;"
  cat > "$base/nginx.conf" <<CONF
$user_line
worker_processes 1;
daemon on;
pid $pidfile;
error_log $base/logs/error.log warn;
events { worker_connections 256; }
http {
  log_format ranges '"\$request" \$status \$body_bytes_sent "\$http_range"';
  access_log $base/logs/access.log ranges;
  client_body_temp_path $base/tmp/body;
  proxy_temp_path $base/tmp/proxy;
  fastcgi_temp_path $base/tmp/fastcgi;
  uwsgi_temp_path $base/tmp/uwsgi;
  scgi_temp_path $base/tmp/scgi;
  default_type application/octet-stream;
  sendfile on;
  server {
    listen 127.0.0.1:$port;
    root $base/root;
    location / { }
    location /slow/ {
      alias $base/root/;
      limit_rate $slow_rate;
    }
  }
}
CONF
  nginx -p "$base" -c "$base/nginx.conf" -e "$base/logs/error.log"
  for _ in $(seq 50); do port_in_use "$port" && break; sleep 0.1; done
  port_in_use "$port" || { echo "nginx.sh: nginx did not start" >&2; cat "$base/logs/error.log" >&2; exit 1; }
  echo "export KALVO_TEST_NGINX_URL=http://127.0.0.1:$port"
  echo "export KALVO_TEST_NGINX_ROOT=$base/root"
  echo "export KALVO_TEST_NGINX_ACCESS_LOG=$base/logs/access.log"
  echo "export KALVO_TEST_NGINX_SLOW_URL=http://127.0.0.1:$port/slow"
  echo "export KALVO_TEST_NGINX_SLOW_RATE=$slow_rate"
  ;;
stop)
  if [[ -f $pidfile ]]; then
    kill "$(cat "$pidfile")" 2>/dev/null || true
    for _ in $(seq 50); do [[ -f $pidfile ]] || break; sleep 0.1; done
  fi
  ;;
*)
  echo "usage: nginx.sh start|stop STATE_DIR" >&2; exit 2 ;;
esac
