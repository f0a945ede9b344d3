# Sourced by the bench scripts that count instructions with callgrind.

# Exits the script unless each tool is built and valgrind is installed.
callgrind_tools() {  # TOOL...
  local tool
  for tool in "$@"; do
    [ -x "$tool" ] || { echo "build $tool first" >&2; exit 2; }
  done
  command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 2; }
}

# The instructions of one command, its output dropped; the script exits when the command fails.
callgrind_count() {  # WORK_DIR COMMAND...
  local work=$1
  shift
  valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$@" \
    >/dev/null 2>"$work/callgrind.err" || { cat "$work/callgrind.err" >&2; exit 1; }
  awk '/^(summary|totals):/ {print $2; exit}' "$work/callgrind.out"
}
