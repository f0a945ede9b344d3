"""Real DKIM and DMARC verifiers for the gateway's tests: a local authoritative DNS server, a
verifying OpenDKIM and an OpenDMARC, all from Debian, on loopback only, under a folder of the
test's.

The DNS server (nsd) serves each test domain's DKIM key (SELECTOR._domainkey.DOMAIN) and DMARC
record (_dmarc.DOMAIN, p=reject), with keys made anew for every run. It listens on port 53 of a
loopback address of its own (127.x.y.z, chosen free), because OpenDMARC's resolver reads its
servers from /etc/resolv.conf, which names no port. OpenDKIM is pointed at it by Nameservers;
OpenDMARC runs in a private mount namespace whose /etc/resolv.conf names it. Neither verifier
treats any client as its own (InternalHosts, IgnoreHosts): mail from 127.0.0.1 is verified as
mail from the Internet. Both write their results as `authserv_id`. Must run as root (port 53,
the mount namespace).
"""

import os
import pathlib
import random
import shutil
import socket
import struct
import subprocess
import time

PROGRAMS = {"nsd": "/usr/sbin/nsd", "opendkim": "/usr/sbin/opendkim",
            "opendmarc": "/usr/sbin/opendmarc", "opendkim-genkey": "/usr/sbin/opendkim-genkey",
            "unshare": "/usr/bin/unshare"}
DEBIAN_PACKAGES = "nsd opendkim opendkim-tools opendmarc python3-dkim"
SELECTOR = "kvt"
# A host no test mail comes from: the verifiers' lists of hosts whose mail is not checked.
NOBODY_HOST = "192.0.2.1"


def missing():
    """What the verifiers need and this machine lacks, as words for a skip message."""
    lacking = [name for name, path in PROGRAMS.items() if not os.path.exists(path)]
    try:
        import dkim  # noqa: F401
    except ImportError:
        lacking.append("the dkim module (python3-dkim)")
    return lacking


def _free_loopback_for_dns():
    """A loopback address whose port 53 is free for both UDP and TCP."""
    for _ in range(50):
        address = f"127.{random.randint(1, 254)}.{random.randint(1, 254)}.{random.randint(2, 254)}"
        try:
            for kind in (socket.SOCK_DGRAM, socket.SOCK_STREAM):
                with socket.socket(socket.AF_INET, kind) as probe:
                    probe.bind((address, 53))
            return address
        except OSError:
            continue
    raise RuntimeError("no loopback address with a free port 53")


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _txt_strings(text):
    """A TXT record's text as the quoted strings of at most 255 bytes a zone file wants."""
    return " ".join(f'"{text[i:i + 200]}"' for i in range(0, len(text), 200))


def dns_txt(server, name, timeout=1.0):
    """The TXT strings the server answers for name (one query over UDP), joined per record."""
    query_id = random.randint(0, 0xFFFF)
    question = b"".join(bytes([len(label)]) + label.encode() for label in name.split(".")) + b"\0"
    packet = struct.pack(">HHHHHH", query_id, 0, 1, 0, 0, 0) + question + struct.pack(">HH", 16, 1)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(timeout)
        s.sendto(packet, (server, 53))
        answer, _ = s.recvfrom(4096)
    answers = struct.unpack(">H", answer[6:8])[0]
    at = 12 + len(question) + 4
    records = []
    for _ in range(answers):
        while answer[at] != 0 and answer[at] & 0xC0 != 0xC0:
            at += answer[at] + 1
        at += 2 if answer[at] & 0xC0 == 0xC0 else 1
        kind, _, _, length = struct.unpack(">HHIH", answer[at:at + 10])
        at += 10
        data, at = answer[at:at + length], at + length
        if kind == 16:
            text, i = b"", 0
            while i < len(data):
                text, i = text + data[i + 1:i + 1 + data[i]], i + 1 + data[i]
            records.append(text.decode())
    return records


class Verifiers:
    """nsd, OpenDKIM and OpenDMARC under root; `milters` is what smtpd_milters lists first."""

    def __init__(self, root, authserv_id, domains):
        self.root = pathlib.Path(root)
        self.authserv_id = authserv_id
        self.domains = tuple(domains)
        self.dns_address = None
        self.dkim_port = _free_port()
        self.dmarc_port = _free_port()
        self.processes = {}
        self.keys = {}  # domain: private key (PEM bytes)

    @property
    def milters(self):
        return [f"inet:127.0.0.1:{self.dkim_port}", f"inet:127.0.0.1:{self.dmarc_port}"]

    def start(self):
        self.root.mkdir(parents=True, exist_ok=True)
        try:
            self._make_keys()
            self._start_dns()
            self._start_opendkim()
            self._start_opendmarc()
        except BaseException:
            self.stop()
            raise

    def stop(self):
        for name, process in reversed(list(self.processes.items())):
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self.processes = {}

    def log(self, name):
        path = self.root / f"{name}.log"
        return path.read_text(errors="replace") if path.exists() else ""

    def signature(self, message_bytes, domain):
        """A DKIM-Signature header of domain's key for the message."""
        import dkim
        headers = [b"From", b"To", b"Subject", b"Date", b"Message-ID", b"MIME-Version",
                   b"Content-Type"]
        return dkim.sign(message_bytes, SELECTOR.encode(), domain.encode(), self.keys[domain],
                         include_headers=headers, canonicalize=(b"relaxed", b"relaxed"))

    def sign(self, message_bytes, domain):
        """The message with a DKIM signature of domain's key put in front."""
        return self.signature(message_bytes, domain) + message_bytes

    # --- the parts ---------------------------------------------------------------------------

    def _make_keys(self):
        keys = self.root / "keys"
        for domain in self.domains:
            folder = keys / domain
            folder.mkdir(parents=True, exist_ok=True)
            subprocess.run([PROGRAMS["opendkim-genkey"], "-b", "1024", "-d", domain,
                            "-s", SELECTOR, "-D", str(folder)], check=True, capture_output=True)
            self.keys[domain] = (folder / f"{SELECTOR}.private").read_bytes()

    def _public_key(self, domain):
        """The p= value of the record opendkim-genkey wrote beside the key."""
        text = (self.root / "keys" / domain / f"{SELECTOR}.txt").read_text()
        record = "".join(part for part in text.split('"')[1::2])
        return record.split("p=", 1)[1].strip().rstrip(";")

    def _start_dns(self):
        self.dns_address = _free_loopback_for_dns()
        dns = self.root / "dns"
        dns.mkdir(exist_ok=True)
        zones = []
        for domain in self.domains:
            zone = dns / f"{domain}.zone"
            zone.write_text(
                f"$ORIGIN {domain}.\n$TTL 60\n"
                f"@ IN SOA ns.{domain}. hostmaster.{domain}. 1 3600 600 86400 60\n"
                f"@ IN NS ns.{domain}.\n"
                f"ns IN A {self.dns_address}\n"
                f"{SELECTOR}._domainkey IN TXT "
                f"{_txt_strings('v=DKIM1; k=rsa; p=' + self._public_key(domain))}\n"
                f"_dmarc IN TXT \"v=DMARC1; p=reject; adkim=r; aspf=r\"\n")
            zones.append(f"zone:\n  name: {domain}\n  zonefile: {zone}\n")
        config = dns / "nsd.conf"
        config.write_text(
            "server:\n"
            f"  ip-address: {self.dns_address}\n  port: 53\n  do-ip6: no\n"
            "  username: \"\"\n  chroot: \"\"\n  database: \"\"\n  server-count: 1\n"
            f"  zonesdir: \"{dns}\"\n  zonelistfile: \"{dns}/zone.list\"\n"
            f"  xfrdfile: \"{dns}/xfrd.state\"\n  pidfile: \"{dns}/nsd.pid\"\n"
            f"  logfile: \"{self.root}/nsd.log\"\n  verbosity: 1\n"
            "remote-control:\n  control-enable: no\n" + "".join(zones))
        self._spawn("nsd", [PROGRAMS["nsd"], "-d", "-c", str(config)])
        probe = f"_dmarc.{self.domains[0]}"
        self._wait(lambda: dns_txt(self.dns_address, probe), f"nsd answering {probe}")

    def _start_opendkim(self):
        folder = self.root / "opendkim"
        folder.mkdir(exist_ok=True)
        (folder / "nobody-hosts").write_text(NOBODY_HOST + "\n")
        config = folder / "opendkim.conf"
        config.write_text(
            "Mode v\n"
            f"Socket inet:{self.dkim_port}@127.0.0.1\n"
            f"AuthservID {self.authserv_id}\n"
            f"Nameservers {self.dns_address}\n"
            f"InternalHosts {folder}/nobody-hosts\n"
            "AlwaysAddARHeader yes\n"
            "Syslog no\n"
            "LogResults no\n"
            f"PidFile {folder}/opendkim.pid\n")
        self._spawn("opendkim", self._resolved_here([PROGRAMS["opendkim"], "-f", "-x",
                                                     str(config)]))
        self._wait(lambda: self._listening(self.dkim_port), "opendkim listening")

    def _start_opendmarc(self):
        folder = self.root / "opendmarc"
        folder.mkdir(exist_ok=True)
        (folder / "nobody-hosts").write_text(NOBODY_HOST + "\n")
        config = folder / "opendmarc.conf"
        config.write_text(
            f"Socket inet:{self.dmarc_port}@127.0.0.1\n"
            f"AuthservID {self.authserv_id}\n"
            f"TrustedAuthservIDs {self.authserv_id}\n"
            f"IgnoreHosts {folder}/nobody-hosts\n"
            "RejectFailures false\n"
            "SPFSelfValidate false\n"
            "FailureReports false\n"
            "Syslog false\n"
            f"PidFile {folder}/opendmarc.pid\n")
        self._spawn("opendmarc", self._resolved_here([PROGRAMS["opendmarc"], "-f", "-c",
                                                      str(config)]))
        self._wait(lambda: self._listening(self.dmarc_port), "opendmarc listening")

    def _resolved_here(self, command):
        """The command in a mount namespace of its own whose /etc/resolv.conf names only the
        local DNS server: no query of a verifier leaves the loopback, whatever its resolver
        reads."""
        resolv = self.root / "resolv.conf"
        resolv.write_text(f"nameserver {self.dns_address}\noptions attempts:1 timeout:2\n")
        return [PROGRAMS["unshare"], "--mount", "--propagation", "private", "sh", "-c",
                'mount --bind "$0" /etc/resolv.conf && exec "$@"', str(resolv), *command]

    def _spawn(self, name, command):
        log = open(self.root / f"{name}.log", "ab")
        self.processes[name] = subprocess.Popen(command, stdout=log, stderr=log,
                                                stdin=subprocess.DEVNULL)
        log.close()

    @staticmethod
    def _listening(port):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            return False

    def _wait(self, condition, what, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            for name, process in self.processes.items():
                if process.poll() is not None:
                    raise RuntimeError(f"{name} stopped ({process.returncode}): {self.log(name)}")
            try:
                if condition():
                    return
            except OSError:
                pass
            time.sleep(0.1)
        raise RuntimeError(f"timed out waiting for {what}")
