#!/usr/bin/env bash
# A real nginx on 127.0.0.1 for the integration tests of the HTTP client.
#   nginx.sh start STATE_DIR   starts it (daemon) and prints the export lines
#   nginx.sh stop STATE_DIR    stops it
# The document root holds random-10m.bin (10 MiB of random bytes) with its
# size and SHA-256 beside it, and dir/index.html; tests may add files of their own.
# Everything is sent as application/octet-stream, except .html files under
# pages/ on KALVO_TEST_NGINX_URL: pages a browser shows (tests put them there).
# Every request is logged to KALVO_TEST_NGINX_ACCESS_LOG, one line each:
#   "GET /path HTTP/1.1" STATUS BODY_BYTES "RANGE_HEADER"
# KALVO_TEST_NGINX_SLOW_URL serves the same root with each connection limited
# to KALVO_TEST_NGINX_SLOW_RATE bytes per second.
# The same root is served over TLS on ports of their own, one certificate each,
# all made at start with the openssl command: a test CA (KALVO_TEST_TLS_CA_FILE,
# not in the system store) signs the certificates for 127.0.0.1 and localhost
# (KALVO_TEST_NGINX_HTTPS_URL), an expired one (..._EXPIRED_URL), one not yet
# valid (..._NOTYETVALID_URL) and one for another host name (..._WRONGHOST_URL);
# ..._SELFSIGNED_URL has a self-signed certificate for 127.0.0.1 and localhost.
# Each TLS server also has /slow/ (as above) and /to-http/NAME, which relocates
# to NAME on the plain server.
# Mirrors of the same root on ports of their own, each connection limited to
# a rate: KALVO_TEST_NGINX_MIRROR_<RATE>_URL for RATE 8M, 4M, 1M and 64K (bytes
# per second, M = MiB, K = KiB), each logging to ..._<RATE>_LOG as above.
# KALVO_TEST_NGINX_OTHER_URL serves a root of its own, KALVO_TEST_NGINX_OTHER_ROOT,
# where tests put files of the same name and another content: a bad mirror.
set -euo pipefail
cmd=${1:?start or stop}
state=${2:?state folder}
base=$state/nginx
pidfile=$base/nginx.pid

source "$(dirname "$0")/../service-common.bash"

# Writes the test CA and the server certificates into $1 (see above).
make_certificates() {
  local dir=$1 names="subjectAltName=IP:127.0.0.1,DNS:localhost"
  mkdir -p "$dir/ca/newcerts"
  : > "$dir/ca/index.txt"
  echo 1000 > "$dir/ca/serial"
  cat > "$dir/ca.cnf" <<CNF
[ ca ]
default_ca = test_ca
[ test_ca ]
database = $dir/ca/index.txt
new_certs_dir = $dir/ca/newcerts
serial = $dir/ca/serial
certificate = $dir/ca.pem
private_key = $dir/ca.key
default_md = sha256
policy = any_name
copy_extensions = copy
unique_subject = no
x509_extensions = server
[ any_name ]
commonName = supplied
[ server ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
CNF
  local key=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  openssl req -x509 "${key[@]}" -keyout "$dir/ca.key" -out "$dir/ca.pem" -days 3650 \
    -subj "/CN=Kalvo Test CA" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign"
  # name, subjectAltName, validity options of `openssl ca`
  sign() {
    openssl req -new "${key[@]}" -keyout "$dir/$1.key" -out "$dir/$1.csr" -subj "/CN=$1" -addext "$2"
    openssl ca -batch -notext -config "$dir/ca.cnf" -in "$dir/$1.csr" -out "$dir/$1.pem" "${@:3}"
  }
  sign good "$names" -days 3650
  sign expired "$names" -startdate 20200101000000Z -enddate 20210101000000Z
  sign notyetvalid "$names" -startdate 20990101000000Z -enddate 21000101000000Z
  sign wronghost "subjectAltName=DNS:wrong-host.invalid" -days 3650
  openssl req -x509 "${key[@]}" -keyout "$dir/selfsigned.key" -out "$dir/selfsigned.pem" -days 3650 \
    -subj "/CN=127.0.0.1" -addext "$names"
}

case $cmd in
start)
  command -v nginx >/dev/null || { echo "nginx.sh: nginx is not installed" >&2; exit 1; }
  mkdir -p "$base/root/dir" "$base/root/pages" "$base/tmp" "$base/logs"
  chmod 755 "$state" "$base" "$base/root" "$base/root/dir" "$base/root/pages"
  slow_rate=262144
  next_free_port 18080
  port=$free_port
  tls_kinds=(good expired notyetvalid wronghost selfsigned)
  declare -A tls_port
  for kind in "${tls_kinds[@]}"; do
    next_free_port 18443
    tls_port[$kind]=$free_port
  done
  mirror_rates=(8M 4M 1M 64K)
  declare -A mirror_port
  mirror_servers=""
  for rate in "${mirror_rates[@]}"; do
    next_free_port 18600
    mirror_port[$rate]=$free_port
    mirror_servers+="
  server {
    listen 127.0.0.1:$free_port;
    root $base/root;
    access_log $base/logs/mirror-$rate.log ranges;
    limit_rate ${rate,,};
    location / { }
  }"
  done
  mkdir -p "$base/other"
  chmod 755 "$base/other"
  next_free_port 18600
  other_port=$free_port
  mirror_servers+="
  server {
    listen 127.0.0.1:$other_port;
    root $base/other;
    location / { }
  }"
  make_certificates "$base/tls" 2> "$base/logs/openssl.log" >&2 ||
    { echo "nginx.sh: making the certificates failed" >&2; cat "$base/logs/openssl.log" >&2; exit 1; }
  tls_servers=""
  for kind in "${tls_kinds[@]}"; do
    tls_servers+="
  server {
    listen 127.0.0.1:${tls_port[$kind]} ssl;
    ssl_certificate $base/tls/$kind.pem;
    ssl_certificate_key $base/tls/$kind.key;
    root $base/root;
    location / { }
    location /slow/ {
      alias $base/root/;
      limit_rate $slow_rate;
    }
    location ~ ^/to-http/(.*)\$ {
      return 302 http://127.0.0.1:$port/\$1;
    }
  }"
  done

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
  log_format ranges '"\$request" \$status \$body_bytes_sent "\$http_range" \$connection';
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
    location /pages/ {
      types { text/html html; }
    }
  }$tls_servers$mirror_servers
}
CONF
  nginx -p "$base" -c "$base/nginx.conf" -e "$base/logs/error.log"
  for _ in $(seq 50); do port_in_use "$port" && break; sleep 0.1; done
  for p in "$port" "${tls_port[@]}" "${mirror_port[@]}" "$other_port"; do
    port_in_use "$p" || { echo "nginx.sh: nginx did not start" >&2; cat "$base/logs/error.log" >&2; exit 1; }
  done
  echo "export KALVO_TEST_NGINX_URL=http://127.0.0.1:$port"
  echo "export KALVO_TEST_NGINX_ROOT=$base/root"
  echo "export KALVO_TEST_NGINX_ACCESS_LOG=$base/logs/access.log"
  echo "export KALVO_TEST_NGINX_SLOW_URL=http://127.0.0.1:$port/slow"
  echo "export KALVO_TEST_NGINX_SLOW_RATE=$slow_rate"
  for rate in "${mirror_rates[@]}"; do
    echo "export KALVO_TEST_NGINX_MIRROR_${rate}_URL=http://127.0.0.1:${mirror_port[$rate]}"
    echo "export KALVO_TEST_NGINX_MIRROR_${rate}_LOG=$base/logs/mirror-$rate.log"
  done
  echo "export KALVO_TEST_NGINX_OTHER_URL=http://127.0.0.1:$other_port"
  echo "export KALVO_TEST_NGINX_OTHER_ROOT=$base/other"
  echo "export KALVO_TEST_TLS_CA_FILE=$base/tls/ca.pem"
  echo "export KALVO_TEST_NGINX_HTTPS_URL=https://127.0.0.1:${tls_port[good]}"
  echo "export KALVO_TEST_NGINX_HTTPS_EXPIRED_URL=https://127.0.0.1:${tls_port[expired]}"
  echo "export KALVO_TEST_NGINX_HTTPS_NOTYETVALID_URL=https://127.0.0.1:${tls_port[notyetvalid]}"
  echo "export KALVO_TEST_NGINX_HTTPS_WRONGHOST_URL=https://127.0.0.1:${tls_port[wronghost]}"
  echo "export KALVO_TEST_NGINX_HTTPS_SELFSIGNED_URL=https://127.0.0.1:${tls_port[selfsigned]}"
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
