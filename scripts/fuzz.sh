#!/usr/bin/env bash
# Runs every fuzz target in turn from its seeds: the examples, the inputs kept under tests/ and
# the corpus kept in fuzz/corpora/TARGET. Each input runs under limits that catch one input's
# blow-up: at most 5 seconds (-timeout), no allocation of 256 MB or more (-malloc_limit_mb), at
# most 2048 MB resident (-rss_limit_mb; AddressSanitizer's own overhead reaches several hundred
# MB in a long run, so a tighter limit stops runs on inputs that cost nothing).
# New inputs collect in build/fuzz/corpus/TARGET; a finding stops the run with the input written
# to build/fuzz/findings/TARGET-crash-* (or -timeout-*, -oom-*, -slow-unit-*; keep it under
# tests/ once mended).
# With --total, SECONDS is the time of the whole run, shared out among the targets, and each
# target's grown corpus is then minimised (-merge=1) into fuzz/corpora/TARGET, to be committed.
# FUZZ_BUILD=build/fuzz-fast runs the programs of the fuzz-fast preset (no AddressSanitizer) on
# the same corpora.
# With --runs, each target runs until it has executed RUNS inputs (libFuzzer's -runs), however long
# that takes, and its corpus is then minimised and kept as with --total.
# usage: scripts/fuzz.sh [SECONDS] [TARGET...]           each target for SECONDS (default 60)
#        scripts/fuzz.sh --total SECONDS [TARGET...]     all of them in SECONDS, corpora kept
#        scripts/fuzz.sh --runs RUNS [TARGET...]         each for RUNS executions, corpora kept
set -euo pipefail
cd "$(dirname "$0")/.."
keep=false
runs=
case "${1:-}" in
  --total|--runs)
    keep=true
    [ "$1" = "--runs" ] && runs=${2:-}
    [ $# -gt 1 ] || { echo "fuzz.sh: $1 needs a number" >&2; exit 2; }
    shift ;;
esac
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(kvt_reader_fuzzer kvt_to_notice_fuzzer notice_to_kvt_fuzzer
                                     note_json_fuzzer address_book_json_fuzzer ical_bridge_fuzzer
                                     gateway_route_fuzzer sender_trust_fuzzer)
case "$seconds" in ''|*[!0-9]*) echo "fuzz.sh: SECONDS must be a whole number" >&2; exit 2 ;; esac
if [ -n "$runs" ]; then
  length=(-runs="$runs")
elif $keep; then
  seconds=$((seconds / ${#targets[@]}))
  [ "$seconds" -gt 0 ] || { echo "fuzz.sh: less than a second for each target" >&2; exit 2; }
fi
[ -n "$runs" ] || length=(-max_total_time="$seconds")
build=${FUZZ_BUILD:-build/fuzz}

# The seeds of a target: folders, or single files.
seeds() {
  case "$1" in
    kvt_reader_fuzzer) echo fuzz/corpus examples/kvt tests/kvt_format/data/fuzz ;;
    kvt_to_notice_fuzzer) echo fuzz/corpus examples/kvt tests/fuzz/data/kvt_to_notice_fuzzer ;;
    notice_to_kvt_fuzzer) echo fuzz/seeds/notice_to_kvt tests/fuzz/data/notice_to_kvt_fuzzer ;;
    note_json_fuzzer) echo examples/notices tests/fuzz/data/note_json_fuzzer ;;
    address_book_json_fuzzer) echo examples/address-book.json tests/fuzz/data/address_book_json_fuzzer ;;
    ical_bridge_fuzzer) echo examples/ics tests/fuzz/data/ical_bridge_fuzzer ;;
    gateway_route_fuzzer) echo examples/mail tests/fuzz/data/gateway_route_fuzzer ;;
    sender_trust_fuzzer) echo tests/fuzz/data/sender_trust_fuzzer ;;
    *) echo "fuzz.sh: unknown target $1" >&2; exit 2 ;;
  esac
  [ -d "fuzz/corpora/$1" ] && echo "fuzz/corpora/$1"
  return 0
}

# The limits every run and every merge works under.
limits=(-timeout=5 -malloc_limit_mb=256 -rss_limit_mb=2048)

# Options of a target beyond the common ones.
options() {
  case "$1" in
    ical_bridge_fuzzer) echo -max_len=16384 ;;
    gateway_route_fuzzer) echo -max_len=32768 ;;
    *) echo -max_len=4096 ;;
  esac
}

for target in "${targets[@]}"; do
  seeds "$target" >/dev/null
  corpus=build/fuzz/corpus/$target
  mkdir -p "$corpus" build/fuzz/findings
  for seed in $(seeds "$target"); do
    if [ -d "$seed" ]; then cp -n "$seed"/* "$corpus"/ 2>/dev/null || true; else cp -n "$seed" "$corpus"/; fi
  done
  echo "== $target, ${runs:-${seconds}s}${runs:+ runs}"
  # shellcheck disable=SC2046
  "$build/fuzz/$target" "${length[@]}" "${limits[@]}" $(options "$target") \
    -print_final_stats=1 -artifact_prefix="build/fuzz/findings/$target-" "$corpus"
  if $keep; then
    # The kept corpus and what the run grew, minimised together: only inputs that add coverage.
    kept=fuzz/corpora/$target
    merged=$(mktemp -d build/fuzz/merge-XXXXXX)
    mkdir -p "$kept"
    # shellcheck disable=SC2046
    "$build/fuzz/$target" -merge=1 "${limits[@]}" $(options "$target") "$merged" "$kept" "$corpus"
    rm -rf "$kept"
    mv "$merged" "$kept"
    echo "== $target: $(find "$kept" -type f | wc -l) inputs kept in $kept"
  fi
done
