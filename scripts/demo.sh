#!/usr/bin/env bash
# Runs kvtconv on every bundled example: each KVT text converted to a meeting notice and to
# iCalendar, each meeting notice converted to the scheduling mail for its Kalvero recipients,
# each iCalendar message converted to KVT text.
set -uo pipefail
build_dir=${1:-build/default}
kvtconv="$build_dir/kvtconv"
cd "$(dirname "$0")/.."
status=0

run() {
  echo "\$ kvtconv $*"
  "$kvtconv" "$@" || { echo "(exit status $?)"; status=1; }
  echo
}

for f in examples/kvt/*.kvt; do
  [ -e "$f" ] || continue
  run to-notice --time-zone Europe/Berlin "$f"
done
for f in examples/notices/*.json; do
  [ -e "$f" ] || continue
  run to-kvt --time-zone Europe/Berlin --address-book examples/address-book.json "$f"
done
# The iCalendar bridge, both ways, with a store of its own for the demo.
state=$(mktemp -d)/bridge.sqlite
for f in examples/kvt/*.kvt; do
  [ -e "$f" ] || continue
  run to-ics --time-zone Europe/Berlin --address-book examples/address-book.json --state "$state" "$f"
done
for f in examples/ics/*.ics; do
  [ -e "$f" ] || continue
  run from-ics --time-zone Europe/Berlin --address-book examples/address-book.json --state "$state" "$f"
done
rm -rf "$(dirname "$state")"
exit $status
