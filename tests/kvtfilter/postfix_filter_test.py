#!/usr/bin/env python3
"""The content-filter front in a real Postfix: mime_header_checks selects scheduling mail for the
kvtfilter pipe service, kvtfilter-deliver hands it to the resident kvtfilter daemon, which sends
everything on through the reinjection service. Plain mail never reaches the filter.

Needs root (Postfix's master) and Debian's postfix; without them it exits 77 (skipped). The
programs come from the environment: KVTFILTER, KVTFILTER_DELIVER, KVT_SOURCE_DIR.
"""

import email.message
import email.policy
import email.utils
import os
import pathlib
import re
import shutil
import smtplib
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "kvtgate"))
from mail_samples import imip_mail, kvt_mail  # noqa: E402
from postfix_instance import MAILBOXES, PostfixInstance, free_port, postfix_installed  # noqa: E402
sys.path.insert(0, str(pathlib.Path(__file__).parent))
from filter_front import FilterDaemon, main_cf, pipe_service  # noqa: E402

SKIP = 77
SOURCE = pathlib.Path(os.environ.get("KVT_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
KVTFILTER = os.path.abspath(os.environ["KVTFILTER"]) if os.environ.get("KVTFILTER") else ""
KVTFILTER_DELIVER = (os.path.abspath(os.environ["KVTFILTER_DELIVER"])
                     if os.environ.get("KVTFILTER_DELIVER") else "")
KVTGATE = os.path.abspath(os.environ["KVTGATE"]) if os.environ.get("KVTGATE") else ""
BOOK = SOURCE / "examples" / "address-book.json"
TABLE = SOURCE / "dist" / "kvtgate" / "mime_header_checks.regexp"

CHAIR = "karl.lind@acme.example"
KALVERO = ["anna.berg@acme.example", "jonas.falk@acme.example"]
AGENT = "kal-agent@acme.example"
OUTSIDE = ["bob@example.org", "carol@example.net"]
ARCHIVE = "archive@acme.example"  # always_bcc
ALIAS = "sales@acme.example"      # a virtual alias for a Kalvero user and an outsider
MANY = [f"guest{i}@example.org" for i in range(118)]


def plain_text():
    message = email.message.EmailMessage(policy=email.policy.SMTP)
    message["From"] = "bob@example.org"
    message["To"] = KALVERO[0]
    message["Subject"] = "Notes"
    message.set_content("Some notes.\n" * 250)  # about 3 KB
    return message


def plain_alternative():
    message = plain_text()
    message.replace_header("Subject", "Newsletter")
    message.add_alternative("<p>Some notes.</p>\n" * 50, subtype="html")
    return message


def plain_with_pdf():
    message = plain_text()
    message.replace_header("Subject", "Report")
    message.add_attachment(b"%PDF-1.4\n" + os.urandom(100 * 1024), maintype="application",
                           subtype="pdf", filename="report.pdf")
    return message


class PostfixWithFilter(unittest.TestCase):
    """A Postfix and kvtfilter behind it for the whole class; each test has mail of its own."""

    # What a subclass adds: services of master.cf, settings of main.cf.
    extra_master_cf = ""
    extra_main_cf = {}

    @classmethod
    def setUpClass(cls):
        cls.folder = pathlib.Path(tempfile.mkdtemp(prefix="kvtfilter-postfix-"))
        etc = cls.folder / "etc"
        etc.mkdir()
        (etc / "aliases").write_text(f"{ALIAS} {KALVERO[0]}, {OUTSIDE[0]}\n")
        settings = main_cf(TABLE)
        settings.update({"virtual_alias_maps": f"texthash:{etc}/aliases", "always_bcc": ARCHIVE})
        settings.update(cls.extra_main_cf)
        socket_path = cls.folder / "filter" / "kvtfilter.sock"
        cls.postfix = PostfixInstance(
            cls.folder, mailboxes=MAILBOXES + (ARCHIVE,) + tuple(MANY),
            master_cf_extra=pipe_service(KVTFILTER_DELIVER, socket_path) + cls.extra_master_cf,
            main_cf_overrides=settings)
        cls.daemon = FilterDaemon(KVTFILTER, cls.postfix, socket_path.parent, BOOK)
        cls.filter_log = cls.daemon.log
        cls.postfix.start()
        cls.daemon.start()

    @classmethod
    def start_filter(cls):
        cls.daemon.start()

    @classmethod
    def stop_filter(cls):
        cls.daemon.stop()

    @classmethod
    def tearDownClass(cls):
        cls.postfix.stop()
        cls.stop_filter()
        if os.environ.get("KVT_KEEP_POSTFIX"):
            print("left in", cls.folder, file=sys.stderr)
        else:
            shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        shutil.rmtree(self.postfix.mail, ignore_errors=True)
        self.postfix.mail.mkdir()
        os.chown(self.postfix.mail, 65534, 65534)
        if self.daemon.process is None:
            self.start_filter()

    def tearDown(self):
        outcome = self._outcome
        failed = hasattr(outcome, "result") and (outcome.result.failures or outcome.result.errors)
        if failed:
            print("--- kvtfilter log ---\n" + self.filter_log.read_text(errors="replace")[-4000:],
                  file=sys.stderr)
            print("--- postfix log ---\n" + self.postfix.postfix_log()[-6000:], file=sys.stderr)

    # --- helpers --------------------------------------------------------------------------

    def served(self):
        return self.daemon.served()

    def send(self, data, sender, recipients):
        with smtplib.SMTP("127.0.0.1", self.postfix.smtp_port, timeout=60) as smtp:
            smtp.sendmail(sender, recipients, data)

    def await_counts(self, expected, timeout=60):
        ok = self.postfix.wait_until(
            lambda: all(len(self.postfix.delivered(a)) >= n for a, n in expected.items()), timeout)
        time.sleep(1.0)  # anything doubled arrives meanwhile
        landed = {a: self.postfix.delivered(a) for a in expected}
        self.assertTrue(ok, {a: len(m) for a, m in landed.items()})
        for address, count in expected.items():
            self.assertEqual(len(landed[address]), count, f"{address}: not exactly {count}")
        return landed

    def kvt_invitation(self, recipients, message_id):
        return kvt_mail((SOURCE / "examples" / "kvt" / "invitation.kvt").read_bytes(), CHAIR,
                        recipients, "Quarterly planning", message_id)

    def imip_request(self, recipients, message_id):
        ics = (SOURCE / "examples" / "ics" / "invitation.ics").read_text().replace(
            "urn:x-kvt:Karl%20Lind", "mailto:" + CHAIR)
        return imip_mail(ics, CHAIR, recipients, "Quarterly planning", message_id)

    @staticmethod
    def is_imip(message):
        return any(p.get_content_type() == "text/calendar" for p in message.walk())

    @staticmethod
    def carries_kvt(message):
        return any((p.get_filename() or "").lower().endswith(".kvt") for p in message.walk())



class ContentFilterInPostfix(PostfixWithFilter):

    def test_plain_mail_of_three_shapes_never_reaches_the_filter(self):
        before = self.served()
        shapes = [plain_text(), plain_alternative(), plain_with_pdf()]
        for message in shapes:
            self.send(message.as_bytes(), "bob@example.org", [KALVERO[0]])
        landed = self.await_counts({KALVERO[0]: 3, ARCHIVE: 3})
        self.assertEqual(self.served(), before, "plain mail passed the filter")
        self.assertEqual(sorted(m["Subject"] for m in landed[KALVERO[0]]),
                         ["Newsletter", "Notes", "Report"])
        self.assertNotIn("relay=kvtfilter", "\n".join(
            line for line in self.postfix.postfix_log().splitlines() if "Notes" in line))

    def test_a_kvt_invitation_and_an_imip_request_convert_through_the_filter(self):
        before = self.served()
        self.send(self.kvt_invitation([KALVERO[0], OUTSIDE[0]], "<cf-kvt@acme.example>"),
                  CHAIR, [KALVERO[0], OUTSIDE[0]])
        self.send(self.imip_request([OUTSIDE[1], KALVERO[1]], "<cf-imip@acme.example>"),
                  CHAIR, [OUTSIDE[1], KALVERO[1]])
        landed = self.await_counts({KALVERO[0]: 1, OUTSIDE[0]: 1, OUTSIDE[1]: 1, AGENT: 1,
                                    KALVERO[1]: 0, ARCHIVE: 2})
        self.assertTrue(self.carries_kvt(landed[KALVERO[0]][0]), "the Kalvero user keeps KVT")
        self.assertTrue(self.is_imip(landed[OUTSIDE[0]][0]), "the outsider gets iMIP")
        self.assertFalse(self.carries_kvt(landed[OUTSIDE[0]][0]))
        self.assertTrue(self.is_imip(landed[OUTSIDE[1]][0]), "the outsider keeps iMIP")
        self.assertTrue(self.carries_kvt(landed[AGENT][0]), "the agent gets KVT")
        self.assertEqual(self.served() - before, 2)

    def test_local_submission_is_known_as_local_and_loopback_smtp_is_not(self):
        # Only local submission is trusted: pipe(8) gives it no client address.
        self.stop_filter()
        hosts = self.postfix.gate_settings["trusted_hosts"]
        self.postfix.gate_settings["trusted_hosts"] = "local"
        try:
            self.start_filter()
            data = self.kvt_invitation([OUTSIDE[0]], "<cf-local@acme.example>")
            result = self.postfix.sendmail(data, [OUTSIDE[0]], CHAIR)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.postfix.flush()
            self.send(self.kvt_invitation([OUTSIDE[1]], "<cf-loopback@acme.example>"), CHAIR,
                      [OUTSIDE[1]])
            landed = self.await_counts({OUTSIDE[0]: 1, OUTSIDE[1]: 1})
        finally:
            self.stop_filter()
            self.postfix.gate_settings["trusted_hosts"] = hosts
        self.assertTrue(self.is_imip(landed[OUTSIDE[0]][0]), "local submission converts")
        self.assertFalse(self.is_imip(landed[OUTSIDE[1]][0]), "SMTP from loopback is no local")
        self.assertTrue(self.carries_kvt(landed[OUTSIDE[1]][0]))

    def test_120_recipients_are_served_at_once_and_the_agent_gets_one_message(self):
        recipients = KALVERO + MANY
        self.send(self.imip_request(recipients[:3], "<cf-many@acme.example>"), CHAIR, recipients)
        expected = {address: 1 for address in MANY}
        expected.update({AGENT: 1, KALVERO[0]: 0, KALVERO[1]: 0, ARCHIVE: 1})
        landed = self.await_counts(expected, timeout=120)
        self.assertTrue(self.carries_kvt(landed[AGENT][0]))
        self.assertTrue(all(self.is_imip(landed[a][0]) for a in MANY))

    def test_an_alias_and_always_bcc_are_mapped_once(self):
        # The alias expands to a Kalvero user (who keeps the KVT text) and an outsider (iMIP),
        # once, before the queue; the archive is a recipient of that pass, and the reinjected
        # messages, mapped no more, add no second copy.
        self.send(self.kvt_invitation([ALIAS], "<cf-alias@acme.example>"), CHAIR, [ALIAS])
        landed = self.await_counts({KALVERO[0]: 1, OUTSIDE[0]: 1, ARCHIVE: 1, ALIAS: 0})
        self.assertTrue(self.carries_kvt(landed[KALVERO[0]][0]))
        self.assertTrue(self.is_imip(landed[OUTSIDE[0]][0]))

    def test_a_stopped_filter_keeps_scheduling_mail_queued_while_plain_mail_flows(self):
        self.stop_filter()
        self.send(self.kvt_invitation([OUTSIDE[0]], "<cf-stopped@acme.example>"), CHAIR,
                  [OUTSIDE[0]])
        self.send(plain_text().as_bytes(), "bob@example.org", [KALVERO[0]])
        self.await_counts({KALVERO[0]: 1, OUTSIDE[0]: 0, ARCHIVE: 1})
        time.sleep(3)  # a retry or two find no filter either
        self.assertEqual(len(self.postfix.delivered(OUTSIDE[0])), 0, "passed on unconverted")
        self.assertGreaterEqual(self.postfix.queue_size(), 1, "the message left the queue")
        self.start_filter()
        self.postfix.flush()
        landed = self.await_counts({OUTSIDE[0]: 1, ARCHIVE: 2}, timeout=90)
        self.assertTrue(self.is_imip(landed[OUTSIDE[0]][0]))

    def test_a_refused_reinjection_keeps_the_whole_message_queued(self):
        # The reinjection address goes nowhere: nothing is delivered, the KVT text included.
        self.stop_filter()
        port = self.postfix.gate_settings["reinject"]
        self.postfix.gate_settings["reinject"] = "127.0.0.1:9"
        try:
            self.start_filter()
            self.send(self.kvt_invitation([KALVERO[0], OUTSIDE[0]], "<cf-refused@acme.example>"),
                      CHAIR, [KALVERO[0], OUTSIDE[0]])
            self.assertTrue(self.postfix.wait_until(
                lambda: "try again later" in self.filter_log.read_text(errors="replace"), 30))
            self.await_counts({KALVERO[0]: 0, OUTSIDE[0]: 0, ARCHIVE: 0})
        finally:
            self.stop_filter()
            self.postfix.gate_settings["reinject"] = port
        self.start_filter()
        self.postfix.flush()
        self.await_counts({KALVERO[0]: 1, OUTSIDE[0]: 1, ARCHIVE: 1}, timeout=90)


class SiteFilterSession(socketserver.StreamRequestHandler):
    """One SMTP session of the site's own content filter: it takes the message with the client's
    facts (XFORWARD), notes it as scanned and passes it on to its return smtpd."""

    def reply(self, text):
        self.wfile.write(text.encode() + b"\r\n")

    def handle(self):
        self.reply("220 sitefilter")
        sender, recipients, xforward = "", [], []
        while line := self.rfile.readline():
            command = line.decode(errors="replace").rstrip("\r\n")
            verb = command.split(" ", 1)[0].upper()
            if verb in ("EHLO", "HELO"):
                self.reply("250-sitefilter")
                self.reply("250 XFORWARD NAME ADDR PROTO HELO SOURCE IDENT")
            elif verb == "XFORWARD":
                xforward.append(command.split(" ", 1)[1])
                self.reply("250 ok")
            elif verb == "MAIL":
                sender = command[command.index("<") + 1:command.index(">")]
                recipients = []
                self.reply("250 ok")
            elif verb == "RCPT":
                recipients.append(command[command.index("<") + 1:command.index(">")])
                self.reply("250 ok")
            elif verb == "DATA":
                self.reply("354 go on")
                lines = []
                while (body := self.rfile.readline()) not in (b".\r\n", b""):
                    lines.append(body[1:] if body.startswith(b"..") else body)
                data = b"".join(lines)
                with smtplib.SMTP("127.0.0.1", self.server.return_port, timeout=60) as smtp:
                    smtp.ehlo("sitefilter")
                    for facts in xforward:
                        smtp.docmd("XFORWARD", facts)
                    smtp.sendmail(sender, recipients, data)
                with self.server.lock:
                    self.server.scanned.append(data)
                xforward = []
                self.reply("250 ok: scanned")
            elif verb == "QUIT":
                self.reply("221 bye")
                return
            else:
                self.reply("250 ok")


class SiteFilter(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, return_port):
        self.return_port = return_port
        self.scanned = []
        self.lock = threading.Lock()
        super().__init__(("127.0.0.1", 0), SiteFilterSession)
        self.thread = threading.Thread(target=self.serve_forever, daemon=True)
        self.thread.start()

    def count(self):
        with self.lock:
            return len(self.scanned)


class ChainedAfterTheSitesContentFilter(PostfixWithFilter):
    """The site's content filter first (content_filter), the table on its return smtpd: every
    message is scanned once, and scheduling mail goes on from there to kvtfilter."""

    @classmethod
    def setUpClass(cls):
        cls.return_port = free_port()
        cls.site = SiteFilter(cls.return_port)
        cls.extra_master_cf = (
            "sitefilter unix - - n - 10 smtp\n"
            "  -o smtp_send_xforward_command=yes\n"
            f"127.0.0.1:{cls.return_port} inet n - n - - smtpd\n"
            "  -o content_filter=\n"
            "  -o receive_override_options=no_unknown_recipient_checks,no_address_mappings\n"
            "  -o cleanup_service_name=kvtcleanup\n"
            "  -o smtpd_authorized_xforward_hosts=127.0.0.0/8\n"
            "kvtcleanup unix n - n - 0 cleanup\n"
            "  -o header_checks= -o body_checks= -o nested_header_checks=\n"
            f"  -o mime_header_checks=regexp:{TABLE}\n")
        cls.extra_main_cf = {
            "content_filter": f"sitefilter:[127.0.0.1]:{cls.site.server_address[1]}",
            "mime_header_checks": "$header_checks",
        }
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.site.shutdown()
        cls.site.server_close()

    def test_every_message_is_scanned_once_and_scheduling_mail_converts_after(self):
        before, served = self.site.count(), self.served()
        self.send(plain_text().as_bytes(), "bob@example.org", [KALVERO[0]])
        self.send(self.kvt_invitation([OUTSIDE[0]], "<chain-kvt@acme.example>"), CHAIR,
                  [OUTSIDE[0]])
        landed = self.await_counts({KALVERO[0]: 1, OUTSIDE[0]: 1, ARCHIVE: 2})
        self.assertTrue(self.is_imip(landed[OUTSIDE[0]][0]))
        self.assertEqual(self.site.count() - before, 2, "each message scanned exactly once")
        self.assertEqual(self.served() - served, 1, "only the scheduling message reached kvtfilter")


@unittest.skipUnless(KVTGATE, "KVTGATE not given")
class MilterFrontMapsOnce(unittest.TestCase):
    """The milter front decides before cleanup maps: a list alias of outsiders is one recipient
    to it, and its converted message is mapped by the reinjection variant of docs/gateway.md,
    with mappings and a cleanup of its own without always_bcc."""

    @classmethod
    def setUpClass(cls):
        cls.folder = pathlib.Path(tempfile.mkdtemp(prefix="kvtfilter-milter-"))
        etc = cls.folder / "etc"
        etc.mkdir()
        (etc / "aliases").write_text(f"{ALIAS} {OUTSIDE[0]}, {OUTSIDE[1]}\n")
        port = free_port()
        cls.postfix = PostfixInstance(
            cls.folder, gate_binary=KVTGATE, address_book=BOOK,
            mailboxes=MAILBOXES + (ARCHIVE,),
            gate_settings={"reinject": f"127.0.0.1:{port}"},
            master_cf_extra=(
                f"127.0.0.1:{port} inet n - n - - smtpd\n"
                "  -o smtpd_milters=\n"
                "  -o content_filter=\n"
                "  -o receive_override_options=no_header_body_checks,no_unknown_recipient_checks\n"
                "  -o cleanup_service_name=reinjectcleanup\n"
                "  -o smtpd_client_restrictions=permit_mynetworks,reject\n"
                "reinjectcleanup unix n - n - 0 cleanup\n"
                "  -o always_bcc=\n"),
            main_cf_overrides={"virtual_alias_maps": f"texthash:{etc}/aliases",
                               "always_bcc": ARCHIVE})
        cls.postfix.start()

    @classmethod
    def tearDownClass(cls):
        cls.postfix.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_the_converted_message_to_a_list_is_mapped_once_and_the_archive_gets_one_copy(self):
        data = kvt_mail((SOURCE / "examples" / "kvt" / "invitation.kvt").read_bytes(), CHAIR,
                        [KALVERO[0], ALIAS], "Quarterly planning", "<milter-alias@acme.example>")
        with smtplib.SMTP("127.0.0.1", self.postfix.smtp_port, timeout=60) as smtp:
            smtp.sendmail(CHAIR, [KALVERO[0], ALIAS], data)
        expected = {KALVERO[0]: 1, OUTSIDE[0]: 1, OUTSIDE[1]: 1, ARCHIVE: 1}
        ok = self.postfix.wait_until(
            lambda: all(len(self.postfix.delivered(a)) >= n for a, n in expected.items()), 60)
        time.sleep(1.0)
        counts = {a: len(self.postfix.delivered(a)) for a in expected}
        self.assertTrue(ok, str(counts) + self.postfix.postfix_log()[-3000:])
        self.assertEqual(counts, expected)
        for outsider in OUTSIDE:
            message = self.postfix.delivered(outsider)[0]
            self.assertTrue(PostfixWithFilter.is_imip(message), outsider)
        self.assertTrue(PostfixWithFilter.carries_kvt(self.postfix.delivered(ARCHIVE)[0]),
                        "the archive keeps the original")


if __name__ == "__main__":
    if os.geteuid() != 0 or not postfix_installed() or not KVTFILTER or not KVTFILTER_DELIVER:
        print("needs root, Debian's postfix, KVTFILTER and KVTFILTER_DELIVER: skipped")
        sys.exit(SKIP)
    result = unittest.main(exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)
