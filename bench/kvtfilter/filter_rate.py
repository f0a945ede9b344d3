#!/usr/bin/env python3
"""The content-filter front's figures: mail per second through a real Postfix with the shipped
selection table and kvtfilter, beside the same Postfix alone, from the first connection of
Postfix's smtp-source to the last delivery at its smtp-sink (the queue empty again).

    sudo python3 bench/kvtfilter/filter_rate.py --kvtfilter build/default/kvtfilter \\
        --deliver build/default/kvtfilter-deliver [--messages 500] [--sessions 10] [--rounds 5]
        [--kinds text/plain,multipart/alternative,multipart/mixed+pdf,scheduling] [--table-alone]

Needs root and Debian's postfix. Each round measures every case once, alone and with the filter
one after the other, so that both see the same machine; the ratio is that of the medians over
the rounds, and the spread (lowest and highest of the rounds) is printed beside it. Plain mail
comes in three shapes (3 KB text/plain; multipart/alternative text and HTML; multipart/mixed
with a 100 KB PDF), and the filter's own count shows that none of it reached the filter.
Scheduling mail is a KVT invitation to an outside recipient, converted to iMIP on the way.
Targets: plain mail at least 0.95 of the rate alone, scheduling mail at least 0.5. With
--table-alone each round also measures Postfix alone with the same mime_header_checks table but
DUNNO for every FILTER: what cleanup's MIME parse and matching cost by themselves.
"""

import argparse
import email.message
import email.policy
import os
import pathlib
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parents[1]
sys.path.insert(0, str(SOURCE / "tests" / "kvtgate"))
sys.path.insert(0, str(SOURCE / "tests" / "kvtfilter"))
sys.path.insert(0, str(SOURCE / "bench" / "kvtgate"))
from filter_front import FilterDaemon, main_cf, pipe_service  # noqa: E402
from mail_rate import relay_to_sink  # noqa: E402
from mail_samples import kvt_mail  # noqa: E402
from postfix_instance import PostfixInstance, free_port, postfix_installed  # noqa: E402

TABLE = SOURCE / "dist" / "kvtgate" / "mime_header_checks.regexp"
SENDER = "karl.lind@acme.example"


def plain_shapes():
    text = email.message.EmailMessage(policy=email.policy.SMTP)
    text["From"] = "bob@example.org"
    text["To"] = "anna.berg@acme.example"
    text["Subject"] = "Notes"
    text.set_content("Some notes on the plan.\n" * 130)
    alternative = email.message.EmailMessage(policy=email.policy.SMTP)
    for name in ("From", "To"):
        alternative[name] = text[name]
    alternative["Subject"] = "Newsletter"
    alternative.set_content("Some notes on the plan.\n" * 60)
    alternative.add_alternative("<p>Some notes on the plan.</p>\n" * 60, subtype="html")
    mixed = email.message.EmailMessage(policy=email.policy.SMTP)
    for name in ("From", "To"):
        mixed[name] = text[name]
    mixed["Subject"] = "Report"
    mixed.set_content("The report is attached.\n")
    mixed.add_attachment(b"%PDF-1.4\n" + os.urandom(100 * 1024), maintype="application",
                         subtype="pdf", filename="report.pdf")
    return {"text/plain": text.as_bytes(), "multipart/alternative": alternative.as_bytes(),
            "multipart/mixed+pdf": mixed.as_bytes()}


CASE_NAMES = {"alone": "Postfix alone", "table": "table, no FILTER", "filter": "with the filter"}


def run_case(args, case, message_file):
    """Messages per second from the first connection to the empty queue, and how many the filter
    served."""
    with_filter = case == "filter"
    folder = pathlib.Path(tempfile.mkdtemp(prefix="kvtfilter-rate-"))
    sink_port = free_port()
    sink = subprocess.Popen(["smtp-sink", "-u", "nobody", f"127.0.0.1:{sink_port}", "256"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    settings = relay_to_sink(sink_port)
    socket_path = folder / "filter" / "kvtfilter.sock"
    if with_filter:
        settings.update(main_cf(TABLE))
    elif case == "table":
        settings.update(main_cf(args.table_alone))
    postfix = PostfixInstance(folder, main_cf_overrides=settings,
                              master_cf_extra=pipe_service(args.deliver, socket_path)
                              if with_filter else "")
    daemon = FilterDaemon(args.kvtfilter, postfix, socket_path.parent,
                          SOURCE / "examples" / "address-book.json")
    try:
        postfix.start()
        if with_filter:
            daemon.start()
        command = ["smtp-source", "-s", str(args.sessions), "-m", str(args.messages), "-N",
                   "-f", SENDER, "-t", "bob@example.org", "-F", str(message_file),
                   f"127.0.0.1:{postfix.smtp_port}"]
        started = time.monotonic()
        subprocess.run(command, check=True)
        # Delivered: nothing left in any queue, the reinjected messages included.
        if not postfix.wait_until(lambda: postfix.queue_size() == 0, timeout=600):
            raise RuntimeError("the queue did not empty: " + postfix.postfix_log()[-2000:])
        elapsed = time.monotonic() - started
        return args.messages / elapsed, daemon.served()
    finally:
        daemon.stop()
        postfix.stop()
        sink.terminate()
        sink.wait()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kvtfilter", required=True)
    parser.add_argument("--deliver", required=True, help="kvtfilter-deliver")
    parser.add_argument("--messages", type=int, default=500)
    parser.add_argument("--sessions", type=int, default=10)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--kinds", default="text/plain,multipart/alternative,multipart/mixed+pdf,"
                        "scheduling", help="which of the cases to measure")
    parser.add_argument("--table-alone", action="store_true",
                        help="also Postfix alone with the table matching but selecting nothing")
    args = parser.parse_args()
    args.kvtfilter = os.path.abspath(args.kvtfilter)
    args.deliver = os.path.abspath(args.deliver)
    if not postfix_installed() or os.geteuid() != 0:
        sys.exit("needs root and Debian's postfix")

    folder = pathlib.Path(tempfile.mkdtemp(prefix="kvtfilter-rate-mail-"))
    os.chmod(folder, 0o755)
    files = {}
    for name, data in plain_shapes().items():
        files[name] = folder / (name.replace("/", "-") + ".eml")
        files[name].write_bytes(data)
    files["scheduling"] = folder / "invitation.eml"
    files["scheduling"].write_bytes(kvt_mail((SOURCE / "examples/kvt/invitation.kvt").read_bytes(),
                                             SENDER, ["bob@example.org"], "Quarterly planning",
                                             "<rate@acme.example>"))
    cases = ["alone", "filter"]
    if args.table_alone:
        # The same patterns, each matched, none acted on: cleanup's parse and matching alone.
        args.table_alone = folder / "mime_header_checks.dunno"
        args.table_alone.write_text(re.sub(r"FILTER\s+\S+", "DUNNO", TABLE.read_text()))
        cases.insert(1, "table")
    files = {kind: path for kind, path in files.items() if kind in args.kinds.split(",")}
    rates = {}
    reached = {}
    for round_number in range(1, args.rounds + 1):
        for kind, path in files.items():
            for case in cases:
                rate, served = run_case(args, case, path)
                rates.setdefault((kind, case), []).append(rate)
                if case == "filter":
                    reached[kind] = reached.get(kind, 0) + served
                print(f"round {round_number}: {kind:22} {CASE_NAMES[case]:16}"
                      f" {rate:8.1f} messages/s" + (f", {served} reached the filter"
                                                    if case == "filter" else ""), flush=True)
    shutil.rmtree(folder, ignore_errors=True)
    print(f"medians over {args.rounds} rounds of {args.messages} messages in {args.sessions} "
          "sessions (lowest to highest round in brackets):")
    for kind in files:
        alone, filtered = rates[(kind, "alone")], rates[(kind, "filter")]
        target = 0.5 if kind == "scheduling" else 0.95
        ratio = statistics.median(filtered) / statistics.median(alone)
        print(f"{kind:22}: alone {statistics.median(alone):7.1f} /s [{min(alone):.1f}-{max(alone):.1f}],"
              f" with the filter {statistics.median(filtered):7.1f} /s "
              f"[{min(filtered):.1f}-{max(filtered):.1f}]: {ratio:.2f} of the rate (target "
              f"{target}); {reached[kind]} messages reached the filter")
        if (kind, "table") in rates:
            table = rates[(kind, "table")]
            table_median = statistics.median(table)
            print(f"{'':22}  alone with the table but no FILTER {table_median:7.1f} /s "
                  f"[{min(table):.1f}-{max(table):.1f}]: "
                  f"{table_median / statistics.median(alone):.2f} of the rate alone; with the "
                  f"filter {statistics.median(filtered) / table_median:.2f} of it")


if __name__ == "__main__":
    main()
