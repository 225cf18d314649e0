#!/usr/bin/env bash
# Receive-path benchmark of the HTTP client against the local test server and
# nginx (plain, and TLS through the socket), each beside curl on the same URL.
# Starts nginx when no instance is given through KALVO_TEST_NGINX_URL /
# KALVO_TEST_NGINX_ROOT.
#   bench/run-http.sh [build folder] [benchmark options]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}; shift || true
cmake -S . -B "$build" -G Ninja -DKALVO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target bench_http -j 2

if [[ -z ${KALVO_TEST_NGINX_URL:-} ]]; then
  state=$(mktemp -d /tmp/kalvo-bench.XXXXXX)
  trap 'bash tests/support/services/nginx.sh stop "$state"; rm -rf "$state"' EXIT
  eval "$(bash tests/support/services/nginx.sh start "$state")"
  export KALVO_TEST_NGINX_URL KALVO_TEST_NGINX_ROOT
fi
"$build/bench/bench_http" --benchmark_counters_tabular=true --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true "$@"
