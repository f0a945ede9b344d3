"""The content filter's selection against the decision: every message that Route converts is
selected by the shipped mime_header_checks table, as Postfix's own postmap matches each MIME
header the way cleanup hands it over (a folded header as one value with its line ends).

Runs every example mail, every shared sample mail (read where it lies) and a table of
scheduling mail whose only sign is a file name in each encoding clients use. Needs postmap
(Debian's postfix) and kvtconv; exit 77 (skipped) without postmap.
"""

import base64
import email.utils
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

SOURCE = pathlib.Path(os.environ.get("KVT_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
KVTCONV = os.environ.get("KVTCONV", "")
TABLE = SOURCE / "dist" / "kvtgate" / "mime_header_checks.regexp"
SAMPLES = SOURCE.parent / "shared" / "mail-samples"
BOOK = SOURCE / "examples" / "address-book.json"
POSTMAP = shutil.which("postmap") or "/usr/sbin/postmap"
# A Kalvero user and an outside address: the two directions the gateway converts in.
EXTRA_RECIPIENTS = ("anna.berg@acme.example", "bob@example.org")


def logical_headers(block):
    """The header block's headers, each folded header whole, as cleanup reads them."""
    headers = []
    for line in block.split("\n"):
        if line[:1] in (" ", "\t") and headers:
            headers[-1] += "\n" + line
        elif line:
            headers.append(line)
    return headers


def mime_headers(text):
    """Every MIME header of the message and its parts, nested messages included."""
    block, _, body = text.partition("\n\n")
    headers = logical_headers(block)
    found = [h for h in headers if re.match(r"(content-|mime-version)", h, re.I)]
    content_type = next((h for h in headers if h.lower().startswith("content-type:")), "")
    boundary = re.search(r'boundary\s*=\s*"?([^";\s]+)"?', content_type, re.I)
    kind = content_type.split(":", 1)[1] if content_type else ""
    if re.match(r"\s*multipart/", kind, re.I) and boundary:
        delimiter = "--" + boundary.group(1)
        for part in ("\n" + body).split("\n" + delimiter)[1:]:
            if part.startswith("--"):
                break
            found += mime_headers(part.partition("\n")[2])
    elif re.match(r"\s*message/rfc822", kind, re.I):
        found += mime_headers(body)
    return found


def selected(text):
    """Whether the table's FILTER action matches one of the message's MIME headers."""
    for header in mime_headers(text):
        answer = subprocess.run([POSTMAP, "-c", CONFIG_DIR, "-q", header, f"regexp:{TABLE}"],
                                capture_output=True, text=True)
        if answer.returncode == 0 and answer.stdout.startswith("FILTER kvtfilter:"):
            return True
        if answer.returncode not in (0, 1):
            raise RuntimeError(answer.stderr)
    return False


def envelope(data):
    message = email.message_from_bytes(data)
    sender = email.utils.parseaddr(message.get("From", ""))[1] or "nobody@example.net"
    recipients = [address for _, address in email.utils.getaddresses(
        message.get_all("To", []) + message.get_all("Cc", [])) if address]
    recipients += [r for r in EXTRA_RECIPIENTS if r not in recipients]
    return sender, recipients


def converted(path):
    """Whether the gateway's decision converts the message for one of its recipients."""
    sender, recipients = envelope(path.read_bytes())
    command = [KVTCONV, "route", "--trust-unauthenticated", "--address-book", str(BOOK),
               "--time-zone", "Europe/Berlin", "--sender", sender]
    for recipient in recipients:
        command += ["--recipient", recipient]
    result = subprocess.run(command + [str(path)], capture_output=True, check=True)
    return any(d["converted"] for d in json.loads(result.stdout)["deliveries"])


KVT_TEXT = (SOURCE / "examples" / "kvt" / "invitation.kvt").read_bytes()


def kvt_mail(content_type_name, disposition_name):
    """A Kalvero client's mail whose KVT text is known by its file name alone."""
    attachment = base64.encodebytes(KVT_TEXT).decode()
    type_line = "Content-Type: application/octet-stream" + (
        f";\n {content_type_name}" if content_type_name else "")
    disposition = "Content-Disposition: attachment" + (
        f";\n {disposition_name}" if disposition_name else "")
    return (
        "From: Karl Lind <karl.lind@acme.example>\n"
        "To: Bo Ek <bo.ek@partner.example>\n"
        "Subject: Quarterly planning\n"
        "Date: Tue, 01 Dec 2026 09:30:15 +0100\n"
        "Message-ID: <name-row@acme.example>\n"
        "MIME-Version: 1.0\n"
        'Content-Type: multipart/mixed; boundary="b1"\n\n'
        "--b1\nContent-Type: text/plain; charset=utf-8\n\nScheduling message.\n\n"
        f"--b1\n{type_line}\nContent-Transfer-Encoding: base64\n{disposition}\n\n"
        f"{attachment}\n--b1--\n")


def encoded_word(text, encoding):
    if encoding == "B":
        return f"=?UTF-8?B?{base64.b64encode(text.encode()).decode()}?="
    return "=?UTF-8?Q?" + "".join(c if c.isalnum() else f"={ord(c):02X}"
                                  for c in text) + "?="


NAME = "Kalender ü.kvt"
# Each row: a name, and the parameter of the type and of the disposition that carry the name.
NAME_ROWS = [
    ("plain_disposition", None, 'filename="kalbook.kvt"'),
    ("plain_type_only", 'name="kalbook.kvt"', None),
    ("unquoted_upper_case", None, "FILENAME=KALBOOK.KVT"),
    ("rfc2231_continuations", None, 'filename*0="Kalender-";\n filename*1="2026.k";\n filename*2="vt"'),
    ("rfc2231_encoded", None, "filename*=UTF-8''" + urllib.parse.quote(NAME)),
    ("rfc2231_encoded_continuations", None,
     "filename*0*=UTF-8''Kalender%20%C3%BC;\n filename*1*=%2Ekvt"),
    ("rfc2047_base64_type_name", f'name="{encoded_word(NAME, "B")}"', None),
    ("rfc2047_quoted_printable", None, f'filename="{encoded_word(NAME, "Q")}"'),
]

CONFIG_DIR = ""


class SelectionCoversTheDecision(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        global CONFIG_DIR
        cls.folder = tempfile.TemporaryDirectory()
        CONFIG_DIR = cls.folder.name
        # postmap reads a main.cf; an empty one gives Postfix's defaults.
        pathlib.Path(CONFIG_DIR, "main.cf").write_text("")

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def check(self, path):
        text = path.read_bytes().decode("utf-8", "replace").replace("\r\n", "\n")
        is_selected = selected(text)
        if converted(path):
            self.assertTrue(is_selected, f"{path.name} converts but is not selected")
        return is_selected

    def test_every_example_and_shared_sample_that_converts_is_selected(self):
        mails = sorted((SOURCE / "examples" / "mail").glob("*.eml")) + sorted(SAMPLES.glob("*.eml"))
        self.assertGreaterEqual(len(mails), 15)
        conversions = 0
        for path in mails:
            with self.subTest(mail=path.name):
                self.check(path)
                conversions += converted(path)
        self.assertGreaterEqual(conversions, 10, "the corpus must hold conversions to check")

    def test_plain_mail_is_not_selected(self):
        self.assertFalse(self.check(SOURCE / "examples" / "mail" / "plain.eml"))

    def test_a_kvt_text_known_by_its_file_name_alone_is_selected_in_every_encoding(self):
        with tempfile.TemporaryDirectory() as folder:
            for name, type_name, disposition_name in NAME_ROWS:
                with self.subTest(row=name):
                    path = pathlib.Path(folder, f"{name}.eml")
                    path.write_text(kvt_mail(type_name, disposition_name))
                    self.assertTrue(converted(path), f"{name}: the row must be a conversion")
                    self.assertTrue(self.check(path), name)

    def test_names_that_only_look_alike_are_not_selected(self):
        for header in ('Content-Disposition: attachment; filename="report.ics.pdf"',
                       'Content-Type: multipart/mixed; boundary="part.kvt"',
                       "Content-Type: text/calendarium",
                       'Content-Disposition: attachment; filename="kvt"'):
            with self.subTest(header=header):
                self.assertFalse(selected(f"{header}\n\nbody\n"))


if __name__ == "__main__":
    if not os.path.exists(POSTMAP) or not KVTCONV:
        print("postmap or kvtconv missing: skipped")
        sys.exit(77)
    result = unittest.main(exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)
