#!/usr/bin/env bash
# Installs what the tests need, checks the layering, builds, starts the test
# servers, and runs every test: once in the normal build and once under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/install-deps.sh scripts/deps/*.txt
# puppeteer-core, which drives chromium and Firefox ESR in the browser-integration runs.
npm ci --prefix tests/browser --no-audit --no-fund --loglevel=error

# The layering of DESIGN.md fails fast, before anything is built (CTest runs
# it again, with the cases that show the check itself works).
scripts/check-layers.sh
# The layout of .clang-format (scripts/check-format.sh --fix applies it).
scripts/check-format.sh

jobs=$(nproc)
state=$(mktemp -d /tmp/kalvo-test-services.XXXXXX)
envfile=$state/env.sh
: > "$envfile"

stop_services() {
  for svc in "$root"/tests/support/services/*.sh; do
    [[ -e "$svc" ]] && bash "$svc" stop "$state" || true
  done
  rm -rf "$state"
}
trap stop_services EXIT

for svc in tests/support/services/*.sh; do
  [[ -e "$svc" ]] || continue
  echo "Starting test service $(basename "$svc" .sh)"
  bash "$svc" start "$state" >> "$envfile"
done
# shellcheck disable=SC1090
source "$envfile"

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 -LE '^app$'
  # The command-line runs against real servers choose mirrors by measured
  # pings and rates; they run one at a time, after the rest, so that no other
  # test's load on the two CPUs decides what they measure.
  ctest --test-dir "$dir" --output-on-failure --timeout 600 -L '^app$'
}

run_suite build
run_suite build-asan -DKALVO_SANITIZE=ON -DKALVO_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
