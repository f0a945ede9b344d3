#!/usr/bin/env python3
"""Messages per second through a real Postfix, with and without kvtgate, for plain mail and for
scheduling mail, in one run: Postfix's smtp-source sends, Postfix relays everything to its
smtp-sink. The rate is that of smtp-source: messages accepted per second (the milter works while
a message is received).

    sudo python3 bench/kvtgate/mail_rate.py --kvtgate build/default/kvtgate [--messages 2000]

Needs root and Debian's postfix. Prints one line per case and the ratios the gateway is held to
(plain mail at least 0.9 of the rate without it, scheduling mail at least 0.5).
"""

import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parents[1]
sys.path.insert(0, str(SOURCE / "tests" / "kvtgate"))
from mail_samples import kvt_mail  # noqa: E402
from postfix_instance import PostfixInstance, free_port, postfix_installed  # noqa: E402


def relay_to_sink(sink_port):
    """main.cf settings that send every test domain on to smtp-sink instead of the Maildirs."""
    return {
        "virtual_mailbox_domains": "",
        "relay_domains": "acme.example, example.org, example.net, partner.example",
        "relayhost": f"[127.0.0.1]:{sink_port}",
        "smtp_connection_cache_on_demand": "yes",
    }


def run_case(kvtgate, milter, message_file, messages, sessions):
    folder = tempfile.mkdtemp(prefix="kvtgate-rate-")
    sink_port = free_port()
    sink = subprocess.Popen(["smtp-sink", "-u", "nobody", f"127.0.0.1:{sink_port}", "256"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    postfix = PostfixInstance(folder, gate_binary=kvtgate if milter else None,
                              address_book=SOURCE / "examples" / "address-book.json",
                              gate_settings={"log_level": "0"},
                              main_cf_overrides=relay_to_sink(sink_port))
    try:
        postfix.start()
        command = ["smtp-source", "-s", str(sessions), "-m", str(messages), "-N",
                   "-f", "karl.lind@acme.example", "-t", "bob@example.org"]
        if message_file:
            command += ["-F", str(message_file)]
        else:
            command += ["-l", "2000", "-S", "plain mail"]
        started = time.monotonic()
        subprocess.run(command + [f"127.0.0.1:{postfix.smtp_port}"], check=True)
        elapsed = time.monotonic() - started
        return messages / elapsed
    finally:
        postfix.stop()
        sink.terminate()
        sink.wait()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kvtgate", required=True)
    parser.add_argument("--messages", type=int, default=2000)
    parser.add_argument("--sessions", type=int, default=10)
    parser.add_argument("--kinds", default="plain,scheduling",
                        help="which of plain, scheduling to measure")
    args = parser.parse_args()
    if not postfix_installed() or os.geteuid() != 0:
        sys.exit("needs root and Debian's postfix")

    folder = pathlib.Path(tempfile.mkdtemp(prefix="kvtgate-rate-mail-"))
    scheduling = folder / "invitation.eml"
    # The sequence number smtp-source puts before each recipient makes every message's
    # recipients, and so its record of reinjection, its own.
    scheduling.write_bytes(kvt_mail((SOURCE / "examples/kvt/invitation.kvt").read_bytes(),
                                    "karl.lind@acme.example", ["bob@example.org"],
                                    "Quarterly planning", "<rate@acme.example>"))
    rates = {}
    kinds = args.kinds.split(",")
    for kind, message_file in (("plain", None), ("scheduling", scheduling)):
        if kind not in kinds:
            continue
        for milter in (False, True):
            rate = run_case(args.kvtgate, milter, message_file, args.messages, args.sessions)
            rates[(kind, milter)] = rate
            print(f"{kind:10} {'with' if milter else 'without':7} kvtgate: {rate:8.1f} messages/s",
                  flush=True)
    shutil.rmtree(folder, ignore_errors=True)
    for kind, target in (("plain", 0.9), ("scheduling", 0.5)):
        if kind in kinds:
            ratio = rates[(kind, True)] / rates[(kind, False)]
            print(f"{kind} mail: {ratio:.2f} of the rate without kvtgate (target {target})")


if __name__ == "__main__":
    main()
