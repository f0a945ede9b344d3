#!/usr/bin/env bash
# How the cost of each bridge command and of the gateway's decision grows with the attendees of
# one meeting: instructions counted by callgrind for kvtconv's to-ics, from-ics (of what to-ics
# wrote, and of a client's REQUEST) and route (KVT mail to iMIP, iMIP mail to KVT) at 100, 1,000
# and 10,000 attendees, and the growth per 10x. Linear work grows about 10x; the start of
# kvtconv, paid once, keeps the ratio below that at the small size. A calendar of 10,000
# attendees is past the bounds (10,000 properties in one VEVENT): the calendar side (from-ics,
# iMIP mail) takes 9,980 there, as the last column's heading says.
#
#   bench/attendee_scaling.sh [BUILD_DIR]   (default build/default; from the project's root,
#                                            after building kvtconv and kvt_message_cost)
set -euo pipefail

build=${1:-build/default}
kvtconv=$build/kvtconv
cost=$build/bench/kvt_message_cost
sizes=(${SIZES:-100 1000 10000})
source "$(dirname "$0")/callgrind_count.sh"
callgrind_tools "$kvtconv" "$cost"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
book=examples/address-book.json
common=(--time-zone Europe/Berlin --address-book "$book" --state "$work/state.db")

# A client's REQUEST of N attendees, none of them in the address book but the organiser.
foreign_ics() {  # N
  python3 - "$1" <<'PY'
import sys
n = int(sys.argv[1])
lines = ["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Scaling//EN", "METHOD:REQUEST",
         "BEGIN:VEVENT", "UID:scaling-%d@client.example" % n, "DTSTAMP:20261201T080000Z",
         "DTSTART:20270105T080000Z", "DTEND:20270105T090000Z", "SUMMARY:All hands",
         "ORGANIZER;CN=Lena Hofmann:mailto:lena.hofmann@acme.example"]
for i in range(n):
    lines.append("ATTENDEE;CN=Guest %d;ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:"
                 "mailto:guest%d@partner.example" % (i, i))
lines += ["END:VEVENT", "END:VCALENDAR"]
sys.stdout.write("\r\n".join(lines) + "\r\n")
PY
}

mail() {  # FROM CONTENT-TYPE FILE (the attachment's name is the file's)
  printf 'From: %s\r\nTo: Anna Berg <anna.berg@acme.example>\r\nSubject: All hands\r\n' "$1"
  printf 'Date: Tue, 01 Dec 2026 09:30:15 +0100\r\nMessage-ID: <scaling@acme.example>\r\n'
  printf 'MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="b"\r\n\r\n'
  printf -- '--b\r\nContent-Type: text/plain; charset="utf-8"\r\n\r\nSee the attachment.\r\n\r\n'
  printf -- '--b\r\nContent-Type: %s\r\nContent-Transfer-Encoding: base64\r\n' "$2"
  printf 'Content-Disposition: attachment; filename="%s"\r\n\r\n' "$(basename "$3")"
  base64 -w 76 "$3" | sed 's/$/\r/'
  printf -- '\r\n--b--\r\n'
}

instructions() {  # COMMAND... (with a store of its own)
  rm -f "$work/state.db"
  callgrind_count "$work" "$@"
}

most_in_calendar=9980
declare -A count
for n in "${sizes[@]}"; do
  in_calendar=$(( n < most_in_calendar ? n : most_in_calendar ))
  "$cost" invitation "$n" >"$work/$n.kvt"
  "$cost" invitation "$in_calendar" >"$work/$n-calendar.kvt"
  "$kvtconv" to-ics "${common[@]}" "$work/$n-calendar.kvt" >"$work/$n-exact.ics"
  foreign_ics "$in_calendar" >"$work/$n-foreign.ics"
  mail "Karl Lind <karl.lind@acme.example>" "application/octet-stream" "$work/$n.kvt" \
    >"$work/$n-kvt.eml"
  mail "Lena Hofmann <lena.hofmann@acme.example>" 'text/calendar; method="REQUEST"; charset="UTF-8"' \
    "$work/$n-foreign.ics" >"$work/$n-imip.eml"
  count[to-ics,$n]=$(instructions "$kvtconv" to-ics "${common[@]}" "$work/$n.kvt")
  count[to-ics-outside,$n]=$(instructions "$kvtconv" to-ics "${common[@]}" --for-outside "$work/$n.kvt")
  count[from-ics-exact,$n]=$(instructions "$kvtconv" from-ics "${common[@]}" "$work/$n-exact.ics")
  count[from-ics-foreign,$n]=$(instructions "$kvtconv" from-ics "${common[@]}" "$work/$n-foreign.ics")
  count[route-kvt-to-imip,$n]=$(instructions "$kvtconv" route "${common[@]}" --trust-unauthenticated \
    --sender karl.lind@acme.example --recipient bo.ek@partner.example "$work/$n-kvt.eml")
  count[route-imip-to-kvt,$n]=$(instructions "$kvtconv" route "${common[@]}" --trust-unauthenticated \
    --sender lena.hofmann@acme.example --recipient anna.berg@acme.example "$work/$n-imip.eml")
done

printf '%-20s' operation
for n in "${sizes[@]}"; do
  printf ' %14s' "$n$([ "$n" -gt "$most_in_calendar" ] && echo "/$most_in_calendar")"
done
printf '   growth per 10x\n'
for op in to-ics to-ics-outside from-ics-exact from-ics-foreign route-kvt-to-imip route-imip-to-kvt; do
  printf '%-20s' "$op"
  previous=
  ratios=
  for n in "${sizes[@]}"; do
    c=${count[$op,$n]}
    printf ' %14s' "$c"
    [ -n "$previous" ] && ratios+=$(awk -v a="$previous" -v b="$c" 'BEGIN {printf " x%.1f", b / a}')
    previous=$c
  done
  printf '  %s\n' "$ratios"
done
