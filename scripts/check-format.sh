#!/usr/bin/env bash
# Checks that every C++ file of src/, tests/ and bench/ is laid out as
# .clang-format says; lists the files that are not and fails. To lay them
# out:  scripts/check-format.sh --fix
set -euo pipefail
cd "$(dirname "$0")/.."
files=$(git ls-files -- 'src/*.h' 'src/*.cpp' 'tests/*.h' 'tests/*.cpp' 'bench/*.h' 'bench/*.cpp')
if [[ ${1:-} == --fix ]]; then
  # A second pass settles the few places the first leaves for another turn.
  echo "$files" | xargs clang-format -i
  echo "$files" | xargs clang-format -i
  exit 0
fi
status=0
for file in $files; do
  if ! clang-format --dry-run --Werror "$file" 2>/dev/null; then
    echo "not formatted: $file"
    status=1
  fi
done
exit $status
