#!/usr/bin/env bash
# The layering check on copies of the tree: it passes on the tree as it is
# and fails, naming the file, on each include planted from a lower layer
# into a higher one; includes downwards stay allowed.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
check=$root/scripts/check-layers.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# A fresh copy of src/ with one line added to one file (none: unchanged).
copy_with() {
  local file=$1 line=$2
  rm -rf "$work/tree" && mkdir -p "$work/tree" && cp -r "$root/src" "$work/tree/src"
  if [[ -n $file ]]; then
    mkdir -p "$(dirname "$work/tree/src/$file")"
    echo "$line" >> "$work/tree/src/$file"
  fi
}

copy_with "" ""
"$check" "$work/tree" > "$work/out" || fail "the tree as it is: $(cat "$work/out")"

# file | planted include | expected: up (must fail) or down (must pass)
while IFS='|' read -r file include expected; do
  copy_with "$file" "#include \"$include\""
  if "$check" "$work/tree" > "$work/out"; then
    [[ $expected == down ]] || fail "$file including $include was not reported"
  else
    [[ $expected == up ]] || fail "$file including $include was reported: $(cat "$work/out")"
    grep -q "^src/$file:" "$work/out" || fail "the report does not name $file: $(cat "$work/out")"
  fi
done <<'CASES'
core/Url.cpp|platform/Registry.h|up
core/Url.h|engine/Downloader.h|up
platform/Registry.cpp|net/WSocket.h|up
net/Zip.cpp|engine/PartFiles.h|up
engine/PartFiles.cpp|manager/DownloadSystem.h|up
manager/Planted.h|ui/MainWindow.h|up
manager/Planted.h|widgets/ListView.h|up
widgets/Planted.cpp|ui/MainWindow.h|up
integration/Planted.cpp|widgets/ListView.h|up
ui/Planted.cpp|widgets/ListView.h|down
ui/Planted.cpp|integration/Translator.h|down
app/Planted.cpp|ui/MainWindow.h|down
engine/PartFiles.cpp|net/HttpCli.h|down
net/Zip.cpp|platform/Registry.h|down
manager/Planted.h|QString|down
CASES

# Indented and spaced-out directives count as well.
copy_with "core/Url.cpp" "  #  include \"manager/DownloadSystem.h\""
"$check" "$work/tree" > /dev/null && fail "an indented include was not reported"

if (( failures > 0 )); then
  echo "$failures case(s) failed"
  exit 1
fi
echo "layering check: all cases passed"
