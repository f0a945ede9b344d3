#!/usr/bin/env python3
"""Hostile mail for the gateway's bounds: writes each shape to a folder and, with --run, has
`kvtconv route` decide each one under GNU time, printing its wall time, peak memory and the
decision's last log line. Every shape must be decided in under a second with a peak below 64 MB.

  bench/hostile_mail.py OUT_DIR                     write the messages
  bench/hostile_mail.py OUT_DIR --run [KVTCONV]     and decide each (default build/default/kvtconv)

The shapes:
  parameters    an iMIP REQUEST whose calendar (base64) has one ATTENDEE of 100,000 parameters
  headerless    9.9 MB of multipart parts without any header
  largest       a 32 MiB message (the size bound itself): an iMIP REQUEST and a large attachment
  subject       a Subject of 30 MB, folded into lines of 76 bytes
  properties    an iMIP REQUEST with one VEVENT of 100,000 properties
"""

import base64
import os
import re
import subprocess
import sys
import tempfile

HEAD = (
    "Authentication-Results: mail.acme.example; dmarc=pass header.from=acme.example\r\n"
    "From: Lena Hofmann <lena.hofmann@acme.example>\r\n"
    "To: Anna Berg <anna.berg@acme.example>\r\n"
    "Date: Wed, 02 Dec 2026 14:05:00 +0100\r\n"
    "Message-ID: <hostile.{name}@acme.example>\r\n"
    "MIME-Version: 1.0\r\n"
)


def calendar(event_lines):
    return ("BEGIN:VCALENDAR\r\nPRODID:-//hostile//EN\r\nVERSION:2.0\r\nMETHOD:REQUEST\r\n"
            "BEGIN:VEVENT\r\nUID:hostile@acme.example\r\nDTSTAMP:20261214T161503Z\r\n"
            "DTSTART:20270111T083000Z\r\nDTEND:20270111T090000Z\r\nSUMMARY:Hostile\r\n"
            "ORGANIZER:mailto:lena.hofmann@acme.example\r\n"
            + event_lines + "END:VEVENT\r\nEND:VCALENDAR\r\n")


def base64_lines(data):
    text = base64.b64encode(data).decode("ascii")
    return "".join(text[i:i + 76] + "\r\n" for i in range(0, len(text), 76))


def imip(name, ics, extra_parts=""):
    return (HEAD.format(name=name) + "Subject: Hostile\r\n"
            "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
            "--b\r\nContent-Type: text/calendar; method=REQUEST; charset=UTF-8\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\n" + base64_lines(ics.encode()) +
            extra_parts + "--b--\r\n")


def parameters():
    attendee = "ATTENDEE" + ";XA=1" * 100000 + ":mailto:anna.berg@acme.example\r\n"
    return imip("parameters", calendar(attendee))


def properties():
    return imip("properties", calendar("COMMENT:x\r\n" * 100000))


def headerless():
    head = (HEAD.format(name="headerless") + "Subject: Parts\r\n"
            "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n")
    part = "--b\r\n\r\nx\r\n"
    count = (9_900_000 - len(head)) // len(part)
    return head + part * count + "--b--\r\n"


def largest():
    ics = calendar("ATTENDEE:mailto:anna.berg@acme.example\r\n")
    start = imip("largest", ics)[:-len("--b--\r\n")]
    start += ("--b\r\nContent-Type: application/octet-stream\r\n"
              "Content-Transfer-Encoding: base64\r\n\r\n")
    end = "--b--\r\n"
    room = 32 * 1024 * 1024 - len(start) - len(end)
    line = "A" * 76 + "\r\n"
    body = line * (room // len(line))
    body += "A" * (room - len(body) - 2) + "\r\n" if room > len(body) + 2 else ""
    message = start + body + end
    return message[:32 * 1024 * 1024]


def subject():
    folded = "".join(" " + "s" * 75 + "\r\n" for _ in range(30_000_000 // 78))
    return (HEAD.format(name="subject") + "Subject: Long\r\n" + folded +
            "Content-Type: text/plain\r\n\r\nHello.\r\n")


SHAPES = {"parameters": parameters, "headerless": headerless, "largest": largest,
          "subject": subject, "properties": properties}


def decide(kvtconv, path, work):
    timing = os.path.join(work, "time")
    result = subprocess.run(
        ["/usr/bin/time", "-v", "-o", timing, kvtconv, "route", "--time-zone", "Europe/Berlin",
         "--state", os.path.join(work, "state.sqlite"), "--sender", "lena.hofmann@acme.example",
         "--recipient", "anna.berg@acme.example", path],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    report = open(timing, encoding="utf-8").read()
    peak_kb = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", report).group(1))
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)", report).group(1)
    seconds = sum(float(x) * 60 ** i for i, x in enumerate(reversed(wall.split(":"))))
    last = re.findall(r'"((?:not converted|passed on|converted)[^"]*)"', result.stdout.decode(
        "utf-8", "replace"))
    return seconds, peak_kb, result.returncode, last[-1] if last else "(no decision)"


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    paths = {}
    for name, make in SHAPES.items():
        paths[name] = os.path.join(out, name + ".eml")
        with open(paths[name], "wb") as file:
            file.write(make().encode("ascii"))
    if "--run" not in sys.argv[2:]:
        return 0
    rest = [a for a in sys.argv[2:] if a != "--run"]
    kvtconv = rest[0] if rest else "build/default/kvtconv"
    failed = False
    with tempfile.TemporaryDirectory() as work:
        for name, path in paths.items():
            seconds, peak_kb, status, line = decide(kvtconv, path, work)
            within = seconds < 1.0 and peak_kb < 64 * 1024
            failed = failed or not within
            print(f"{name:<11} {os.path.getsize(path) / 1e6:6.1f} MB  {seconds:5.2f} s  "
                  f"peak {peak_kb / 1024:5.1f} MB  exit {status}  "
                  f"{'within' if within else 'OVER'}  {line[:110]}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
