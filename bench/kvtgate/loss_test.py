#!/usr/bin/env python3
"""Nothing lost, nothing doubled, while the gateway dies: scheduling messages are submitted
through local submission (sendmail(1): Postfix keeps each message in its queue and retries it
while the milter fails), and kvtgate is killed (SIGKILL) and started again twice on the way.
In the end every recipient must hold every message exactly once.

    sudo python3 bench/kvtgate/loss_test.py --kvtgate build/default/kvtgate [--messages 1000]

Each message goes to a Kalvero user (who keeps the original with its KVT text) and to a person
on another calendar (who gets the iMIP message the gateway reinjects). Exit 0 when the count
holds, 1 otherwise; needs root and Debian's postfix.
"""

import argparse
import collections
import os
import pathlib
import shutil
import signal
import sys
import tempfile
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parents[1]
sys.path.insert(0, str(SOURCE / "tests" / "kvtgate"))
from mail_samples import kvt_mail  # noqa: E402
from postfix_instance import PostfixInstance, postfix_installed  # noqa: E402

KALVERO_USER = "anna.berg@acme.example"
OTHER = "bob@example.org"
SENDER = "karl.lind@acme.example"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kvtgate", required=True)
    parser.add_argument("--messages", type=int, default=1000)
    parser.add_argument("--keep", action="store_true", help="keep the Postfix folder")
    args = parser.parse_args()
    if not postfix_installed() or os.geteuid() != 0:
        sys.exit("needs root and Debian's postfix")

    folder = tempfile.mkdtemp(prefix="kvtgate-loss-")
    postfix = PostfixInstance(folder, gate_binary=args.kvtgate,
                              address_book=SOURCE / "examples" / "address-book.json")
    kvt = (SOURCE / "examples/kvt/invitation.kvt").read_bytes()
    ids = [f"<loss-{n}@acme.example>" for n in range(args.messages)]
    kills = []

    def kill_and_restart():
        # Twice: once early, once in the middle of the stream.
        for fraction in (0.2, 0.6):
            while postfix.count_delivered() < fraction * args.messages:
                time.sleep(0.05)
            postfix.stop_gate(signal.SIGKILL)
            kills.append(time.monotonic())
            time.sleep(2)
            postfix.start_gate()
            postfix.flush()

    started = time.monotonic()
    try:
        postfix.start()
        killer = threading.Thread(target=kill_and_restart)
        killer.start()
        for n, message_id in enumerate(ids):
            data = kvt_mail(kvt, SENDER, [KALVERO_USER, OTHER], f"loss test {n}", message_id)
            result = postfix.sendmail(data, [KALVERO_USER, OTHER], SENDER)
            if result.returncode != 0:
                sys.exit(f"sendmail failed: {result.stderr}")
        killer.join()
        # Whatever waits in the queue is retried; poke Postfix so the test need not wait.
        expected = 2 * args.messages
        deadline = time.monotonic() + 900
        while postfix.count_delivered() < expected and time.monotonic() < deadline:
            postfix.flush()
            time.sleep(2)
        time.sleep(3)

        kept = collections.Counter(m["Message-ID"] for m in postfix.delivered(KALVERO_USER))
        converted = postfix.delivered(OTHER)
        lost = [i for i in ids if kept[i] == 0]
        doubled = [i for i, n in kept.items() if n > 1]
        print(f"{args.messages} messages, kvtgate killed {len(kills)} times, "
              f"{time.monotonic() - started:.0f} s")
        print(f"{KALVERO_USER}: {sum(kept.values())} messages, {len(lost)} lost, "
              f"{len(doubled)} doubled")
        calendar = sum(1 for m in converted
                       if any(p.get_content_type() == "text/calendar" for p in m.walk()))
        print(f"{OTHER}: {len(converted)} messages, {calendar} of them iMIP")
        print(f"left in the queue: {postfix.queue_size()}")
        ok = (not lost and not doubled and len(converted) == args.messages and
              calendar == args.messages and postfix.queue_size() == 0)
        print("every message delivered exactly once" if ok else "FAILED")
        return 0 if ok else 1
    finally:
        postfix.stop()
        if args.keep:
            print("left in", folder)
        else:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
