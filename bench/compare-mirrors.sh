#!/usr/bin/env bash
# Whole-process benchmark of kalvo-dl against aria2c with several mirrors of
# one file, each mirror an nginx server on 127.0.0.1 with its own limit per
# connection. Measures every command with hyperfine (median of RUNS runs) and
# writes the table into the mirrors section of bench/RESULTS.md.
#   bench/compare-mirrors.sh [build folder]
# Cases: A) mirrors at 1, 4 and 8 MiB/s (the slowest given first), beside each
# program on the 8 MiB/s mirror alone; B) one mirror at 64 KiB/s given first,
# beside one at 8 MiB/s. Both programs use 4 connections (kalvo-dl -s 4,
# aria2c -x4 -s4 -k1M). RUNS (default 5), SIZE_MIB (default 64).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${RUNS:-5}
size_mib=${SIZE_MIB:-64}

scripts/install-deps.sh scripts/deps/build.txt bench/peers.txt
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target kalvo-dl -j "$(nproc)"
kalvo=$(realpath "$build/kalvo-dl")

work=$(mktemp -d /var/tmp/kalvo-mirrors.XXXXXX)
cleanup() {
  [[ -f $work/nginx/nginx.pid ]] && kill "$(cat "$work/nginx/nginx.pid")" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work"/{nginx/logs,nginx/tmp,www,out,json,home,config,partial}
chmod 755 "$work" "$work/www"
head -c $((size_mib * 1048576)) /dev/urandom > "$work/www/file.bin"
chmod a+r "$work/www/file.bin"

declare -A port
servers=""
next=18700
for rate in 8m 4m 1m 64k; do
  while (exec 3<>"/dev/tcp/127.0.0.1/$next") 2>/dev/null; do next=$((next + 1)); done
  port[$rate]=$next
  servers+="
  server {
    listen 127.0.0.1:$next;
    root $work/www;
    limit_rate $rate;
  }"
  next=$((next + 1))
done
user_line=""
[[ $(id -u) -eq 0 ]] && user_line="user root;"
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
  sendfile on;$servers
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log"
for rate in "${!port[@]}"; do
  for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/${port[$rate]}") 2>/dev/null && break; sleep 0.1; done
done
url() { echo "http://127.0.0.1:${port[$1]}/file.bin"; }

export KALVO_HOME=$work/home KALVO_CONFIG_DIR=$work/config
clean="rm -rf $work/out/* $work/partial/*"
# kalvo-dl RATE... : the first address is the download's, the others mirrors.
kalvo_cmd() {
  local cmd="$kalvo -q -s 4 --no-mirrors --partial-dir $work/partial -o $work/out/file.bin $(url "$1")"
  for rate in "${@:2}"; do cmd+=" --mirror $(url "$rate")"; done
  echo "$cmd"
}
aria_cmd() {
  local cmd="aria2c -q -x4 -s4 -k1M --allow-overwrite=true --auto-file-renaming=false -d $work/out -o file.bin"
  for rate in "$@"; do cmd+=" $(url "$rate")"; done
  echo "$cmd"
}
measure() {  # NAME COMMAND
  hyperfine --style basic --runs "$runs" --prepare "$clean" --export-json "$work/json/$1.json" "$2" >&2
  cmp -s "$work/out/file.bin" "$work/www/file.bin" || { echo "$1: the file differs" >&2; exit 1; }
}
median() { python3 -c 'import json,sys; print("%.2f" % json.load(open(sys.argv[1]))["results"][0]["median"])' "$1"; }

measure A-kalvo "$(kalvo_cmd 1m 4m 8m)"
measure A-aria "$(aria_cmd 1m 4m 8m)"
measure A-kalvo-alone "$(kalvo_cmd 8m)"
measure A-aria-alone "$(aria_cmd 8m)"
measure B-kalvo "$(kalvo_cmd 64k 8m)"
measure B-aria "$(aria_cmd 64k 8m)"

row() {  # CASE PROGRAM JSON REFERENCE-JSON
  local wall ref
  wall=$(median "$work/json/$3.json")
  ref=$(median "$work/json/$4.json")
  echo "| $1 | $2 | $wall | $(python3 -c "print('%.2f' % ($wall / $ref))") |"
}
section=$(
  echo "<!-- mirrors -->"
  echo "## Mirrors: kalvo-dl against aria2c"
  echo
  echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') by \`bench/compare-mirrors.sh\` on loopback: one ${size_mib} MiB"
  echo "file on nginx servers limited per connection (limit_rate); the first address given is the"
  echo "slowest. kalvo-dl \`-s 4\` with \`--mirror\`, aria2c \`-x4 -s4 -k1M\` with the same addresses."
  echo "Wall time is the median of $runs runs; the ratio is over aria2c's in the same case. kalvo-dl"
  echo "keeps its server statistics across the runs, as it does across downloads: runs after the"
  echo "first choose mirrors by the speeds recorded before (the first connection always goes to the"
  echo "address given first)."
  echo
  echo "| case | program | wall s | ratio to aria2c |"
  echo "|---|---|---:|---:|"
  row "A: 1, 4 and 8 MiB/s" kalvo-dl A-kalvo A-aria
  row "A: 1, 4 and 8 MiB/s" aria2c A-aria A-aria
  row "A: 8 MiB/s alone" kalvo-dl A-kalvo-alone A-aria-alone
  row "A: 8 MiB/s alone" aria2c A-aria-alone A-aria-alone
  row "B: 64 KiB/s and 8 MiB/s" kalvo-dl B-kalvo B-aria
  row "B: 64 KiB/s and 8 MiB/s" aria2c B-aria B-aria
  echo "<!-- /mirrors -->"
)
echo "$section"
results=bench/RESULTS.md
python3 - "$results" "$section" <<'PY'
import pathlib, re, sys
path, section = pathlib.Path(sys.argv[1]), sys.argv[2]
text = path.read_text() if path.exists() else ""
pattern = re.compile(r"<!-- mirrors -->.*?<!-- /mirrors -->", re.S)
text = pattern.sub(lambda _: section, text) if pattern.search(text) else text.rstrip("\n") + "\n\n" + section + "\n"
path.write_text(text)
PY
