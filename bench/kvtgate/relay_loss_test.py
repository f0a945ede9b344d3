#!/usr/bin/env python3
"""Nothing lost, and nothing doubled but what the gateway names, behind a retrying front relay:
a front Postfix (A) takes the mail in 20 parallel SMTP sessions and relays it, with its own
retries, into a Postfix (B) with the gateway, 20 sessions at a time. On the way the gateway is
killed (SIGKILL) three times and B's Postfix is stopped and started once; with --stop term the
gateway is stopped with SIGTERM three times instead and B's Postfix left alone, and nothing at
all may double.

    sudo python3 bench/kvtgate/relay_loss_test.py --kvtgate build/default/kvtgate [--messages 1000]
    sudo python3 bench/kvtgate/relay_loss_test.py --front filter \
        --kvtfilter build/default/kvtfilter --deliver build/default/kvtfilter-deliver
    ... [--stop kill|term] [--keep]

B's gateway is kvtgate as its milter (--front milter) or the content filter: the shipped
mime_header_checks table selecting scheduling mail for kvtfilter-deliver and the resident
kvtfilter (--front filter).

The mail is a third each of KVT mail (to a Kalvero user, who keeps it, and to a person on another
calendar, who gets it as iMIP), iMIP mail (to a Kalvero user, whose agent gets it as KVT text,
and to another person, who keeps it) and plain mail (smtp-source, 20 sessions). In the end every
recipient must hold every message; a converted message may be there twice only when kvtgate
logged it at a restart ("may have been sent twice: <Message-ID>"), an original only when the
front relay logged its handoff as "message may be sent more than once" (B stopped between
queueing it and answering: SMTP's own window, which no milter can close). A copy that B delivered
twice from one queue file (its Message-ID received once at B, delivered twice: Postfix stopped
after the delivery agent wrote it but before the queue manager heard so) is Postfix's own and
counted as such; a converted message received twice at B was reinjected twice and must be named.
Every unnamed double is traced through both Postfix logs and the gateway's log. Exit 0 when that
holds; needs root and Debian's postfix (smtp-source from postfix's own tools).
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
sys.path.insert(0, str(SOURCE / "tests" / "kvtfilter"))
from filter_front import FilterDaemon, main_cf, pipe_service  # noqa: E402
from postfix_instance import PostfixInstance, postfix_installed  # noqa: E402

TABLE = SOURCE / "dist" / "kvtgate" / "mime_header_checks.regexp"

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


class MilterGate:
    """kvtgate as B's milter."""

    def __init__(self, back):
        self.back = back

    def start(self):
        pass  # B's start starts it

    def stop(self, sig):
        self.back.stop_gate(sig)

    def restart(self):
        self.back.start_gate()

    def log_text(self):
        return self.back.gate_log_text()

    def close(self):
        pass


class FilterGate:
    """kvtfilter behind B's pipe service."""

    def __init__(self, daemon):
        self.daemon = daemon

    def start(self):
        self.daemon.start()

    def stop(self, sig):
        if sig == signal.SIGTERM:
            self.daemon.stop()
            return
        self.daemon.process.send_signal(sig)
        self.daemon.process.wait()
        self.daemon.process = None

    def restart(self):
        # A killed daemon leaves its socket behind; the start waits for the new one.
        self.daemon.socket.unlink(missing_ok=True)
        self.daemon.start()

    def log_text(self):
        return self.daemon.log_text()

    def close(self):
        self.daemon.stop()


def received_at(log):
    """Message-ID -> the queue ids under which a Postfix received it (cleanup's line)."""
    ids = collections.defaultdict(set)
    for queue_id, message_id in re.findall(
            r"postfix/cleanup\[\d+\]: ([0-9A-F]+): message-id=(<[^>]*>)", log):
        ids[message_id].add(queue_id)
    return ids


def trace(message_id, front_log, back_log, gate_log):
    """Every line of both Postfix logs and of the gateway's log about one message."""
    lines = []
    queue_ids = set()
    for name, log in (("A", front_log), ("B", back_log)):
        queue_ids = received_at(log).get(message_id, set())
        lines += [f"  {name}: {line}" for line in log.splitlines()
                  if message_id in line or any(f" {q}:" in line for q in queue_ids)]
    # The gateway's lines name B's queue id of the message it was handed, or the Message-ID.
    lines += [f"  gateway: {line}" for line in gate_log.splitlines()
              if message_id in line or any(q in line for q in queue_ids)]
    return "\n".join(lines)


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
    parser.add_argument("--front", choices=("milter", "filter"), default="milter")
    parser.add_argument("--kvtgate", help="the milter front's daemon")
    parser.add_argument("--kvtfilter", help="the content filter's daemon")
    parser.add_argument("--deliver", help="kvtfilter-deliver")
    parser.add_argument("--stop", choices=("kill", "term"), default="kill",
                        help="how the gateway is stopped on the way")
    parser.add_argument("--messages", type=int, default=1000)
    parser.add_argument("--keep", action="store_true", help="keep the Postfix folders")
    args = parser.parse_args()
    if not postfix_installed() or os.geteuid() != 0 or not shutil.which("smtp-source"):
        sys.exit("needs root, Debian's postfix and smtp-source")
    if args.front == "milter" and not args.kvtgate:
        sys.exit("--front milter needs --kvtgate")
    if args.front == "filter" and not (args.kvtfilter and args.deliver):
        sys.exit("--front filter needs --kvtfilter and --deliver")

    folder = pathlib.Path(tempfile.mkdtemp(prefix="kvtgate-relay-loss-"))
    os.chmod(folder, 0o755)  # Postfix trusts a queue only below folders no one else writes
    book = book_with_chair(folder)
    if args.front == "milter":
        back = PostfixInstance(folder / "b", gate_binary=os.path.abspath(args.kvtgate),
                               address_book=book)
        gate = MilterGate(back)
    else:
        socket_path = folder / "filter" / "kvtfilter.sock"
        back = PostfixInstance(folder / "b", address_book=book, main_cf_overrides=main_cf(TABLE),
                               master_cf_extra=pipe_service(os.path.abspath(args.deliver),
                                                            socket_path))
        gate = FilterGate(FilterDaemon(os.path.abspath(args.kvtfilter), back, socket_path.parent,
                                       book))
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

    stop_signal = signal.SIGKILL if args.stop == "kill" else signal.SIGTERM
    plan = (((0.15, "kill"), (0.35, "kill"), (0.55, "restart"), (0.75, "kill"))
            if args.stop == "kill" else ((0.15, "term"), (0.45, "term"), (0.75, "term")))

    def disturb():
        # Each when B has delivered that share of the copies it is to hold.
        expected = 2 * (kvt_count + imip_count) + plain_count
        for fraction, what in plan:
            deadline = time.monotonic() + 600
            while delivered() < fraction * expected and time.monotonic() < deadline:
                time.sleep(0.02)
            if what != "restart":
                gate.stop(stop_signal)
                time.sleep(1)
                gate.restart()
            else:
                back.postfix("stop", check=False)
                time.sleep(2)
                back.postfix("start", check=False)
            events.append((what, delivered()))

    started = time.monotonic()
    try:
        back.start()
        gate.start()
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
        gate_log = gate.log_text()
        named = set(re.findall(r"may have been sent twice: (<[^>]+>)", gate_log))
        front_log, back_log = front.postfix_log(), back.postfix_log()
        # The front relay's own word for a handoff that B may have taken before it died.
        handoff_queue_ids = set(re.findall(
            r"postfix/smtp\[\d+\]: ([0-9A-F]+): to=<[^>]*>.*status=deferred .*"
            r"message may be sent more than once", front_log))
        handoffs = len(handoff_queue_ids)
        handoff_ids = {i for i, queue_ids in received_at(front_log).items()
                       if queue_ids & handoff_queue_ids}
        at_b = received_at(back_log)

        def converted_ids(box_counter, originals):
            return {i: n for i, n in box_counter.items() if i not in originals}

        lost = [i for i in kvt_ids if kept[i] == 0] + [i for i in imip_ids if imip_kept[i] == 0]
        kvt_converted = converted_ids(imip_kept, set(imip_ids))
        doubled_originals = ([i for i in kvt_ids if kept[i] > 1] +
                             [i for i in imip_ids if imip_kept[i] > 1])
        doubled_converted = [i for counter in (kvt_converted, agent) for i, n in counter.items()
                             if n > 1]
        # Received once at B but delivered twice: B's own redelivery of one queue file.
        redelivered = {i for i in doubled_originals + doubled_converted
                       if len(at_b.get(i, ())) == 1}
        unnamed = [i for i in doubled_converted if i not in named and i not in redelivered]
        # An original doubled with no handoff, no redelivery and no name: the gateway sent it
        # twice (the content filter reinjects the originals it keeps) without saying so.
        unnamed_originals = [i for i in doubled_originals
                             if i not in named | redelivered | handoff_ids]
        missing_converted = (kvt_count - len(kvt_converted)) + (imip_count - len(agent))

        print(f"{count} messages ({kvt_count} KVT, {imip_count} iMIP, {plain_count} plain), "
              f"{SESSIONS} sessions into A and from A to B, {seconds:.0f} s")
        print("disturbances (what, copies delivered at B then): " +
              ", ".join(f"{what} at {at}" for what, at in events))
        extra_originals = len(doubled_originals) + max(0, plain_got - plain_count)
        print(f"originals: {len(lost)} lost, {len(doubled_originals)} doubled "
              f"({len(unnamed_originals)} of them neither named, handed off twice nor "
              f"redelivered by B); plain "
              f"{plain_got} of {plain_count}; the front relay named {handoffs} handoffs that "
              f"may have gone twice")
        print(f"converted: {missing_converted} missing, {len(doubled_converted)} doubled, "
              f"{len(named)} named by the gateway, {len(unnamed)} doubled without being named")
        print(f"delivered twice by B from one queue file (Postfix's own redelivery): "
              f"{len(redelivered)}")
        for i in sorted(redelivered) + unnamed + unnamed_originals[:3]:
            print(f"trace of {i}:\n" + trace(i, front_log, back_log, gate_log))
        print(f"left in the queues: A {front.queue_size()}, B {back.queue_size()}")
        ok = (not lost and plain_got >= plain_count and missing_converted == 0 and not unnamed and
              not unnamed_originals and
              extra_originals <= handoffs + len(redelivered & set(doubled_originals)))
        if args.stop == "term":
            # A stop finishes or refuses what it has in hand: nothing may double at all.
            ok = ok and not doubled_converted and not doubled_originals and plain_got == plain_count
        print("nothing lost; doubles only as named" if ok else "FAILED")
        return 0 if ok else 1
    finally:
        front.stop()
        gate.close()
        back.stop()
        if args.keep:
            print("left in", folder)
        else:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
