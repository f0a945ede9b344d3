#!/usr/bin/env python3
"""What docs/install.md says an administrator sees after sending the example mail, checked in the
root the install test made: the queue holds the iMIP invitation for the outside attendee and the
KVT mail for the Kalvero agent, each marked by the gateway, the originals for the others, and
kvtgate's log has one conversion line for each.
    check_quick_start.py --root ROOT --log KVTGATE_LOG"""
import argparse
import email
import email.policy
import json
import subprocess
import sys
import time

GATEWAY_MARK = "X-KVT-Gateway"


def chroot(root, *command, stdin=None):
    return subprocess.run(["chroot", root, *command], input=stdin, capture_output=True,
                          check=True).stdout


def queued(root):
    """Every message in the queue: its id, queue and recipients."""
    lines = chroot(root, "postqueue", "-j").decode().splitlines()
    return [json.loads(line) for line in lines if line.strip()]


def settled(root, expected, seconds=60):
    """The queue once every message in it waits (deferred), at least `expected` of them."""
    deadline = time.monotonic() + seconds
    while True:
        entries = queued(root)
        if len(entries) >= expected and all(e["queue_name"] == "deferred" for e in entries):
            return entries
        if time.monotonic() > deadline:
            raise SystemExit(f"the queue did not settle: {json.dumps(entries, indent=1)}")
        time.sleep(0.5)


def message(root, queue_id):
    return email.message_from_bytes(chroot(root, "postcat", "-bhq", queue_id),
                                    policy=email.policy.default)


def main():
    arguments = argparse.ArgumentParser()
    arguments.add_argument("--root", required=True)
    arguments.add_argument("--log", required=True)
    options = arguments.parse_args()
    root = options.root

    entries = settled(root, 4)
    by_recipient = {}
    for entry in entries:
        for recipient in entry["recipients"]:
            by_recipient.setdefault(recipient["address"], []).append(entry["queue_id"])
    failures = []
    # Each recipient gets exactly one message, of its kind.
    for address in ("anna.berg@acme.example", "jonas.falk@acme.example"):
        # Kalvero users: the KVT invitation as it came; the iMIP one went to their agent.
        if len(by_recipient.get(address, [])) != 1:
            failures.append(f"{address}: {len(by_recipient.get(address, []))} messages, not 1")
    for address in ("bo.ek@partner.example", "sam.lee@partner.example", "kal-agent@acme.example"):
        if len(by_recipient.get(address, [])) != 1:
            failures.append(f"{address}: {len(by_recipient.get(address, []))} messages, not 1")
    if failures:
        raise SystemExit("\n".join(failures + [json.dumps(entries, indent=1)]))

    imip = message(root, by_recipient["bo.ek@partner.example"][0])
    calendar = [p for p in imip.walk() if p.get_content_type() == "text/calendar"]
    if GATEWAY_MARK not in imip or len(calendar) != 1 or \
            calendar[0].get_param("method", "").upper() != "REQUEST":
        failures.append(f"bo.ek@partner.example did not get one iMIP REQUEST:\n{imip}")
    elif "METHOD:REQUEST" not in calendar[0].get_content():
        failures.append("the iMIP part has no METHOD:REQUEST")

    kvt = message(root, by_recipient["kal-agent@acme.example"][0])
    attached = [p for p in kvt.walk() if p.get_filename() == "c:kalbook.kvt"]
    if GATEWAY_MARK not in kvt or len(attached) != 1:
        failures.append(f"kal-agent@acme.example did not get the KVT text:\n{kvt}")
    else:
        # The installed tool reads the text back: an invitation (type 0) of Lena Hofmann's
        # meeting for the agent's two users.
        decoded = json.loads(chroot(root, "kvtconv", "decode", "-",
                                    stdin=attached[0].get_content()))
        fields = [f["name"] for item in decoded["items"] for f in item["fields"]]
        agents = [f["value"]["name"] for f in decoded["fields"]
                  if f["name"] == "KVT_AGENTRECIPIENT"]
        if decoded["type"] != 0 or "KVT_EVENTUNIQUEID" not in fields or \
                sorted(agents) != ["Anna Berg/Sales/Acme", "Jonas Falk/Sales/Acme"]:
            failures.append(f"the attached KVT text is not the invitation:\n{decoded}")

    for original in (by_recipient["anna.berg@acme.example"][0],
                     by_recipient["sam.lee@partner.example"][0]):
        if GATEWAY_MARK in message(root, original):
            failures.append(f"the original {original} carries the gateway's mark")

    # The installed tool finds its command libraries in the private folder: route runs the
    # gateway's decision on the shipped plain message.
    routed = json.loads(chroot(root, "kvtconv", "route", "--state", "/tmp/quick-start.sqlite",
                               "--sender", "lena.hofmann@acme.example", "--recipient",
                               "anna.berg@acme.example",
                               "/usr/share/doc/kvtgate/examples/mail/plain.eml"))
    if [d["converted"] for d in routed["deliveries"]] != [False]:
        failures.append(f"kvtconv route on the plain message: {routed}")

    log = open(options.log, encoding="utf-8", errors="replace").read()
    for line in ("converted for bo.ek@partner.example, reinjected",
                 "converted for kal-agent@acme.example, reinjected"):
        if line not in log:
            failures.append(f"kvtgate's log lacks '{line}':\n{log}")
    if failures:
        raise SystemExit("\n".join(failures))
    print("both conversions: iMIP REQUEST to bo.ek@partner.example, KVT text to "
          "kal-agent@acme.example; the originals to the others")


if __name__ == "__main__":
    sys.exit(main())
