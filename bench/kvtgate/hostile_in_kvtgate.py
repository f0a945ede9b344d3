#!/usr/bin/env python3
"""The hostile shapes of bench/hostile_mail.py, three of each at once, through kvtgate behind a
real Postfix: how long the slowest SMTP transaction takes, beside the same through Postfix
without the milter (the difference is the gateway's), and the daemon's resident memory before,
at its peak while the three are decided, and afterwards.

    sudo python3 bench/kvtgate/hostile_in_kvtgate.py --kvtgate build/default/kvtgate [--at-once 3]

Needs root and Debian's postfix. Postfix's own size limit is raised above the gateway's 32 MiB
bound, so that the largest shape reaches the gateway. Each message may cost the daemon at most
64 MB at the peak (it holds the text of each message in hand), and the memory must come back to
within 16 MB of what it was before.
"""

import argparse
import os
import pathlib
import smtplib
import sys
import tempfile
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parents[1]
sys.path.insert(0, str(SOURCE / "tests" / "kvtgate"))
sys.path.insert(0, str(SOURCE / "bench"))
from hostile_mail import SHAPES  # noqa: E402
from postfix_instance import PostfixInstance, postfix_installed  # noqa: E402


def resident_kb(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def send(port, message, seconds, index):
    start = time.monotonic()
    with smtplib.SMTP("127.0.0.1", port, timeout=300) as smtp:
        smtp.sendmail("lena.hofmann@acme.example", ["anna.berg@acme.example"], message)
    seconds[index] = time.monotonic() - start


def slowest_of(port, message, at_once):
    seconds = [None] * at_once
    senders = [threading.Thread(target=send, args=(port, message, seconds, i))
               for i in range(at_once)]
    for sender in senders:
        sender.start()
    for sender in senders:
        sender.join()
    return max(s for s in seconds if s is not None)


def measure(postfix, message, at_once):
    pid = postfix.gate_process.pid
    before = resident_kb(pid)
    seconds = [None] * at_once
    senders = [threading.Thread(target=send, args=(postfix.smtp_port, message, seconds, i))
               for i in range(at_once)]
    peak = before
    for sender in senders:
        sender.start()
    while any(sender.is_alive() for sender in senders):
        peak = max(peak, resident_kb(pid))
        time.sleep(0.01)
    for sender in senders:
        sender.join()
    time.sleep(2)
    after = resident_kb(pid)
    return before, peak, after, max(s for s in seconds if s is not None)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kvtgate", required=True)
    parser.add_argument("--at-once", type=int, default=3)
    args = parser.parse_args()
    if os.geteuid() != 0 or not postfix_installed():
        print("needs root and Debian's postfix", file=sys.stderr)
        return 2
    shapes = {name: make().encode("ascii") for name, make in SHAPES.items()}
    alone = {}
    with tempfile.TemporaryDirectory(prefix="kvtgate-hostile-") as folder:
        postfix = PostfixInstance(folder, main_cf_overrides={"message_size_limit": "40000000"})
        postfix.start()
        try:
            for name, message in shapes.items():
                alone[name] = slowest_of(postfix.smtp_port, message, args.at_once)
        finally:
            postfix.stop()
    failed = False
    with tempfile.TemporaryDirectory(prefix="kvtgate-hostile-") as folder:
        postfix = PostfixInstance(folder, gate_binary=pathlib.Path(args.kvtgate).resolve(),
                                  address_book=SOURCE / "examples" / "address-book.json",
                                  gate_settings={"log_level": "0"},
                                  main_cf_overrides={"message_size_limit": "40000000"},
                                  milter_transport="unix")
        postfix.start()  # kvtgate with it
        try:
            for name, message in shapes.items():
                before, peak, after, slowest = measure(postfix, message, args.at_once)
                within = (peak - before) / args.at_once < 64 * 1024 and after - before < 16 * 1024
                failed = failed or not within
                print(f"{name:<11} {len(message) / 1e6:6.1f} MB x{args.at_once}  slowest "
                      f"{slowest:5.2f} s (without the milter {alone[name]:5.2f} s)  resident "
                      f"before {before / 1024:5.1f} MB  peak {peak / 1024:5.1f} MB  after "
                      f"{after / 1024:5.1f} MB  {'within' if within else 'OVER'}")
        finally:
            postfix.stop_gate()
            postfix.stop()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
