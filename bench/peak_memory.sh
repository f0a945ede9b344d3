#!/usr/bin/env bash
# Peak memory (maximum resident set size, by GNU time) of each kvtconv command on texts of about
# 0.1, 1, 2 and 3 MB: invitations of 1,000, 10,000, 20,000 and 30,000 attendees made by
# kvt_message_cost; encode reads the JSON decode makes of them, from-ics an iCalendar text of the same size that
# to-ics made. Beside each peak, the bound it is held to: 4 times the text plus 40 MB for decode,
# encode and to-notice, 12 times the text plus 40 MB for to-ics and from-ics.
#
#   bench/peak_memory.sh [BUILD_DIR]     (default build/default; run from the project's root
#                                         after building kvtconv and kvt_message_cost)
set -euo pipefail

build=${1:-build/default}
kvtconv=$build/kvtconv
cost=$build/bench/kvt_message_cost
for program in "$kvtconv" "$cost"; do
  [ -x "$program" ] || { echo "build $program first: cmake --build --preset default --target kvtconv kvt_message_cost" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "GNU time is not installed (apt-get install time)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
zone=(--time-zone Europe/Berlin)

peak_kb() {  # COMMAND... : runs it, output discarded, and prints its peak in KB
  /usr/bin/time -f %M -o "$work/peak" "$@" >/dev/null 2>"$work/err" ||
    { echo "failed: $*" >&2; cat "$work/err" >&2; exit 1; }
  cat "$work/peak"
}

report() {  # NAME TEXT_FILE FACTOR COMMAND...
  local name=$1 text=$2 factor=$3 bytes peak
  shift 3
  bytes=$(wc -c <"$text")
  peak=$(peak_kb "$@")
  awk -v name="$name" -v bytes="$bytes" -v peak="$peak" -v factor="$factor" 'BEGIN {
        mb = bytes / 1048576; peakMb = peak / 1024; bound = factor * mb + 40
        printf "%-10s %6.2f MB text  peak %6.1f MB  bound %6.1f MB  %s\n", name, mb, peakMb,
               bound, peakMb <= bound ? "within" : "OVER" }'
}

awk -v peak="$(peak_kb "$kvtconv" --help)" 'BEGIN { printf "kvtconv --help: peak %.1f MB\n", peak / 1024 }'
for attendees in 1000 10000 20000 30000; do
  kvt=$work/invitation-$attendees.kvt
  "$cost" invitation "$attendees" >"$kvt"
  "$kvtconv" decode "$kvt" >"$work/message.json"
  # An iCalendar text of about the KVT text's size: to-ics of fewer attendees.
  "$cost" invitation $((attendees * 10 / 23)) >"$work/fewer.kvt"
  "$kvtconv" to-ics "${zone[@]}" --state "$work/state.sqlite" "$work/fewer.kvt" >"$work/invitation.ics"
  report decode "$kvt" 4 "$kvtconv" decode "$kvt"
  report encode "$kvt" 4 "$kvtconv" encode "$work/message.json"
  report to-notice "$kvt" 4 "$kvtconv" to-notice "${zone[@]}" "$kvt"
  report to-ics "$kvt" 12 "$kvtconv" to-ics "${zone[@]}" --state "$work/state.sqlite" "$kvt"
  report from-ics "$work/invitation.ics" 12 "$kvtconv" from-ics "${zone[@]}" \
    --state "$work/state.sqlite" "$work/invitation.ics"
done
