#!/usr/bin/env bash
# Runs every fuzz target in turn, each for SECONDS (default 60), from its seeds: the examples and
# the inputs kept under tests/. New inputs collect in build/fuzz/corpus/TARGET; a finding stops
# the run with the input written to build/fuzz/findings/TARGET-crash-* (keep it under tests/ once
# mended).
# FUZZ_BUILD=build/fuzz-fast runs the programs of the fuzz-fast preset (no AddressSanitizer) on
# the same corpora.
# usage: scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(kvt_reader_fuzzer kvt_to_notice_fuzzer notice_to_kvt_fuzzer
                                     note_json_fuzzer address_book_json_fuzzer ical_bridge_fuzzer
                                     gateway_route_fuzzer)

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
    *) echo "fuzz.sh: unknown target $1" >&2; exit 2 ;;
  esac
}

# Options of a target beyond the common ones.
options() {
  case "$1" in
    ical_bridge_fuzzer) echo -max_len=16384 -timeout=10 ;;
    gateway_route_fuzzer) echo -max_len=32768 -timeout=10 ;;
    *) echo -max_len=4096 ;;
  esac
}

for target in "${targets[@]}"; do
  corpus=build/fuzz/corpus/$target
  mkdir -p "$corpus" build/fuzz/findings
  for seed in $(seeds "$target"); do
    if [ -d "$seed" ]; then cp -n "$seed"/* "$corpus"/ 2>/dev/null || true; else cp -n "$seed" "$corpus"/; fi
  done
  echo "== $target, ${seconds}s"
  # shellcheck disable=SC2046
  "${FUZZ_BUILD:-build/fuzz}/fuzz/$target" -max_total_time="$seconds" $(options "$target") -print_final_stats=1 \
    -artifact_prefix="build/fuzz/findings/$target-" "$corpus"
done
