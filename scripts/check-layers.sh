#!/usr/bin/env bash
# Checks the layering of DESIGN.md: a file in src/<layer>/ may include only
# headers of its own layer and of the layers below it. Prints every include
# that reaches up and fails when there is one.
#
#   scripts/check-layers.sh [ROOT]   (ROOT: the tree to check, default: this one)
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}

# Lowest first. `platform` may be used by every layer above `core`.
layers=(core platform net engine manager integration widgets ui app)
declare -A rank
for i in "${!layers[@]}"; do
  rank[${layers[$i]}]=$i
done

status=0
for layer in "${layers[@]}"; do
  dir=$root/src/$layer
  [[ -d $dir ]] || continue
  while IFS=: read -r file line included; do
    target=${included%%/*}
    [[ -n ${rank[$target]+x} ]] || continue
    if (( rank[$target] > rank[$layer] )); then
      echo "${file#"$root"/}:$line: $layer includes $included from the higher layer $target"
      status=1
    fi
  done < <(grep -rnoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+"' "$dir" \
             --include='*.h' --include='*.cpp' |
           sed -E 's/^([^:]+):([0-9]+):.*"([^"]+)"$/\1:\2:\3/')
done
exit $status
