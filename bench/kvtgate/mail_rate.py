#!/usr/bin/env python3
"""Messages per second through a real Postfix, with and without kvtgate, for plain mail and for
scheduling mail, in one run: Postfix's smtp-source sends, Postfix relays everything to its
smtp-sink. The rate is that of smtp-source: messages accepted per second (the milter works while
a message is received).

    sudo python3 bench/kvtgate/mail_rate.py --kvtgate build/default/kvtgate [--messages 2000]
        [--rounds 3] [--transport unix|inet] [--floor-milter build/default/bench/floor_milter]
        [--kinds plain,alternative,scheduling]

Needs root and Debian's postfix. Each round measures every case once, without and with the
gateway one after the other, so that both see the same machine; the rates move by a fifth from
run to run, so the ratio is that of the medians over the rounds. Postfix reaches kvtgate over a
Unix socket, as the shipped settings have it, or over TCP on the loopback (--transport inet).
Prints one line per case and round, then the ratios the gateway is held to (plain mail at least
0.75 of the rate without it, scheduling mail at least 0.6). Plain mail comes in two shapes: 2 KB
without MIME, which kvtgate accepts at the end of its headers, and multipart/alternative text and
HTML, whose body the milter is sent. With --floor-milter, plain mail also goes through a milter
that does nothing but accept at the end of the headers: what Postfix and libmilter cost by
themselves, the most any milter could reach.
"""

import argparse
import email.message
import email.policy
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parents[1]
sys.path.insert(0, str(SOURCE / "tests" / "kvtgate"))
from mail_samples import kvt_mail  # noqa: E402
from postfix_instance import PostfixInstance, free_port, postfix_installed  # noqa: E402


def alternative_mail():
    """Plain mail as most mailers write it: text and HTML, some 3 KB, no calendar."""
    message = email.message.EmailMessage(policy=email.policy.SMTP)
    message["From"] = "karl.lind@acme.example"
    message["To"] = "bob@example.org"
    message["Subject"] = "Newsletter"
    message.set_content("Some notes on the plan.\n" * 60)
    message.add_alternative("<p>Some notes on the plan.</p>\n" * 60, subtype="html")
    return message.as_bytes()


CASE_NAMES = {"without": "without a milter", "with": "with kvtgate",
              "floor": "with a milter that does nothing"}


def relay_to_sink(sink_port):
    """main.cf settings that send every test domain on to smtp-sink instead of the Maildirs."""
    return {
        "virtual_mailbox_domains": "",
        "relay_domains": "acme.example, example.org, example.net, partner.example",
        "relayhost": f"[127.0.0.1]:{sink_port}",
        "smtp_connection_cache_on_demand": "yes",
    }


def run_case(gate_binary, message_file, messages, sessions, transport):
    folder = tempfile.mkdtemp(prefix="kvtgate-rate-")
    sink_port = free_port()
    sink = subprocess.Popen(["smtp-sink", "-u", "nobody", f"127.0.0.1:{sink_port}", "256"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    postfix = PostfixInstance(folder, gate_binary=gate_binary,
                              address_book=SOURCE / "examples" / "address-book.json",
                              gate_settings={"log_level": "0"},
                              main_cf_overrides=relay_to_sink(sink_port),
                              milter_transport=transport)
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
                        help="which of plain, alternative, scheduling to measure")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--transport", choices=("unix", "inet"), default="unix",
                        help="how Postfix reaches kvtgate")
    parser.add_argument("--floor-milter", help="a milter that does nothing, for plain mail")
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
    alternative = folder / "alternative.eml"
    alternative.write_bytes(alternative_mail())
    os.chmod(folder, 0o755)
    milters = {"without": None, "with": args.kvtgate, "floor": args.floor_milter}
    rates = {}
    kinds = args.kinds.split(",")
    for round_number in range(1, args.rounds + 1):
        for kind, message_file in (("plain", None), ("alternative", alternative),
                                   ("scheduling", scheduling)):
            if kind not in kinds:
                continue
            for case, binary in milters.items():
                if case == "floor" and (binary is None or kind == "scheduling"):
                    continue
                rate = run_case(binary, message_file, args.messages, args.sessions,
                                args.transport)
                rates.setdefault((kind, case), []).append(rate)
                print(f"round {round_number}: {kind:10} {CASE_NAMES[case]:32}: {rate:8.1f} "
                      "messages/s", flush=True)
    shutil.rmtree(folder, ignore_errors=True)
    median = {key: statistics.median(values) for key, values in rates.items()}
    print(f"medians over {args.rounds} rounds, milters reached over "
          f"{'a Unix socket' if args.transport == 'unix' else 'TCP'}:")
    for kind, target in (("plain", 0.75), ("alternative", 0.75), ("scheduling", 0.6)):
        if kind not in kinds:
            continue
        without, gated = rates[(kind, "without")], rates[(kind, "with")]
        line = (f"{kind} mail: {median[(kind, 'without')]:.1f} /s "
                f"[{min(without):.1f}-{max(without):.1f}] without a milter, "
                f"{median[(kind, 'with')]:.1f} /s [{min(gated):.1f}-{max(gated):.1f}] "
                f"with kvtgate: "
                f"{median[(kind, 'with')] / median[(kind, 'without')]:.2f} of the rate "
                f"(target {target})")
        if (kind, "floor") in median:
            line += (f"; {median[(kind, 'floor')]:.1f} /s with a milter that does nothing: "
                     f"{median[(kind, 'floor')] / median[(kind, 'without')]:.2f}")
        print(line)


if __name__ == "__main__":
    main()
