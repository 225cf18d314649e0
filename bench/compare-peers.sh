#!/usr/bin/env bash
# Whole-process benchmark of kalvo-dl against curl, wget, aria2 and axel.
# Installs the peers, builds kalvo-dl, starts its own nginx on 127.0.0.1
# serving generated files, measures every case with hyperfine (several runs,
# medians), prints one table and writes it to bench/RESULTS.md.
#   bench/compare-peers.sh [build folder]
# Cases 4 and 5 repeat cases 1 and 2 over https, case 6 repeats case 3 over
# https (nginx with a certificate of a CA made here, which every program is
# given). For the cases of small files one more run of each program under
# strace counts its disk flushes (fsync, fdatasync, sync_file_range).
# RUNS (default 5) and LIMITED_RUNS (default 3) set the runs per command;
# SIZE_MIB (default 1024) the size of the large file; RATE (default 20m) the
# per-connection limit of cases 2 and 5; JOBS (default 8) the queue limit of
# cases 3 and 6; CASES (default "1 2 3 4 5 6") the cases to measure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
runs=${RUNS:-5}
limited_runs=${LIMITED_RUNS:-3}
size_mib=${SIZE_MIB:-1024}
rate=${RATE:-20m}
jobs=${JOBS:-8}
cases=" ${CASES:-1 2 3 4 5 6} "

scripts/install-deps.sh scripts/deps/build.txt bench/peers.txt
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target kalvo-dl -j "$(nproc)"
kalvo=$(realpath "$build/kalvo-dl")

work=$(mktemp -d /var/tmp/kalvo-bench.XXXXXX)
cleanup() {
  [[ -f $work/nginx/nginx.pid ]] && kill "$(cat "$work/nginx/nginx.pid")" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work"/{nginx/logs,nginx/tmp,www/small,out,json,rss,flushes,home,config,partial,tls}
chmod 755 "$work" "$work/www" "$work/www/small"

echo "Generating ${size_mib} MiB and 200 files of 100 KiB"
head -c $((size_mib * 1048576)) /dev/urandom > "$work/www/big.bin"
for i in $(seq -w 1 200); do head -c 102400 /dev/urandom > "$work/www/small/f$i.bin"; done
chmod -R a+rX "$work/www"

port=18480
while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done
tls_port=$((port + 1))
while (exec 3<>"/dev/tcp/127.0.0.1/$tls_port") 2>/dev/null; do tls_port=$((tls_port + 1)); done
# A CA of this run and a server certificate for 127.0.0.1 signed by it.
tls=$work/tls
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Kalvo bench CA" \
  -keyout "$tls/ca.key" -out "$tls/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout "$tls/server.key" -out "$tls/server.csr" 2>/dev/null
openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial -days 2 \
  -extfile <(printf 'subjectAltName=IP:127.0.0.1\n') -out "$tls/server.pem" 2>/dev/null
user_line=""; [[ $(id -u) -eq 0 ]] && user_line="user root;"
cat > "$work/nginx/nginx.conf" <<CONF
$user_line
worker_processes 2;
daemon on;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  default_type application/octet-stream;
  sendfile on;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    location / { }
    location /limited/ { alias $work/www/; limit_rate $rate; }
  }
  server {
    listen 127.0.0.1:$tls_port ssl;
    ssl_certificate $tls/server.pem;
    ssl_certificate_key $tls/server.key;
    root $work/www;
    location / { }
    location /limited/ { alias $work/www/; limit_rate $rate; }
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log"
base=http://127.0.0.1:$port
for _ in $(seq 50); do curl -fsI "$base/big.bin" >/dev/null 2>&1 && break; sleep 0.1; done

out=$work/out
export KALVO_CONFIG_DIR=$work/config KALVO_HOME=$work/home
for f in "$work"/www/small/*.bin; do printf '%s/small/%s\n' "$base" "${f##*/}"; done > "$work/small.list"
clean="rm -rf $out $work/partial; mkdir -p $out $work/partial"

# measure CASE TOOL RUNS COMMAND: hyperfine for the wall and CPU times, GNU
# time around every run for its peak resident memory.
measure() {
  local case=$1 tool=$2 n=$3 cmd=$4
  local rss=$work/rss/$case-$tool
  : > "$rss"
  echo "== case $case: $tool"
  hyperfine --style basic --runs "$n" --prepare "$clean" \
    --export-json "$work/json/$case-$tool.json" \
    "/usr/bin/time -a -o $rss -f %M $cmd" >/dev/null
}

# measure_rounds CASE RUNS TOOL=COMMAND...: like measure, but the programs take
# turns, one run each per round (each round in another order), so that they
# meet the same state of the disk: on ext4 a file creation costs more while
# many files were deleted in the last minute, and every run deletes the files
# of the one before.
measure_rounds() {
  local case=$1 n=$2; shift 2
  local specs=("$@") spec tool round i
  for spec in "${specs[@]}"; do
    tool=${spec%%=*}
    : > "$work/rss/$case-$tool"
    mkdir -p "$work/json/$case-$tool.rounds"
  done
  echo "== case $case: ${#specs[@]} programs, $n rounds"
  for round in $(seq "$n"); do
    for i in "${!specs[@]}"; do
      spec=${specs[$(( (i + round) % ${#specs[@]} ))]}
      tool=${spec%%=*}
      hyperfine --style none --runs 1 --prepare "$clean" \
        --export-json "$work/json/$case-$tool.rounds/$round.json" \
        "/usr/bin/time -a -o $work/rss/$case-$tool -f %M ${spec#*=}" >/dev/null
    done
  done
}

wanted() { [[ $cases == *" $1 "* ]]; }

# count_flushes CASE TOOL COMMAND: one more run under strace; writes the number
# of disk flushes of the whole process tree.
count_flushes() {
  local case=$1 tool=$2 cmd=$3
  local trace=$work/flushes/$case-$tool.trace
  eval "$clean"
  strace -f -qq -e trace=fsync,fdatasync,sync_file_range -o "$trace" $cmd >/dev/null
  grep -cE '(fsync|fdatasync|sync_file_range)\(' "$trace" > "$work/flushes/$case-$tool" || true
}

# small CASE LIST RUNS KALVO_OPTIONS ARIA2_OPTIONS CURL_OPTIONS: cases 3 and 6,
# the 200 small files of the addresses in LIST, with extra options per program.
small() {
  local case=$1 list=$2 n=$3 kalvo_extra=$4 aria_extra=$5 curl_extra=$6
  wanted "$case" || return 0
  local urls kalvo_cmd aria_cmd
  urls=$(tr '\n' ' ' < "$list")
  kalvo_cmd="$kalvo -q --no-mirrors -j $jobs $kalvo_extra --partial-dir $work/partial -d $out $urls"
  aria_cmd="aria2c -q -j $jobs $aria_extra --file-allocation=none -d $out -i $list"
  measure_rounds "$case" "$n" "kalvo-dl=$kalvo_cmd" "aria2c=$aria_cmd" \
    "curl=curl -fsS $curl_extra --parallel --parallel-max $jobs --output-dir $out --remote-name-all $urls"
  count_flushes "$case" kalvo-dl "$kalvo_cmd"
  count_flushes "$case" aria2c "$aria_cmd"
}

big() {  # cases 1 and 2: one large file from URL $2 with every peer
  local case=$1 url=$2 n=$3
  wanted "$case" || return 0
  measure "$case" kalvo-dl "$n" "$kalvo -q --no-mirrors -s 4 --partial-dir $work/partial -o $out/big.bin $url"
  measure "$case" curl "$n" "curl -fsS -o $out/big.bin $url"
  measure "$case" wget "$n" "wget -q -O $out/big.bin $url"
  measure "$case" aria2c "$n" "aria2c -q -x4 -s4 --file-allocation=none -d $out -o big.bin $url"
  measure "$case" axel "$n" "axel -q -n 4 -o $out/big.bin $url"
}
big_tls() {  # cases 4 and 5: one large file over https from URL $2
  local case=$1 url=$2 n=$3 ca=$tls/ca.pem
  wanted "$case" || return 0
  measure "$case" kalvo-dl "$n" \
    "$kalvo -q --no-mirrors -s 4 --ca-certificate $ca --partial-dir $work/partial -o $out/big.bin $url"
  measure "$case" curl "$n" "curl -fsS --cacert $ca -o $out/big.bin $url"
  measure "$case" aria2c "$n" \
    "aria2c -q -x4 -s4 --ca-certificate=$ca --file-allocation=none -d $out -o big.bin $url"
}
base_tls=https://127.0.0.1:$tls_port
big 1 "$base/big.bin" "$runs"
big 2 "$base/limited/big.bin" "$limited_runs"

small 3 "$work/small.list" "$runs" "" "" ""
big_tls 4 "$base_tls/big.bin" "$runs"
big_tls 5 "$base_tls/limited/big.bin" "$limited_runs"
sed "s|^$base/|$base_tls/|" "$work/small.list" > "$work/small-tls.list"
small 6 "$work/small-tls.list" "$runs" "--ca-certificate $tls/ca.pem" "--ca-certificate=$tls/ca.pem" \
  "--cacert $tls/ca.pem"

versions=$(cat <<VERSIONS
- kalvo-dl: $("$kalvo" --version) (commit $(git rev-parse --short HEAD))
- $(curl --version | head -1)
- $(wget --version | head -1)
- $(aria2c --version | head -1)
- $(axel --version | head -1)
- $(nginx -v 2>&1)
- $(hyperfine --version)
VERSIONS
)
machine="$(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) CPUs, \
$(free -g | awk '/^Mem:/ {print $2}') GiB RAM, Linux $(uname -r), \
file system $(df -T "$work" | awk 'NR==2 {print $2}')"

python3 bench/results-table.py "$work" "$size_mib" "$rate" "$jobs" "$machine" "$versions" "$(date -u '+%Y-%m-%d %H:%M UTC')" \
  | tee bench/RESULTS.md
