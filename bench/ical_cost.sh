#!/usr/bin/env bash
# to-ics of each example KVT text against libical's own parse and serialise of what it wrote:
# instructions per message by callgrind once the process is warm (1 and 1 + N calls, the
# difference over N), both counted in the same run of this script, and their ratio.
#
#   bench/ical_cost.sh [BUILD_DIR [FILE.kvt...]]   (default build/default and every example;
#                                                   from the project's root, after building
#                                                   kvt_ical_cost and kvtconv)
set -euo pipefail

build=${1:-build/default}
cost=$build/bench/kvt_ical_cost
repeat=${REPEAT:-10}
source "$(dirname "$0")/callgrind_count.sh"
callgrind_tools "$cost" "$build/kvtconv"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

per_message() {  # OPERATION FILE
  local one many
  one=$(callgrind_count "$work" "$cost" "$1" "$2" 1)
  many=$(callgrind_count "$work" "$cost" "$1" "$2" $((repeat + 1)))
  echo $(( (many - one) / repeat ))
}

printf '%-40s %14s %14s %8s\n' "KVT text" "to-ics" "libical" "ratio"
files=("${@:2}")
[ ${#files[@]} -gt 0 ] || files=(examples/kvt/*.kvt)
for file in "${files[@]}"; do
  ics="$work/$(basename "$file").ics"
  "$build/kvtconv" to-ics --time-zone Europe/Berlin --state "$work/state.db" "$file" >"$ics"
  bridge=$(per_message to-ics "$(realpath "$file")")
  library=$(per_message libical "$ics")
  awk -v f="$file" -v b="$bridge" -v l="$library" \
    'BEGIN { printf "%-40s %14d %14d %8.2f\n", f, b, l, b / l }'
done
