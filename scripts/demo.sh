#!/usr/bin/env bash
# Runs kvtconv on every bundled example: each KVT text converted to a meeting notice and to
# iCalendar, each meeting notice converted to the scheduling mail for its Kalvero recipients,
# each iCalendar message converted to KVT text; then the mail gateway's decision (kvtconv route)
# on each example mail: who gets what, converted or as it came, and why. Prints one line per run
# (the example, the command, the result) and keeps each run's whole output, and what it said on
# standard error, in files under BUILD_DIR/demo-output.
#   scripts/demo.sh [BUILD_DIR]   (default build/demo)
set -uo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build/demo}
kvtconv="$build_dir/kvtconv"
out="$build_dir/demo-output"
rm -rf "$out"
mkdir -p "$out"
status=0
zone=(--time-zone Europe/Berlin)
book=(--address-book examples/address-book.json)
# The iCalendar bridge, both ways, with a store of its own for the demo.
state=(--state "$out/bridge.sqlite")

printf '%-34s %-10s %-46s %s\n' "example" "command" "result" "output"

# A short account of one run: what the output says it became, or why it was refused.
summary() {
  local command=$1 code=$2 output=$3 errors=$4
  if [ "$code" -ne 0 ]; then
    echo "exit $code: $(head -c 200 "$errors" | head -n 1 | sed 's/^kvtconv: //')"
    return
  fi
  case $command in
    to-notice) echo "result $(grep -m1 -o '"result": [0-9]*' "$output" | grep -o '[0-9]*'), NoticeType" \
                 "$(grep -A2 '"name": "NoticeType"' "$output" | grep -m1 -o '"value": "[^"]*"' | cut -d' ' -f2)" ;;
    to-kvt) echo "result $(grep -m1 -o '"result": [0-9]*' "$output" | grep -o '[0-9]*'), $(grep -c '"c:kalbook.kvt"' "$output") KVT mail" ;;
    to-ics) echo "$(grep -m1 '^METHOD:' "$output" | tr -d '\r'), $(grep -c '^BEGIN:VEVENT' "$output") VEVENT" ;;
    from-ics) echo "KVT text of type $(grep -m1 -a '^2::' "$output" | tr -d '\r' | cut -c4-), $(wc -l < "$output") lines" ;;
  esac
}

# run COMMAND EXAMPLE EXTENSION OPTIONS...: one conversion, its output kept in a file of its own.
run() {
  local command=$1 example=$2 extension=$3
  shift 3
  local name
  name="$command-$(basename "${example%.*}").$extension"
  "$kvtconv" "$command" "$@" "$example" > "$out/$name" 2> "$out/$name.err"
  local code=$?
  [ "$code" -eq 0 ] || status=1
  [ -s "$out/$name.err" ] || rm -f "$out/$name.err"
  printf '%-34s %-10s %-46s %s\n' "${example#examples/}" "$command" \
    "$(summary "$command" "$code" "$out/$name" "$out/$name.err")" "$name"
}

for f in examples/kvt/*.kvt; do
  [ -e "$f" ] && run to-notice "$f" json "${zone[@]}"
done
for f in examples/notices/*.json; do
  [ -e "$f" ] && run to-kvt "$f" json "${zone[@]}" "${book[@]}"
done
for f in examples/kvt/*.kvt; do
  [ -e "$f" ] && run to-ics "$f" ics "${zone[@]}" "${book[@]}" "${state[@]}"
done
for f in examples/ics/*.ics; do
  [ -e "$f" ] && run from-ics "$f" kvt "${zone[@]}" "${book[@]}" "${state[@]}"
done

# The gateway's decision on each example mail, with the envelope a mail server would give: the
# From and every To and Cc address. Mail from outside carries the border's Authentication-Results
# (mail.acme.example); mail from the organisation's own users without one came by authenticated
# submission, its SMTP AUTH login the sender's address.
addresses() {  # the addresses of one header (folded lines joined), one per line
  sed -n '/^$/q;p' "$2" | awk -v name="$1" '
    BEGIN { IGNORECASE = 1 }
    /^[^ \t]/ { take = (tolower($0) ~ "^" tolower(name) ":") }
    take { print }' | grep -o '[A-Za-z0-9._%+-]*@[A-Za-z0-9.-]*' | tr 'A-Z' 'a-z'
}
# One line from route's JSON: each delivery's recipients and how they get it, then the line of
# the decision's log that says why (its last that says what became of the message).
decision() {
  python3 -c '
import json, sys
run = json.load(open(sys.argv[1]))
parts = [", ".join(d["recipients"]) + (" converted" if d["converted"] else " as it came")
         for d in run["deliveries"]]
said = [line.split(": ", 1)[-1] if line[:1].isupper() and ": " in line[:20] else line
        for line in run["log"]]
why = next((line for line in reversed(said)
            if line.startswith(("converted", "not converted", "passed on", "try again", "observe"))),
           said[-1] if said else "")
print("; ".join(parts) + " -- " + why)' "$1"
}
echo
printf '%-38s %-7s %s\n' "mail" "command" "who gets what, and why"
for f in examples/mail/*.eml; do
  [ -e "$f" ] || continue
  from=$(addresses From "$f" | head -n 1)
  envelope=(--sender "$from")
  while read -r rcpt; do envelope+=(--recipient "$rcpt"); done < <(addresses To "$f"; addresses Cc "$f")
  login=()
  if ! grep -qi '^Authentication-Results:' "$f" && [ "${from#*@}" = acme.example ]; then
    login=(--sasl-login "$from")
  fi
  name="route-$(basename "${f%.*}").json"
  "$kvtconv" route "${zone[@]}" "${book[@]}" "${state[@]}" --trusted-authserv-id mail.acme.example \
    "${login[@]}" "${envelope[@]}" "$f" > "$out/$name" 2> "$out/$name.err"
  code=$?
  [ -s "$out/$name.err" ] || rm -f "$out/$name.err"
  if [ "$code" -eq 0 ]; then
    result=$(decision "$out/$name")
  else
    status=1
    result="exit $code: $(head -n 1 "$out/$name.err" | sed 's/^kvtconv: //')"
  fi
  printf '%-38s %-7s %s\n' "${f#examples/}" route "$result"
done

echo
echo "Each command ran as: $kvtconv COMMAND --time-zone Europe/Berlin [--address-book" \
     "examples/address-book.json] [--state $out/bridge.sqlite] EXAMPLE"
echo "route ran as: $kvtconv route --time-zone Europe/Berlin --address-book" \
     "examples/address-book.json --state $out/bridge.sqlite --trusted-authserv-id" \
     "mail.acme.example [--sasl-login FROM] --sender FROM --recipient TO... MAIL.eml"
echo "Whole outputs: $out/ (OUTPUT; what a run said on standard error in OUTPUT.err)"
exit $status
