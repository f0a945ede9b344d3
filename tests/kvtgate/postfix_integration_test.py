#!/usr/bin/env python3
"""kvtgate in a real Postfix: what lands in the Maildirs when mail goes through the gateway.

Needs root (Postfix's master) and Debian's postfix; without them it exits 77, which ctest counts
as skipped. The programs come from the environment: KVTGATE, KVTCONV, KVT_SOURCE_DIR.
"""

import json
import os
import pathlib
import shutil
import signal
import smtplib
import subprocess
import sys
import socket
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mail_samples import imip_mail, kvt_mail  # noqa: E402
from postfix_instance import PostfixInstance, free_port, postfix_installed  # noqa: E402

SKIP = 77
SOURCE = pathlib.Path(os.environ.get("KVT_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
KVTGATE = os.environ.get("KVTGATE", "")
KVTCONV = os.environ.get("KVTCONV", "")
BOOK = SOURCE / "examples" / "address-book.json"
CONVERTED_HEADER = "X-KVT-Gateway"
GATEWAY_NAME = "gate.acme.example"  # the gateway_name of the Postfix instance's kvtgate

# Kalvero users of the example book, their agents' mailboxes, and people on other calendars.
KALVERO = ["anna.berg@acme.example", "jonas.falk@acme.example"]
AGENT = "kal-agent@acme.example"
OTHERS = ["bob@example.org", "carol@example.net"]
# Karl Lind chairs the examples' meetings; the book of these tests gives him his address, so
# that his messages speak as him (a chair without an address speaks for nobody).
FOREIGN_CHAIR = "karl.lind@acme.example"


def book_with_chair(folder):
    """The example book and an entry for Karl Lind with his mail address."""
    book = json.loads(BOOK.read_text())
    book["$Users"].append({"names": ["Karl Lind"], "InternetAddress": FOREIGN_CHAIR})
    path = pathlib.Path(folder) / "address-book.json"
    path.write_text(json.dumps(book))
    os.chmod(path, 0o644)
    return path

# Each KVT example and the iTIP method its iMIP message carries.
KVT_EXAMPLES = {
    "invitation.kvt": "REQUEST", "update.kvt": "REQUEST", "cancellation.kvt": "CANCEL",
    "reply-accepted.kvt": "REPLY", "reply-declined.kvt": "REPLY", "delegation.kvt": "REPLY",
    "counter-proposal.kvt": "COUNTER", "repeat-weekly.kvt": "REQUEST",
    "repeat-dates.kvt": "REQUEST",
}
ICS_EXAMPLES = ["invitation.ics", "update.ics", "cancellation.ics", "accepted.ics",
                "declined.ics", "delegated.ics", "counter-proposal.ics", "weekly.ics"]


def foreign_ics(name):
    """An example iTIP message as another calendar client would send it: Karl Lind has his mail
    address."""
    text = (SOURCE / "examples" / "ics" / name).read_text()
    return text.replace("urn:x-kvt:Karl%20Lind", "mailto:" + FOREIGN_CHAIR)


def ics_sender(ics_text):
    """Who sends an iTIP message: the organizer of a request or cancellation, the replying
    attendee of a reply or counter-proposal."""
    method = next(line.split(":", 1)[1].strip() for line in ics_text.splitlines()
                  if line.startswith("METHOD:"))
    if method in ("REPLY", "COUNTER"):
        return FOREIGN_CHAIR
    organizer = next(line for line in ics_text.splitlines() if line.startswith("ORGANIZER"))
    return organizer.split("mailto:", 1)[1].strip()


def calendar_part(message):
    for part in message.walk():
        if part.get_content_type() == "text/calendar":
            return part
    return None


def kvt_attachment(message):
    for part in message.walk():
        name = part.get_filename() or ""
        if name.lower().endswith(".kvt"):
            return name, part.get_payload(decode=True)
    return None, None


def run_kvtconv(*args, data):
    return subprocess.run([KVTCONV, *args], input=data, capture_output=True)


class GatewayInPostfix(unittest.TestCase):
    """One Postfix with kvtgate for the whole class; every test uses messages of its own."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="kvtgate-postfix-")
        cls.postfix = PostfixInstance(cls.folder, gate_binary=KVTGATE,
                                      address_book=book_with_chair(cls.folder))
        cls.postfix.start()
        cls.serial = 0

    @classmethod
    def tearDownClass(cls):
        cls.postfix.stop()
        if os.environ.get("KVT_KEEP_POSTFIX"):
            print("left in", cls.folder, file=sys.stderr)
        else:
            shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        # Each test starts with empty Maildirs, so that "exactly once" is countable.
        shutil.rmtree(self.postfix.mail, ignore_errors=True)
        self.postfix.mail.mkdir()
        os.chown(self.postfix.mail, 65534, 65534)

    def tearDown(self):
        outcome = self._outcome
        failed = any(error for _, error in getattr(outcome, "errors", []) if error) or \
            (hasattr(outcome, "result") and (outcome.result.failures or outcome.result.errors))
        if failed:
            print("--- kvtgate log ---\n" + self.postfix.gate_log_text()[-4000:], file=sys.stderr)
            print("--- postfix log ---\n" + self.postfix.postfix_log()[-4000:], file=sys.stderr)

    def message_id(self):
        type(self).serial += 1
        return f"<test-{self.serial}-{time.time_ns()}@acme.example>"

    def send_smtp(self, data, sender, recipients):
        with smtplib.SMTP("127.0.0.1", self.postfix.smtp_port, timeout=60) as smtp:
            smtp.sendmail(sender, recipients, data)

    def await_mail(self, expected):
        """Waits until every address in expected has its count of messages; then returns
        {address: [messages]} after a short pause in which nothing more may arrive."""
        every = set(expected)
        ok = self.postfix.wait_until(
            lambda: all(len(self.postfix.delivered(a)) >= n for a, n in expected.items()), 60)
        time.sleep(0.5)
        landed = {a: self.postfix.delivered(a) for a in every}
        self.assertTrue(ok, {a: len(m) for a, m in landed.items()})
        for address, count in expected.items():
            self.assertEqual(len(landed[address]), count, f"{address}: messages doubled")
        return landed

    def assert_nothing_else_delivered(self, expected_total):
        time.sleep(0.3)
        self.assertEqual(self.postfix.count_delivered(), expected_total)

    def assert_kvt_readable(self, data):
        decoded = run_kvtconv("decode", "-", data=data)
        self.assertEqual(decoded.returncode, 0, decoded.stderr.decode())

    def assert_imip(self, message, expected_method):
        """An iMIP message as RFC 6047 wants it, whose calendar libical reads."""
        part = calendar_part(message)
        self.assertIsNotNone(part, "no text/calendar part")
        self.assertEqual(part.get_param("method"), expected_method)
        self.assertEqual((part.get_content_charset() or "").upper(), "UTF-8")
        ics = part.get_payload(decode=True)
        self.assertIn(b"METHOD:" + expected_method.encode(), ics)
        self.assertTrue(any(p.get_content_type() == "text/plain" for p in message.walk()),
                        "no person-readable alternative")
        self.assertIsNotNone(message[CONVERTED_HEADER])
        read = run_kvtconv("from-ics", "--address-book", str(BOOK), "--state",
                           os.path.join(self.folder, "check.sqlite"), "-", data=ics)
        self.assertEqual(read.returncode, 0, read.stderr.decode())

    # --- scheduling mail, both ways -------------------------------------------------------

    def test_each_kvt_example_reaches_another_calendar_as_imip(self):
        for name, method in KVT_EXAMPLES.items():
            with self.subTest(name):
                self.setUp()
                data = kvt_mail((SOURCE / "examples" / "kvt" / name).read_bytes(),
                                "karl.lind@acme.example", [OTHERS[0]], name, self.message_id())
                self.send_smtp(data, "karl.lind@acme.example", [OTHERS[0]])
                landed = self.await_mail({OTHERS[0]: 1})
                self.assert_imip(landed[OTHERS[0]][0], method)
                self.assert_nothing_else_delivered(1)

    def test_each_ics_example_reaches_kalvero_users_through_their_agent(self):
        for name in ICS_EXAMPLES:
            with self.subTest(name):
                self.setUp()
                ics = foreign_ics(name)
                sender = ics_sender(ics)
                data = imip_mail(ics, sender, [KALVERO[0]], name, self.message_id())
                self.send_smtp(data, sender, [KALVERO[0]])
                landed = self.await_mail({AGENT: 1})
                attachment, kvt = kvt_attachment(landed[AGENT][0])
                self.assertEqual(attachment, "c:kalbook.kvt")
                self.assert_kvt_readable(kvt)
                self.assertIsNotNone(landed[AGENT][0][CONVERTED_HEADER])
                # The Kalvero user is served by the agent, not by the original.
                self.assert_nothing_else_delivered(1)

    def test_mixed_recipients_each_get_one_message_of_their_kind(self):
        recipients = [KALVERO[0], OTHERS[0], OTHERS[1]]
        data = kvt_mail((SOURCE / "examples/kvt/invitation.kvt").read_bytes(),
                        "karl.lind@acme.example", recipients, "mixed", self.message_id())
        self.send_smtp(data, "karl.lind@acme.example", recipients)
        landed = self.await_mail({KALVERO[0]: 1, OTHERS[0]: 1, OTHERS[1]: 1})
        name, kvt = kvt_attachment(landed[KALVERO[0]][0])
        self.assertEqual(name, "kalbook.kvt")
        self.assertEqual(kvt, (SOURCE / "examples/kvt/invitation.kvt").read_bytes())
        self.assertIsNone(calendar_part(landed[KALVERO[0]][0]))
        for other in OTHERS:
            self.assert_imip(landed[other][0], "REQUEST")
        self.assert_nothing_else_delivered(3)

        # The other way: two Kalvero users with one agent, and one person on another calendar.
        self.setUp()
        ics = foreign_ics("invitation.ics")
        recipients = [KALVERO[0], KALVERO[1], OTHERS[0]]
        self.send_smtp(imip_mail(ics, FOREIGN_CHAIR, recipients, "mixed", self.message_id()),
                       FOREIGN_CHAIR, recipients)
        landed = self.await_mail({AGENT: 1, OTHERS[0]: 1})
        self.assertEqual(kvt_attachment(landed[AGENT][0])[0], "c:kalbook.kvt")
        self.assertIsNotNone(calendar_part(landed[OTHERS[0]][0]))
        self.assertIsNone(landed[OTHERS[0]][0][CONVERTED_HEADER])
        self.assert_nothing_else_delivered(2)

    def test_a_request_whose_from_is_not_its_organizer_goes_on_unconverted(self):
        ics = foreign_ics("cancellation.ics")
        forger = "mallory@partner.example"
        self.send_smtp(imip_mail(ics, forger, [KALVERO[0]], "cancel", self.message_id()),
                       forger, [KALVERO[0]])
        landed = self.await_mail({KALVERO[0]: 1})
        self.assertIsNotNone(calendar_part(landed[KALVERO[0]][0]))
        self.assertIsNone(landed[KALVERO[0]][0][CONVERTED_HEADER])
        self.assert_nothing_else_delivered(1)

    # --- mail that is no scheduling mail ------------------------------------------------------

    def test_plain_mail_passes_untouched_on_both_paths(self):
        body = b"Subject: lunch\r\nFrom: lena.hofmann@acme.example\r\nMessage-ID: " + \
            self.message_id().encode() + b"\r\n\r\nNoon?\r\n"
        self.send_smtp(body, "lena.hofmann@acme.example", [KALVERO[0], OTHERS[0]])
        local = self.postfix.sendmail(body, [OTHERS[1]], "lena.hofmann@acme.example")
        self.assertEqual(local.returncode, 0, local.stderr)
        landed = self.await_mail({KALVERO[0]: 1, OTHERS[0]: 1, OTHERS[1]: 1})
        for messages in landed.values():
            self.assertEqual(messages[0].get_content().strip(), "Noon?")
            self.assertIsNone(messages[0][CONVERTED_HEADER])
        self.assert_nothing_else_delivered(3)
        self.assertIn("nothing to convert", self.postfix.gate_log_text())

    def test_a_refused_kvt_text_goes_to_everyone_as_it_came(self):
        data = kvt_mail(b"0::0|1|400158896\r\n3::not a KVT line at all\r\n\x00\x01",
                        "karl.lind@acme.example", [KALVERO[0], OTHERS[0]], "broken",
                        self.message_id())
        self.send_smtp(data, "karl.lind@acme.example", [KALVERO[0], OTHERS[0]])
        landed = self.await_mail({KALVERO[0]: 1, OTHERS[0]: 1})
        for messages in landed.values():
            name, _ = kvt_attachment(messages[0])
            self.assertEqual(name, "kalbook.kvt")
            self.assertIsNone(calendar_part(messages[0]))
        self.assert_nothing_else_delivered(2)

    def test_mail_marked_as_converted_is_never_converted_again(self):
        data = kvt_mail((SOURCE / "examples/kvt/invitation.kvt").read_bytes(),
                        "karl.lind@acme.example", [OTHERS[0]], "already", self.message_id())
        data = CONVERTED_HEADER.encode() + b": " + GATEWAY_NAME.encode() + b"\r\n" + data
        self.send_smtp(data, "karl.lind@acme.example", [OTHERS[0]])
        landed = self.await_mail({OTHERS[0]: 1})
        self.assertIsNone(calendar_part(landed[OTHERS[0]][0]))
        self.assertIn("converted by this gateway before", self.postfix.gate_log_text())

    def test_another_organisations_mark_does_not_stop_conversion(self):
        data = kvt_mail((SOURCE / "examples/kvt/invitation.kvt").read_bytes(),
                        "karl.lind@acme.example", [OTHERS[0]], "partner's", self.message_id())
        data = CONVERTED_HEADER.encode() + b": gate.partner.example\r\n" + data
        self.send_smtp(data, "karl.lind@acme.example", [OTHERS[0]])
        landed = self.await_mail({OTHERS[0]: 1})
        self.assert_imip(landed[OTHERS[0]][0], "REQUEST")
        self.assertEqual(landed[OTHERS[0]][0][CONVERTED_HEADER], GATEWAY_NAME)

    def test_the_address_book_is_read_again_on_sigusr1_without_dropping_mail(self):
        self.postfix.gate_process.send_signal(signal.SIGUSR1)
        body = b"Subject: after reload\r\n\r\nstill here\r\n"
        self.send_smtp(body, "lena.hofmann@acme.example", [OTHERS[0]])
        self.await_mail({OTHERS[0]: 1})
        self.assertTrue(self.postfix.wait_until(
            lambda: "address book read again" in self.postfix.gate_log_text(), 10))
        self.assertIsNone(self.postfix.gate_process.poll())


class GatewayInChrootedPostfix(GatewayInPostfix):
    """The same cases with the shipped settings: kvtgate on a Unix socket in a folder of Postfix's
    queue directory, which main.cf names by a relative path, and smtpd, cleanup and pickup
    chrooted there as in Debian's master.cf."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="kvtgate-postfix-chroot-")
        cls.postfix = PostfixInstance(cls.folder, gate_binary=KVTGATE,
                                      address_book=book_with_chair(cls.folder),
                                      milter_transport="unix", chroot=True)
        cls.postfix.start()
        cls.serial = 0


class GatewayFailure(unittest.TestCase):
    """The gateway killed while Postfix holds mail: a temporary failure, then one delivery."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kvtgate-postfix-")
        self.postfix = PostfixInstance(self.folder, gate_binary=KVTGATE,
                                       address_book=book_with_chair(self.folder))
        self.postfix.start()

    def tearDown(self):
        self.postfix.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_killed_gateway_defers_smtp_and_keeps_local_mail_queued(self):
        self.assertEqual(self.postfix.stop_gate(signal.SIGKILL), -signal.SIGKILL)
        data = kvt_mail((SOURCE / "examples/kvt/invitation.kvt").read_bytes(),
                        "karl.lind@acme.example", [OTHERS[0], KALVERO[0]], "while down",
                        "<while-down@acme.example>")
        # SMTP: the sending side is told to try again later.
        with self.assertRaises(smtplib.SMTPException) as refused:
            with smtplib.SMTP("127.0.0.1", self.postfix.smtp_port, timeout=60) as smtp:
                smtp.sendmail("karl.lind@acme.example", [OTHERS[0], KALVERO[0]], data)
        code = getattr(refused.exception, "smtp_code", None)
        if code is None:  # all recipients refused: the codes are per recipient
            code = next(iter(refused.exception.recipients.values()))[0]
        self.assertTrue(400 <= code < 500, f"not a temporary failure: {refused.exception}")

        # Local submission: Postfix keeps it queued until the gateway is back.
        local = self.postfix.sendmail(data, [OTHERS[0], KALVERO[0]], "karl.lind@acme.example")
        self.assertEqual(local.returncode, 0, local.stderr)
        time.sleep(3)
        self.assertEqual(self.postfix.count_delivered(), 0)
        self.assertGreaterEqual(self.postfix.queue_size(), 1)

        self.postfix.start_gate()
        self.postfix.flush()
        self.assertTrue(self.postfix.wait_until(
            lambda: len(self.postfix.delivered(OTHERS[0])) >= 1 and
            len(self.postfix.delivered(KALVERO[0])) >= 1, 90), self.postfix.postfix_log()[-3000:])
        time.sleep(1)
        self.assertEqual(len(self.postfix.delivered(OTHERS[0])), 1)
        self.assertEqual(len(self.postfix.delivered(KALVERO[0])), 1)
        # The Kalvero user gets the KVT text as it came, the other person one iMIP message.
        name, _ = kvt_attachment(self.postfix.delivered(KALVERO[0])[0])
        self.assertEqual(name, "kalbook.kvt")
        self.assertIsNotNone(calendar_part(self.postfix.delivered(OTHERS[0])[0]))

    def test_stop_lets_the_gateway_finish_and_later_mail_waits(self):
        self.assertEqual(self.postfix.stop_gate(signal.SIGTERM), 0)
        self.assertIn("stopped", self.postfix.gate_log_text())
        local = self.postfix.sendmail(b"Subject: queued\r\n\r\nx\r\n", [OTHERS[0]],
                                      "lena.hofmann@acme.example")
        self.assertEqual(local.returncode, 0)
        time.sleep(2)
        self.assertEqual(self.postfix.count_delivered(), 0)
        self.postfix.start_gate()
        self.postfix.flush()
        self.assertTrue(self.postfix.wait_until(
            lambda: len(self.postfix.delivered(OTHERS[0])) == 1, 90))

    def test_check_finds_a_reinjection_server_that_refuses_mail(self):
        # Postfix's own smtpd with kvtgate stopped answers MAIL FROM "try again later"
        # (milter_default_action = tempfail): as a reinjection address, every conversion would
        # be refused. The real reinjection smtpd takes mail.
        self.assertEqual(self.postfix.stop_gate(signal.SIGTERM), 0)
        config = str(self.postfix.root / "kvtgate.conf")
        rows = [(f"127.0.0.1:{self.postfix.smtp_port}", 1, "MAIL FROM:<>: 451"),
                (f"127.0.0.1:{self.postfix.reinject_port}", 0, "takes mail")]
        for reinject, status, finding in rows:
            with self.subTest(reinject=reinject):
                check = subprocess.run([KVTGATE, "--config", config, "--reinject", reinject,
                                        "--check"], capture_output=True, text=True, check=False)
                self.assertEqual(check.returncode, status, check.stdout + check.stderr)
                self.assertIn(finding, check.stdout + check.stderr)


class SlowReinjection:
    """A TCP relay in front of the reinjection smtpd that waits `delay` seconds after each
    connection before it passes anything on: a conversion is in hand for that long."""

    def __init__(self, target_port, delay):
        self.target_port = target_port
        self.delay = delay
        self.connected = threading.Event()
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def close(self):
        self.listener.shutdown(socket.SHUT_RDWR)

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                self.listener.close()
                return
            self.connected.set()
            threading.Thread(target=self._relay, args=(client,), daemon=True).start()

    def _relay(self, client):
        time.sleep(self.delay)
        try:
            upstream = socket.create_connection(("127.0.0.1", self.target_port))
        except OSError:
            client.close()
            return

        def pump(source, sink):
            try:
                while data := source.recv(65536):
                    sink.sendall(data)
            except OSError:
                pass
            for end in (source, sink):
                try:
                    end.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

        back = threading.Thread(target=pump, args=(upstream, client), daemon=True)
        back.start()
        pump(client, upstream)
        back.join()
        client.close()
        upstream.close()


class GatewayStop(unittest.TestCase):
    """SIGTERM while a conversion is in hand: the message is delivered exactly once, converted
    by the stopping gateway when it finishes in time, else retried and converted after the
    restart."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kvtgate-postfix-")
        self.postfix = PostfixInstance(self.folder, gate_binary=KVTGATE,
                                       address_book=book_with_chair(self.folder))
        self.relay = SlowReinjection(self.postfix.reinject_port, delay=0)
        self.postfix.gate_settings["reinject"] = f"127.0.0.1:{self.relay.port}"
        self.postfix.start()

    def tearDown(self):
        self.postfix.stop()
        self.relay.close()
        if os.environ.get("KVT_KEEP_POSTFIX"):
            print("left in", self.folder, file=sys.stderr)
        else:
            shutil.rmtree(self.folder, ignore_errors=True)

    def send_in_background(self, data, sender, recipients):
        outcome = {}

        def send():
            try:
                with smtplib.SMTP("127.0.0.1", self.postfix.smtp_port, timeout=120) as smtp:
                    smtp.sendmail(sender, recipients, data)
                outcome["code"] = 250
            except smtplib.SMTPException as refused:
                code = getattr(refused, "smtp_code", None)
                if code is None and getattr(refused, "recipients", None):
                    code = next(iter(refused.recipients.values()))[0]
                outcome["code"] = code
                outcome["error"] = refused
        thread = threading.Thread(target=send)
        thread.start()
        return thread, outcome

    def scrape(self, port):
        with socket.create_connection(("127.0.0.1", port), timeout=10) as client:
            client.sendall(b"GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")
            response = b""
            while data := client.recv(65536):
                response += data
        return response.decode()

    def test_after_sigterm_new_mail_is_deferred_at_once_and_the_message_in_hand_finishes(self):
        self.relay.delay = 8
        self.postfix.gate_settings["stop_timeout"] = "30"
        self.postfix.stop_gate()
        self.postfix.start_gate()
        recipients = [OTHERS[0], KALVERO[0]]
        data = kvt_mail((SOURCE / "examples/kvt/invitation.kvt").read_bytes(),
                        "karl.lind@acme.example", recipients, "in hand",
                        f"<in-hand-{time.time_ns()}@acme.example>")
        # A session open before the stop: its milter connection stays, so the gateway itself
        # has to answer the new message on it.
        later = smtplib.SMTP("127.0.0.1", self.postfix.smtp_port, timeout=60)
        later.ehlo()
        thread, outcome = self.send_in_background(data, "karl.lind@acme.example", recipients)
        self.assertTrue(self.relay.connected.wait(60), self.postfix.gate_log_text())
        self.postfix.gate_process.send_signal(signal.SIGTERM)
        time.sleep(0.5)
        asked = time.monotonic()
        with self.assertRaises(smtplib.SMTPException) as refused:
            later.sendmail("lena.hofmann@acme.example", [OTHERS[1]],
                           b"Subject: after the stop\r\nFrom: lena.hofmann@acme.example\r\n\r\nx\r\n")
        answered = time.monotonic() - asked
        later.close()
        code = getattr(refused.exception, "smtp_code", None)
        if code is None:
            code = next(iter(refused.exception.recipients.values()))[0]
        self.assertTrue(400 <= code < 500, f"not a temporary failure: {refused.exception}")
        self.assertLess(answered, 5, "the new message waited for the one in hand")
        thread.join(120)
        self.assertEqual(outcome.get("code"), 250, outcome)
        self.assertEqual(self.postfix.gate_process.wait(timeout=60), 0)
        self.postfix.gate_process = None
        self.assertIn("try again later: the gateway is stopping (reason: stopping)",
                      self.postfix.gate_log_text())
        self.assertTrue(self.postfix.wait_until(
            lambda: len(self.postfix.delivered(OTHERS[0])) >= 1 and
            len(self.postfix.delivered(KALVERO[0])) >= 1, 60), self.postfix.postfix_log()[-3000:])
        self.assertEqual(len(self.postfix.delivered(OTHERS[0])), 1)
        self.assertEqual(self.postfix.delivered(OTHERS[1]), [])

    def test_metrics_count_each_message_by_outcome_and_reason(self):
        port = free_port()
        self.postfix.gate_settings["metrics_listen"] = f"127.0.0.1:{port}"
        self.postfix.stop_gate()
        self.postfix.start_gate()
        self.postfix.wait_for_port(port)
        recipients = [OTHERS[0], KALVERO[0]]
        with smtplib.SMTP("127.0.0.1", self.postfix.smtp_port, timeout=60) as smtp:
            smtp.sendmail("karl.lind@acme.example", recipients,
                          kvt_mail((SOURCE / "examples/kvt/invitation.kvt").read_bytes(),
                                   "karl.lind@acme.example", recipients, "counted",
                                   f"<counted-{time.time_ns()}@acme.example>"))
            smtp.sendmail("lena.hofmann@acme.example", [OTHERS[1]],
                          b"Subject: plain\r\nFrom: lena.hofmann@acme.example\r\n\r\nx\r\n")
        self.assertTrue(self.postfix.wait_until(
            lambda: len(self.postfix.delivered(OTHERS[0])) >= 1 and
            len(self.postfix.delivered(OTHERS[1])) >= 1, 60), self.postfix.postfix_log()[-3000:])
        metrics = self.scrape(port)
        for line in ['kvtgate_messages_total{outcome="converted",reason="converted"} 1',
                     'kvtgate_messages_total{outcome="as_it_came",reason="not-scheduling"} 1',
                     'kvtgate_conversions_total{direction="kvt_to_imip",method="REQUEST"} 1',
                     'kvtgate_decision_seconds_count 1',
                     'kvtgate_reinjection_failures_total 0']:
            self.assertIn(line, metrics)
        record = [line for line in metrics.splitlines() if line.startswith("kvtgate_record_bytes ")]
        self.assertEqual(len(record), 1, metrics)
        self.assertGreater(float(record[0].split()[1]), 0)
        self.assertIn("(reason: converted)", self.postfix.gate_log_text())

    def test_sigterm_with_a_conversion_in_hand_delivers_it_exactly_once(self):
        # (conversion delay, stop_timeout, what the sending side is told first)
        rows = [(12, 30, "accepted"), (20, 1, "try again later")]
        recipients = [OTHERS[0], KALVERO[0]]
        for number, (delay, stop_timeout, first_answer) in enumerate(rows):
            # No subTest: a row that fails stops here, as its late mail would land in the
            # next row's Maildirs.
            shutil.rmtree(self.postfix.mail, ignore_errors=True)
            self.postfix.mail.mkdir()
            os.chown(self.postfix.mail, 65534, 65534)
            self.relay.delay = delay
            self.relay.connected.clear()
            self.postfix.gate_settings["stop_timeout"] = str(stop_timeout)
            self.postfix.stop_gate()
            self.postfix.start_gate()
            log_start = len(self.postfix.gate_log_text())

            def log():
                return self.postfix.gate_log_text()[log_start:]
            data = kvt_mail((SOURCE / "examples/kvt/invitation.kvt").read_bytes(),
                            "karl.lind@acme.example", recipients, "stopping",
                            f"<stopping-{number}-{time.time_ns()}@acme.example>")
            thread, outcome = self.send_in_background(data, "karl.lind@acme.example",
                                                      recipients)
            # The converted message is on its way to the reinjection server: stop now.
            self.assertTrue(self.relay.connected.wait(60), log())
            first_attempt_relayed = time.monotonic() + delay
            self.assertEqual(self.postfix.stop_gate(signal.SIGTERM), 0, log())
            self.assertIn("waiting for 1 messages in hand", log())
            thread.join(120)
            if first_answer == "accepted":
                self.assertEqual(outcome.get("code"), 250, outcome)
            else:
                self.assertTrue(400 <= (outcome.get("code") or 0) < 500, outcome)
                self.assertIn("stopped with 1 messages in hand", log())
                # The sending server tries again once the gateway is back.
                self.relay.delay = 0
                self.postfix.start_gate()
                with smtplib.SMTP("127.0.0.1", self.postfix.smtp_port, timeout=60) as smtp:
                    smtp.sendmail("karl.lind@acme.example", recipients, data)
            self.assertTrue(self.postfix.wait_until(
                lambda: len(self.postfix.delivered(OTHERS[0])) >= 1 and
                len(self.postfix.delivered(KALVERO[0])) >= 1, 60),
                self.postfix.postfix_log()[-3000:])
            # Long enough for a late copy from the first attempt's relay to land.
            time.sleep(max(0.0, first_attempt_relayed - time.monotonic()) + 2)
            self.assertEqual(len(self.postfix.delivered(OTHERS[0])), 1)
            self.assertEqual(len(self.postfix.delivered(KALVERO[0])), 1)
            self.assertIsNotNone(calendar_part(self.postfix.delivered(OTHERS[0])[0]))
            self.assertEqual(kvt_attachment(self.postfix.delivered(KALVERO[0])[0])[0],
                             "kalbook.kvt")


class GatewayWithADamagedStore(unittest.TestCase):
    """kvtgate started on a damaged store: it runs, plain mail flows, scheduling mail that needs
    the store is answered "try again later", and the file stays exactly as it was."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kvtgate-postfix-")
        self.postfix = PostfixInstance(self.folder, gate_binary=KVTGATE, address_book=BOOK)
        self.postfix.gate_dir.mkdir(parents=True)
        self.store = self.postfix.gate_dir / "gateway.sqlite"
        self.damaged = b"SQLite format 3\0" + bytes(range(256)) * 32
        self.store.write_bytes(self.damaged)
        shutil.chown(self.store, "nobody", "nogroup")
        self.postfix.start()

    def tearDown(self):
        self.postfix.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_scheduling_mail_is_deferred_and_plain_mail_passes(self):
        ics = foreign_ics("invitation.ics")
        sender = ics_sender(ics)
        data = imip_mail(ics, sender, [KALVERO[0]], "while damaged", "<damaged@acme.example>")
        with self.assertRaises(smtplib.SMTPException) as refused:
            with smtplib.SMTP("127.0.0.1", self.postfix.smtp_port, timeout=60) as smtp:
                smtp.sendmail(sender, [KALVERO[0]], data)
        code = getattr(refused.exception, "smtp_code", None)
        if code is None:
            code = next(iter(refused.exception.recipients.values()))[0]
        self.assertTrue(400 <= code < 500, f"not a temporary failure: {refused.exception}")

        plain = b"Subject: lunch\r\nFrom: lena.hofmann@acme.example\r\n\r\nNoon?\r\n"
        with smtplib.SMTP("127.0.0.1", self.postfix.smtp_port, timeout=60) as smtp:
            smtp.sendmail("lena.hofmann@acme.example", [KALVERO[0]], plain)
        self.assertTrue(self.postfix.wait_until(
            lambda: len(self.postfix.delivered(KALVERO[0])) == 1, 60))
        self.assertIsNone(self.postfix.gate_process.poll(), "kvtgate stopped")
        self.assertEqual(self.store.read_bytes(), self.damaged)
        log = self.postfix.gate_log_text()
        self.assertIn("the store cannot be used", log)
        self.assertIn("try again later", log)

        check = subprocess.run([str(KVTGATE), "--config", str(self.postfix.root / "kvtgate.conf"),
                                "--check"], capture_output=True, check=False)
        self.assertEqual(check.returncode, 1, check.stderr)
        self.assertIn(str(self.store).encode(), check.stderr)


def main():
    if not postfix_installed():
        print("skipped: Postfix is not installed (Debian: postfix)", file=sys.stderr)
        return SKIP
    if os.geteuid() != 0:
        print("skipped: a private Postfix needs root", file=sys.stderr)
        return SKIP
    if not (KVTGATE and KVTCONV):
        print("KVTGATE and KVTCONV must name the programs", file=sys.stderr)
        return 2
    program = unittest.main(exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
