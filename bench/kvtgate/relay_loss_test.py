#!/usr/bin/env python3
"""Nothing lost, and nothing doubled but what the gateway names, behind a retrying front relay:
a front Postfix (A) takes the mail in 20 parallel SMTP sessions and relays it, with its own
retries, into a Postfix (B) with kvtgate, 20 sessions at a time. On the way kvtgate is killed
(SIGKILL) three times and B's Postfix is stopped and started once.

    sudo python3 bench/kvtgate/relay_loss_test.py --kvtgate build/default/kvtgate [--messages 1000]

The mail is a third each of KVT mail (to a Kalvero user, who keeps it, and to a person on another
calendar, who gets it as iMIP), iMIP mail (to a Kalvero user, whose agent gets it as KVT text,
and to another person, who keeps it) and plain mail (smtp-source, 20 sessions). In the end every
recipient must hold every message; a converted message may be there twice only when kvtgate
logged it at a restart ("may have been sent twice: <Message-ID>"), an original only when the
front relay logged its handoff as "message may be sent more than once" (B stopped between
queueing it and answering: SMTP's own window, which no milter can close). Exit 0 when that holds;
needs root and Debian's postfix (smtp-source from postfix's own tools).
"""

import argparse
import collections
import json
import os
import pathlib
import re
import shutil
import signal
import smtplib
import subprocess
import sys
import tempfile
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parents[1]
sys.path.insert(0, str(SOURCE / "tests" / "kvtgate"))
from mail_samples import imip_mail, kvt_mail  # noqa: E402
from postfix_instance import PostfixInstance, postfix_installed  # noqa: E402

KALVERO_USER = "anna.berg@acme.example"
AGENT = "kal-agent@acme.example"
OTHER = "bob@example.org"
PLAIN_TO = "carol@example.net"
CHAIR = "karl.lind@acme.example"
SESSIONS = 20


def book_with_chair(folder):
    """The example book, and Karl Lind's address so that his iMIP messages speak as him."""
    book = json.loads((SOURCE / "examples" / "address-book.json").read_text())
    book["$Users"].append({"names": ["Karl Lind"], "InternetAddress": CHAIR})
    path = pathlib.Path(folder) / "address-book.json"
    path.write_text(json.dumps(book))
    os.chmod(path, 0o644)
    return path


def messages_of(box, postfix):
    """Message-ID -> copies in one mailbox."""
    return collections.Counter(m["Message-ID"] for m in postfix.delivered(box))


def send_all(port, messages):
    """Each (recipients, bytes) over SESSIONS parallel SMTP sessions into the front relay."""
    queue = list(messages)
    lock = threading.Lock()

    def session():
        with smtplib.SMTP("127.0.0.1", port, timeout=300) as smtp:
            while True:
                with lock:
                    if not queue:
                        return
                    sender, recipients, data = queue.pop()
                smtp.sendmail(sender, recipients, data)

    senders = [threading.Thread(target=session) for _ in range(SESSIONS)]
    for sender in senders:
        sender.start()
    for sender in senders:
        sender.join()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kvtgate", required=True)
    parser.add_argument("--messages", type=int, default=1000)
    parser.add_argument("--keep", action="store_true", help="keep the Postfix folders")
    args = parser.parse_args()
    if not postfix_installed() or os.geteuid() != 0 or not shutil.which("smtp-source"):
        sys.exit("needs root, Debian's postfix and smtp-source")

    folder = pathlib.Path(tempfile.mkdtemp(prefix="kvtgate-relay-loss-"))
    os.chmod(folder, 0o755)  # Postfix trusts a queue only below folders no one else writes
    back = PostfixInstance(folder / "b", gate_binary=args.kvtgate,
                           address_book=book_with_chair(folder))
    (folder / "b").mkdir()
    # The front relay: no milter, no mailbox of its own; everything goes to B, retried every
    # few seconds while B cannot take it.
    front = PostfixInstance(folder / "a", main_cf_overrides={
        "virtual_mailbox_domains": "",
        "relay_domains": "acme.example, example.org, example.net",
        "relay_transport": f"smtp:[127.0.0.1]:{back.smtp_port}",
        "default_transport": f"smtp:[127.0.0.1]:{back.smtp_port}",
        "smtp_destination_concurrency_limit": str(SESSIONS),
        "default_destination_concurrency_limit": str(SESSIONS),
    })
    (folder / "a").mkdir()

    count = args.messages
    kvt_count = imip_count = count // 3
    plain_count = count - kvt_count - imip_count
    kvt = (SOURCE / "examples/kvt/invitation.kvt").read_bytes()
    ics = (SOURCE / "examples/ics/invitation.ics").read_text().replace(
        "urn:x-kvt:Karl%20Lind", "mailto:" + CHAIR)
    run = time.time_ns()
    kvt_ids = [f"<relay-kvt-{run}-{n}@acme.example>" for n in range(kvt_count)]
    imip_ids = [f"<relay-imip-{run}-{n}@acme.example>" for n in range(imip_count)]
    scheduling = (
        [(CHAIR, [KALVERO_USER, OTHER], kvt_mail(kvt, CHAIR, [KALVERO_USER, OTHER], "kvt", i))
         for i in kvt_ids] +
        [(CHAIR, [KALVERO_USER, OTHER], imip_mail(ics, CHAIR, [KALVERO_USER, OTHER], "imip", i))
         for i in imip_ids])

    def delivered():
        return back.count_delivered()

    events = []

    def disturb():
        # Each when B has delivered that share of the copies it is to hold.
        expected = 2 * (kvt_count + imip_count) + plain_count
        for fraction, what in ((0.15, "kill"), (0.35, "kill"), (0.55, "restart"), (0.75, "kill")):
            deadline = time.monotonic() + 600
            while delivered() < fraction * expected and time.monotonic() < deadline:
                time.sleep(0.02)
            if what == "kill":
                back.stop_gate(signal.SIGKILL)
                time.sleep(1)
                back.start_gate()
            else:
                back.postfix("stop", check=False)
                time.sleep(2)
                back.postfix("start", check=False)
            events.append((what, delivered()))

    started = time.monotonic()
    try:
        back.start()
        front.start()
        disturber = threading.Thread(target=disturb)
        disturber.start()
        plain = subprocess.Popen(
            ["smtp-source", "-s", str(SESSIONS), "-m", str(plain_count), "-l", "3000",
             "-f", "lena.hofmann@acme.example", "-t", PLAIN_TO, f"127.0.0.1:{front.smtp_port}"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        send_all(front.smtp_port, scheduling)
        plain.wait()
        disturber.join()
        expected = 2 * (kvt_count + imip_count) + plain_count
        deadline = time.monotonic() + 900
        while delivered() < expected and time.monotonic() < deadline:
            front.flush()
            back.flush()
            time.sleep(2)
        time.sleep(5)  # a late copy has time to land
        seconds = time.monotonic() - started

        kept = messages_of(KALVERO_USER, back)          # KVT originals
        imip_kept = messages_of(OTHER, back)            # iMIP originals, and KVT converted
        agent = messages_of(AGENT, back)                # iMIP converted to KVT
        plain_got = len(back.delivered(PLAIN_TO))
        named = set(re.findall(r"may have been sent twice: (<[^>]+>)", back.gate_log_text()))
        # The front relay's own word for a handoff that B may have taken before it died.
        handoffs = len(set(re.findall(
            r"postfix/smtp\[\d+\]: ([0-9A-F]+): to=<[^>]*>.*status=deferred .*"
            r"message may be sent more than once", front.postfix_log())))

        def converted_ids(box_counter, originals):
            return {i: n for i, n in box_counter.items() if i not in originals}

        lost = [i for i in kvt_ids if kept[i] == 0] + [i for i in imip_ids if imip_kept[i] == 0]
        kvt_converted = converted_ids(imip_kept, set(imip_ids))
        doubled_originals = ([i for i in kvt_ids if kept[i] > 1] +
                             [i for i in imip_ids if imip_kept[i] > 1])
        doubled_converted = [i for counter in (kvt_converted, agent) for i, n in counter.items()
                             if n > 1]
        unnamed = [i for i in doubled_converted if i not in named]
        missing_converted = (kvt_count - len(kvt_converted)) + (imip_count - len(agent))

        print(f"{count} messages ({kvt_count} KVT, {imip_count} iMIP, {plain_count} plain), "
              f"{SESSIONS} sessions into A and from A to B, {seconds:.0f} s")
        print("disturbances (what, copies delivered at B then): " +
              ", ".join(f"{what} at {at}" for what, at in events))
        extra_originals = len(doubled_originals) + max(0, plain_got - plain_count)
        print(f"originals: {len(lost)} lost, {len(doubled_originals)} doubled; plain "
              f"{plain_got} of {plain_count}; the front relay named {handoffs} handoffs that "
              f"may have gone twice")
        print(f"converted: {missing_converted} missing, {len(doubled_converted)} doubled, "
              f"{len(named)} named at a restart, {len(unnamed)} doubled without being named")
        if unnamed:
            print("doubled without being named: " + ", ".join(unnamed))
        print(f"left in the queues: A {front.queue_size()}, B {back.queue_size()}")
        ok = (not lost and plain_got >= plain_count and extra_originals <= handoffs and
              missing_converted == 0 and not unnamed)
        print("nothing lost; doubles only as named" if ok else "FAILED")
        return 0 if ok else 1
    finally:
        front.stop()
        back.stop()
        if args.keep:
            print("left in", folder)
        else:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
