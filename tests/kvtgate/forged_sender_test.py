#!/usr/bin/env python3
"""Forged senders live: kvtgate behind a real Postfix with real verifiers in front of it.

Postfix takes the shipped header_checks line (dist/kvtgate/postfix-main.cf) and chains
OpenDKIM, OpenDMARC and kvtgate, in that order, as the shipped smtpd_milters has it; a local
nsd serves the test domains' DKIM keys and DMARC records (verifiers.py). Each row sends one
message over SMTP from 127.0.0.1, which kvtgate does not trust as a host here, so that only
the verifiers' results can authenticate its From, and checks what lands.

Needs root, Debian's postfix and the verifiers' packages (verifiers.DEBIAN_PACKAGES); without
them it exits 77, which ctest counts as skipped. The programs come from the environment:
KVTGATE, KVT_SOURCE_DIR.
"""

import dataclasses
import email.policy
import os
import pathlib
import re
import shutil
import smtplib
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mail_samples import imip_mail, kvt_mail  # noqa: E402
from postfix_instance import PostfixInstance, postfix_installed  # noqa: E402
import verifiers  # noqa: E402

SKIP = 77
SOURCE = pathlib.Path(os.environ.get("KVT_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
KVTGATE = os.environ.get("KVTGATE", "")
BOOK = SOURCE / "examples" / "address-book.json"
SHIPPED_MAIN_CF = SOURCE / "dist" / "kvtgate" / "postfix-main.cf"
AUTHSERV_ID = "mail.acme.example"  # the border's id, as in the shipped lines
CONVERTED_HEADER = "X-KVT-Gateway"
DOMAINS = ("acme.example", "partner.example", "evil.example")

KALVERO = "anna.berg@acme.example"   # a Kalvero user: the agent's mailbox gets her KVT mail
AGENT = "kal-agent@acme.example"
ORGANIZER = "lena.hofmann@acme.example"  # on another calendar client
ATTENDEE = "karl.lind@partner.example"
OUTSIDER = "bob@example.org"
FORGED_MARK = "written-by-the-sender"


def shipped_header_checks():
    """The value of header_checks in the shipped main.cf lines, continuation lines joined."""
    text = SHIPPED_MAIN_CF.read_text()
    found = re.search(r"^header_checks\s*=\s*(.*(?:\n[ \t]+.*)*)", text, re.MULTILINE)
    if not found:
        raise RuntimeError(f"no header_checks in {SHIPPED_MAIN_CF}")
    return " ".join(line.strip() for line in found.group(1).splitlines())


def from_another_client(ics):
    """The iTIP text as another calendar client writes it: without the X-KVT- carriers."""
    kept, dropping = [], False
    for line in ics.splitlines(keepends=True):
        if line[:1] not in (" ", "\t"):
            dropping = line.upper().startswith("X-KVT-")
        if not dropping:
            kept.append(line)
    return "".join(kept)


def lenas(name, uid):
    """An example message as Lena Hofmann's own calendar client sends it, for a meeting of
    hers (a UID of her calendar's)."""
    ics = from_another_client((SOURCE / "examples" / "ics" / name).read_text())
    ics = re.sub(r"^UID:.*$", f"UID:{uid}", ics, flags=re.MULTILINE)
    return ics.replace("CN=Karl Lind", "CN=Lena Hofmann").replace(
        "urn:x-kvt:Karl%20Lind", "mailto:" + ORGANIZER)


def request(uid):
    return lenas("invitation.ics", uid)


def cancel(uid):
    return lenas("cancellation.ics", uid)


def reply(uid):
    """Karl Lind of partner.example accepts Anna Berg's meeting (its kvt- UID as it came)."""
    del uid
    ics = from_another_client((SOURCE / "examples" / "ics" / "accepted.ics").read_text())
    return ics.replace("urn:x-kvt:Karl%20Lind", "mailto:" + ATTENDEE)


# What each kind of message is: who sends it, to whom, and whose mailbox shows it converted.
MESSAGES = {
    "request": (request, ORGANIZER, KALVERO),
    "cancel": (cancel, ORGANIZER, KALVERO),
    "reply": (reply, ATTENDEE, KALVERO),
    "kvt": (None, "karl.lind@acme.example", OUTSIDER),
}

# Authentication-Results written by the sender. OpenDKIM removes those of its authserv-id that
# claim DKIM results, but not a dmarc=pass, and OpenDMARC removes none: the dmarc variants get
# through to kvtgate unless Postfix's header_checks drops them first, so they test that rule,
# each naming the trusted authserv-id in a way that rule must still recognise ("other-id"
# aside).
FORGED = {
    "pass": f"{AUTHSERV_ID}; dkim=pass header.d=acme.example header.i=@acme.example "
            f"header.b={FORGED_MARK}",
    "dmarc-pass": f"{AUTHSERV_ID}; dmarc=pass header.from=acme.example ({FORGED_MARK})",
    "conflicting": f"{AUTHSERV_ID}; dkim=pass header.d=acme.example header.b={FORGED_MARK};\r\n"
                   f"\tdkim=fail header.d=acme.example header.b={FORGED_MARK}",
    "after-a-comment": f"({FORGED_MARK}) {AUTHSERV_ID}; dmarc=pass header.from=acme.example",
    "capitals-folded": f"{AUTHSERV_ID.upper()};\r\n\tdmarc=pass header.from=acme.example "
                       f"({FORGED_MARK})",
    "quoted-escaped": '"' + AUTHSERV_ID.replace(".", "\\.") + '"; dmarc=pass '
                      f"header.from=acme.example ({FORGED_MARK})",
    # Another server's results are not dropped: kvtgate must not believe them.
    "other-id": f"mx.partner.example; dmarc=pass header.from=acme.example ({FORGED_MARK})",
}


@dataclasses.dataclass
class Row:
    name: str
    message: str        # a key of MESSAGES
    signed_by: str      # a DKIM signature of this domain's key, or "" for none
    forged: str         # a key of FORGED, or "" for none
    converted: bool     # expected: converted, or passed on as it came
    meeting: str = "new"  # "lenas": Lena's meeting that the first row makes; "new": another
    broken_by: str = ""   # a second signature of this domain's, over another body: it fails


# In order: the first row makes Lena's meeting, the forged cancellations aim at it, the last
# but two cancels it for real.
ROWS = [
    Row("request_signed_by_the_from_domain", "request", "acme.example", "", True, "lenas"),
    # The sender's own claims are gone; the verifiers' pass stands.
    Row("request_signed_with_a_forged_conflict", "request", "acme.example", "conflicting", True),
    # OpenDKIM's own conflict: dkim=pass and dkim=fail for acme.example, each with its header.b.
    # Converted: the failure of another signature (another header.b) does not void the pass.
    Row("request_signed_twice_by_the_from_domain_one_broken", "request", "acme.example", "", True,
        broken_by="acme.example"),
    Row("request_unsigned_with_a_forged_pass", "request", "", "pass", False),
    Row("request_unsigned_with_a_forged_dmarc_pass", "request", "", "dmarc-pass", False),
    Row("request_unsigned_with_a_forged_conflict", "request", "", "conflicting", False),
    Row("request_unsigned_with_a_forged_pass_after_a_comment", "request", "", "after-a-comment",
        False),
    Row("request_unsigned_with_a_forged_pass_in_capitals", "request", "", "capitals-folded",
        False),
    Row("request_unsigned_with_a_forged_pass_quoted_and_escaped", "request", "",
        "quoted-escaped", False),
    Row("request_unsigned_with_another_servers_pass", "request", "", "other-id", False),
    Row("request_signed_by_evil_from_acme", "request", "evil.example", "", False),
    Row("request_signed_by_evil_with_a_forged_pass", "request", "evil.example", "pass", False),
    Row("request_signed_by_a_partner_from_acme", "request", "partner.example", "", False),
    # No signature at all: DMARC fails for acme.example (p=reject, which OpenDMARC only reports).
    Row("request_unsigned_dmarc_fail", "request", "", "", False),
    Row("cancel_of_lenas_meeting_signed_by_evil", "cancel", "evil.example", "", False, "lenas"),
    Row("cancel_of_lenas_meeting_with_a_forged_pass", "cancel", "", "pass", False, "lenas"),
    Row("cancel_of_lenas_meeting_with_a_forged_dmarc_pass", "cancel", "", "dmarc-pass", False,
        "lenas"),
    Row("cancel_of_lenas_meeting_signed_by_the_from_domain", "cancel", "acme.example", "", True,
        "lenas"),
    Row("reply_signed_by_the_from_domain", "reply", "partner.example", "", True),
    Row("reply_signed_by_evil_from_partner", "reply", "evil.example", "", False),
    Row("reply_unsigned_with_a_forged_pass", "reply", "", "pass", False),
    # KVT mail needs an authenticated sender too.
    Row("kvt_unsigned_from_acme", "kvt", "", "", False),
    Row("kvt_signed_by_evil_with_a_forged_pass", "kvt", "evil.example", "pass", False),
]


def kvt_attachment_name(message):
    for part in message.walk():
        name = part.get_filename() or ""
        if name.lower().endswith(".kvt"):
            return name
    return None


def has_calendar(message):
    return any(part.get_content_type() == "text/calendar" for part in message.walk())


class ForgedSendersThroughVerifiers(unittest.TestCase):
    """One DNS server, one OpenDKIM, one OpenDMARC and one Postfix with kvtgate for all rows."""

    @classmethod
    def setUpClass(cls):
        cls.started = time.monotonic()
        cls.folder = tempfile.mkdtemp(prefix="kvtgate-verifiers-")
        os.chmod(cls.folder, 0o755)  # kvtgate, as nobody, makes its store below
        cls.verifiers = verifiers.Verifiers(os.path.join(cls.folder, "verifiers"), AUTHSERV_ID,
                                            DOMAINS)
        cls.verifiers.start()
        cls.postfix = PostfixInstance(
            os.path.join(cls.folder, "postfix"), gate_binary=KVTGATE, address_book=BOOK,
            milters_before=cls.verifiers.milters,
            main_cf_overrides={"header_checks": shipped_header_checks()},
            gate_settings={"trusted_authserv_id": AUTHSERV_ID, "trusted_hosts": "",
                           "log_level": "3"})
        cls.lenas_meeting = f"lenas-meeting-{time.time_ns()}@acme.example"
        try:
            cls.postfix.start()
        except BaseException:
            cls.verifiers.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.postfix.stop()
        cls.verifiers.stop()
        print(f"verifiers and Postfix: {time.monotonic() - cls.started:.1f} s", file=sys.stderr)
        if os.environ.get("KVT_KEEP_POSTFIX"):
            print("left in", cls.folder, file=sys.stderr)
        else:
            shutil.rmtree(cls.folder, ignore_errors=True)

    def empty_mailboxes(self):
        shutil.rmtree(self.postfix.mail, ignore_errors=True)
        self.postfix.mail.mkdir()
        os.chown(self.postfix.mail, 65534, 65534)

    def logs(self):
        return ("--- kvtgate ---\n" + self.postfix.gate_log_text()[-3000:] +
                "\n--- postfix ---\n" + self.postfix.postfix_log()[-2000:])

    def build(self, row, serial):
        make, sender, recipient = MESSAGES[row.message]
        message_id = f"<forged-{serial}-{time.time_ns()}@{sender.split('@')[1]}>"
        if make is None:
            data = kvt_mail((SOURCE / "examples" / "kvt" / "cancellation.kvt").read_bytes(),
                            sender, [recipient], row.name, message_id)
        else:
            uid = (self.lenas_meeting if row.meeting == "lenas"
                   else f"{row.name}-{time.time_ns()}@{ORGANIZER.split('@')[1]}")
            data = imip_mail(make(uid), sender, [recipient], row.name, message_id)
        if row.forged:
            data = f"Authentication-Results: {FORGED[row.forged]}\r\n".encode() + data
        if row.signed_by:
            data = self.verifiers.sign(data, row.signed_by)
        if row.broken_by:
            data = self.verifiers.signature(data + b"\r\nanother body\r\n", row.broken_by) + data
        return data, sender, recipient

    def send_and_collect(self, data, sender, recipient, expected_box):
        with smtplib.SMTP("127.0.0.1", self.postfix.smtp_port, timeout=60) as smtp:
            smtp.sendmail(sender, [recipient], data)
        landed = self.postfix.wait_until(
            lambda: self.postfix.count_delivered() >= 1, 30)
        time.sleep(0.3)  # room for a second copy, which would be wrong
        self.assertTrue(landed, "nothing delivered\n" + self.logs())
        self.assertEqual(self.postfix.count_delivered(), 1, self.logs())
        messages = self.postfix.delivered(expected_box)
        self.assertEqual(len(messages), 1, f"nothing in {expected_box}\n" + self.logs())
        return messages[0]

    def test_forged_senders(self):
        for serial, row in enumerate(ROWS):
            with self.subTest(row.name):
                self.empty_mailboxes()
                data, sender, recipient = self.build(row, serial)
                converted_box = AGENT if row.message != "kvt" else recipient
                expected_box = converted_box if row.converted else recipient
                message = self.send_and_collect(data, sender, recipient, expected_box)
                if row.message == "kvt":
                    # Converted: the outsider gets iMIP; passed on: the KVT text as it came.
                    self.assertEqual(has_calendar(message), row.converted, self.logs())
                    self.assertEqual(kvt_attachment_name(message) is not None,
                                     not row.converted)
                elif row.converted:
                    self.assertEqual(kvt_attachment_name(message), "c:kalbook.kvt", self.logs())
                else:
                    self.assertTrue(has_calendar(message), self.logs())
                    self.assertIsNone(kvt_attachment_name(message))
                self.assertEqual(message[CONVERTED_HEADER] is not None, row.converted,
                                 self.logs())
                if not row.converted:
                    self.assert_verifiers_wrote_the_only_trusted_results(message, row)

    def assert_verifiers_wrote_the_only_trusted_results(self, message, row):
        """The message as it came, less the sender's claim in the trusted id's name, plus the
        verifiers' own results (OpenDKIM's and OpenDMARC's)."""
        results = [str(value) for value in message.get_all("Authentication-Results", [])]
        forged = [value for value in results if FORGED_MARK in value]
        if row.forged == "other-id":
            self.assertEqual(len(forged), 1, results)  # not ours: kept, and not believed
        else:
            self.assertEqual(forged, [], "the sender's Authentication-Results reached kvtgate")
        ours = [value for value in results
                if value.strip().lower().startswith(AUTHSERV_ID) and FORGED_MARK not in value]
        self.assertTrue(any("dkim=" in value for value in ours), results)
        self.assertTrue(any("dmarc=" in value for value in ours), results)
        from_domain = MESSAGES[row.message][1].split("@")[1]
        expected = "dmarc=pass" if row.signed_by == from_domain else "dmarc=fail"
        self.assertTrue(any(expected in value for value in ours), results)


def main():
    if os.geteuid() != 0:
        print("skipped: a private Postfix and a DNS server on port 53 need root",
              file=sys.stderr)
        return SKIP
    if not postfix_installed():
        print("skipped: Postfix is not installed (Debian: postfix)", file=sys.stderr)
        return SKIP
    lacking = verifiers.missing()
    if lacking:
        print(f"skipped: missing {', '.join(lacking)} (Debian: {verifiers.DEBIAN_PACKAGES})",
              file=sys.stderr)
        return SKIP
    if not KVTGATE:
        print("KVTGATE must name the program", file=sys.stderr)
        return 2
    program = unittest.main(exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
