#!/usr/bin/env bash
# Instructions per message by callgrind, once the process is warm: each operation runs on each
# input 1 and 1 + N times, and the difference over N is the cost of one message. The first
# call's own cost (one-time set-up included) is shown beside it.
#
#   bench/instructions_per_message.sh [BUILD_DIR]      (default build/default; run from the
#                                                       project's root after building
#                                                       kvt_message_cost)
set -euo pipefail

build=${1:-build/default}
cost=$build/bench/kvt_message_cost
repeat=${REPEAT:-10}
source "$(dirname "$0")/callgrind_count.sh"
callgrind_tools "$cost"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

instructions() {  # OPERATION FILE COUNT
  callgrind_count "$work" "$cost" "$1" "$2" "$3"
}

report() {  # OPERATION FILE
  local none one many bytes
  none=$(instructions "$1" "$2" 0)
  one=$(instructions "$1" "$2" 1)
  many=$(instructions "$1" "$2" $((repeat + 1)))
  bytes=$(wc -c <"$2")
  awk -v op="$1" -v file="$2" -v none="$none" -v one="$one" -v many="$many" -v n="$repeat" \
      -v bytes="$bytes" 'BEGIN {
        per = (many - one) / n
        printf "%-10s %-48s %9d bytes %12.0f instr/message %8.1f instr/byte  (first call %d)\n",
               op, file, bytes, per, per / bytes, one - none }'
}

"$cost" invitation 10000 >"$work/invitation-10000-attendees.kvt"

kvt_inputs=(examples/kvt/*.kvt)
[ -f ../shared/bench/invitation-5-attendees.kvt ] && kvt_inputs+=(../shared/bench/invitation-5-attendees.kvt)
for file in "${kvt_inputs[@]}"; do
  for op in read read-write to-notice; do report "$op" "$(realpath "$file")"; done
done
report read "$work/invitation-10000-attendees.kvt"
for file in examples/notices/*.json; do report to-kvt "$(realpath "$file")"; done
