"""A real Postfix and a kvtgate in front of it, in a temporary folder, for tests and figures.

Postfix gets its own configuration, queue and data directories under the folder, listens on
127.0.0.1 only (a port for mail, a second for the gateway's reinjection, without milters) and
delivers every address of the test domains with virtual(8) into Maildirs under the folder, as
one unprivileged uid. kvtgate listens on a third port, or (milter_transport="unix") on a Unix
socket in a folder of Postfix's queue directory that main.cf names by a path relative to it, as
the shipped settings have it. Must run as root (Postfix's master does).
"""

import email
import email.policy
import os
import pathlib
import pwd
import shutil
import signal
import socket
import subprocess
import time

POSTFIX_SBIN = "/usr/sbin"
POSTFIX_DAEMONS = "/usr/lib/postfix/sbin"
MAIL_UID = 65534  # nobody: the owner of the Maildirs
TEST_DOMAINS = ("acme.example", "example.org", "example.net", "partner.example")
# virtual(8) takes no substitution from a regexp table: every mailbox is listed.
MAILBOXES = tuple(f"{local}@acme.example" for local in (
    "anna.berg", "jonas.falk", "mira.okafor", "lena.hofmann", "karl.lind", "tomas.reyes",
    "bo.ek", "kal-agent", "kal-research", "room.fjord")) + tuple(
    f"{local}@{domain}" for domain in TEST_DOMAINS[1:] for local in (
        "bob", "carol", "dave", "erin", "frank"))


def postfix_installed():
    return (os.path.exists(os.path.join(POSTFIX_SBIN, "postfix"))
            and os.path.exists(os.path.join(POSTFIX_DAEMONS, "master")))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


MASTER_CF = """\
{smtp_port}      inet  n - {chroot} - -  smtpd
{reinject_port}  inet  n - n - -  smtpd
  -o smtpd_milters=
  -o syslog_name=postfix/reinject
  -o content_filter=
  -o receive_override_options=no_header_body_checks,no_unknown_recipient_checks,no_address_mappings
pickup    unix  n - {chroot} 60 1 pickup
cleanup   unix  n - {chroot} -  0 cleanup
  -o milter_macro_daemon_name=local-submission
qmgr      unix  n - n 300 1 qmgr
tlsmgr    unix  - - n 1000? 1 tlsmgr
rewrite   unix  - - n -  - trivial-rewrite
bounce    unix  - - n -  0 bounce
defer     unix  - - n -  0 bounce
trace     unix  - - n -  0 bounce
verify    unix  - - n -  1 verify
flush     unix  n - n 1000? 0 flush
proxymap  unix  - - n -  - proxymap
smtp      unix  - - n -  - smtp
relay     unix  - - n -  - smtp
showq     unix  n - n -  - showq
error     unix  - - n -  - error
retry     unix  - - n -  - error
discard   unix  - - n -  - discard
virtual   unix  - n n -  - virtual
anvil     unix  - - n -  1 anvil
scache    unix  - - n -  1 scache
postlog   unix-dgram n - n - 1 postlogd
"""


class PostfixInstance:
    """Postfix under root/postfix, kvtgate (when gate_binary is given) as its milter."""

    def __init__(self, root, gate_binary=None, address_book=None, time_zone="Europe/Berlin",
                 gate_settings=None, milter=True, main_cf_overrides=None, mailboxes=MAILBOXES,
                 milter_transport="inet", chroot=False, milters_before=(), master_cf_extra=""):
        self.root = pathlib.Path(root)
        self.etc = self.root / "etc"
        self.mail = self.root / "mail"
        self.gate_dir = self.root / "gate"
        self.smtp_port = free_port()
        self.reinject_port = free_port()
        self.milter_port = free_port()
        self.gate_binary = gate_binary
        self.gate_process = None
        self.gate_log = self.root / "kvtgate.log"
        self.milter_socket = (self.root / "queue" / "kvtgate" / "kvtgate.sock"
                              if milter_transport == "unix" else None)
        self.gate_settings = {
            "listen": (f"unix:{self.milter_socket}" if self.milter_socket
                       else f"inet:{self.milter_port}@127.0.0.1"),
            "time_zone": time_zone,
            "store": str(self.gate_dir / "gateway.sqlite"),
            "reinject": f"127.0.0.1:{self.reinject_port}",
            "reinject_timeout": "30",
            "log_level": "1",
            "user": "nobody",
            "trusted_hosts": "127.0.0.1, local",
            "local_daemon_name": "local-submission",
            "gateway_name": "gate.acme.example",
            "stop_timeout": "10",
        }
        if address_book:
            self.gate_settings["address_book"] = str(address_book)
        self.gate_settings.update(gate_settings or {})
        self.milter = milter and gate_binary is not None
        self.main_cf_overrides = main_cf_overrides or {}
        self.mailboxes = mailboxes
        # smtpd, cleanup and pickup chrooted in the queue directory, as Debian's master.cf has
        # them: what reaches the milter must be reachable from there.
        self.chroot = chroot
        # Milters that see every message before kvtgate: the verifiers.
        self.milters_before = list(milters_before)
        # Services of a front of the test's own (the content filter's pipe).
        self.master_cf_extra = master_cf_extra

    # --- Postfix ---------------------------------------------------------------------------

    def main_cf(self):
        if not self.milter:
            milters = ""
        elif self.milter_socket:
            milters = "unix:kvtgate/kvtgate.sock"  # where Postfix runs: its queue directory
        else:
            milters = f"inet:127.0.0.1:{self.milter_port}"
        milters = ", ".join(self.milters_before + ([milters] if milters else []))
        settings = {
            "compatibility_level": "3.6",
            "queue_directory": f"{self.root}/queue",
            "data_directory": f"{self.root}/data",
            "command_directory": POSTFIX_SBIN,
            "daemon_directory": POSTFIX_DAEMONS,
            "meta_directory": "/etc/postfix",
            "shlib_directory": "/usr/lib/postfix",
            "mail_owner": "postfix",
            "setgid_group": "postdrop",
            "maillog_file": f"{self.root}/postfix.log",
            "maillog_file_prefixes": self.root,
            "inet_interfaces": "127.0.0.1",
            "inet_protocols": "ipv4",
            "myhostname": "mx.acme.example",
            "mydomain": "acme.example",
            "myorigin": "acme.example",
            "mydestination": "",
            "mynetworks": "127.0.0.0/8",
            "relay_domains": "",
            "local_recipient_maps": "",
            "alias_maps": "",
            "alias_database": "",
            "biff": "no",
            "smtputf8_enable": "no",
            "virtual_mailbox_domains": ", ".join(TEST_DOMAINS),
            "virtual_mailbox_base": self.mail,
            "virtual_mailbox_maps": f"texthash:{self.etc}/mailboxes",
            "virtual_uid_maps": f"static:{MAIL_UID}",
            "virtual_gid_maps": f"static:{MAIL_UID}",
            "virtual_minimum_uid": "100",
            "smtpd_milters": milters,
            "non_smtpd_milters": milters,
            "milter_default_action": "tempfail",
            "milter_protocol": "6",
            "milter_connect_timeout": "5s",
            "milter_command_timeout": "10s",
            "milter_content_timeout": "60s",
            "queue_run_delay": "2s",
            "minimal_backoff_time": "2s",
            "maximal_backoff_time": "4s",
            "smtpd_client_connection_count_limit": "0",
            "smtpd_client_message_rate_limit": "0",
            "default_process_limit": "100",
        }
        # Overrides replace a setting instead of repeating it: every Postfix process would warn
        # of a repeated one at start, and postlogd, logging its own warnings to itself, can
        # block on them.
        settings.update(self.main_cf_overrides)
        return "".join(f"{name} = {value}\n" for name, value in settings.items())

    def postfix(self, *args, check=True):
        return subprocess.run([os.path.join(POSTFIX_SBIN, "postfix"), "-c", str(self.etc), *args],
                              check=check, capture_output=True, text=True)

    def start(self):
        for folder in (self.etc, self.root / "queue", self.root / "data"):
            folder.mkdir(parents=True, exist_ok=True)
        shutil.chown(self.root / "data", "postfix", "postfix")
        self.mail.mkdir(parents=True, exist_ok=True)
        os.chown(self.mail, MAIL_UID, MAIL_UID)
        (self.etc / "main.cf").write_text(self.main_cf())
        (self.etc / "master.cf").write_text(
            MASTER_CF.format(smtp_port=self.smtp_port, reinject_port=self.reinject_port,
                             chroot="y" if self.chroot else "n") + self.master_cf_extra)
        # Each mailbox is a Maildir: domain/local/.
        (self.etc / "mailboxes").write_text("".join(
            f"{address} {address.split('@')[1]}/{address.split('@')[0]}/\n"
            for address in self.mailboxes))
        # The queue lives under a temporary folder: its parents must not be writable by others
        # for Postfix to trust it.
        os.chmod(self.root, 0o755)
        try:
            if self.gate_binary:
                self.start_gate()
            result = self.postfix("start", check=False)
            if result.returncode != 0:
                raise RuntimeError("postfix start failed: " + result.stdout + result.stderr +
                                   self.postfix_log())
            self.wait_for_port(self.smtp_port)
            self.wait_for_port(self.reinject_port)
        except BaseException:
            self.stop()  # nothing left running behind a failed start
            raise

    def stop(self):
        self.postfix("stop", check=False)
        self.stop_gate()

    def postfix_log(self):
        path = self.root / "postfix.log"
        return path.read_text(errors="replace") if path.exists() else ""

    def queue_size(self):
        """Messages in any queue (maildrop included)."""
        count = 0
        for name in ("maildrop", "incoming", "active", "deferred", "hold"):
            folder = self.root / "queue" / name
            if folder.exists():
                count += sum(len(files) for _, _, files in os.walk(folder))
        return count

    def flush(self):
        subprocess.run([os.path.join(POSTFIX_SBIN, "postqueue"), "-c", str(self.etc), "-f"],
                       check=False, capture_output=True)
        subprocess.run([os.path.join(POSTFIX_SBIN, "postkick"), "-c", str(self.etc), "public",
                        "pickup", "W"], check=False, capture_output=True)

    def sendmail(self, message_bytes, recipients, sender):
        """Local submission: sendmail(1), postdrop, pickup, cleanup (with non_smtpd_milters)."""
        return subprocess.run([os.path.join(POSTFIX_SBIN, "sendmail"), "-C", str(self.etc),
                               "-f", sender, "-i", "--", *recipients],
                              input=message_bytes, capture_output=True)

    @staticmethod
    def wait_for_port(port, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=1):
                    return
            except OSError:
                time.sleep(0.1)
        raise RuntimeError(f"nothing listens on 127.0.0.1:{port}")

    # --- kvtgate ---------------------------------------------------------------------------

    def start_gate(self):
        self.gate_dir.mkdir(parents=True, exist_ok=True)
        shutil.chown(self.gate_dir, "nobody", "nogroup")
        if self.milter_socket:
            self.milter_socket.parent.mkdir(parents=True, exist_ok=True)
            shutil.chown(self.milter_socket.parent, "nobody", "nogroup")
        config = self.root / "kvtgate.conf"
        config.write_text("".join(f"{k} = {v}\n" for k, v in self.gate_settings.items()))
        log = open(self.gate_log, "ab")
        # A sanitizer build: the leak check cannot stop the threads of a process that gave up
        # root (it is no longer dumpable), and would turn every clean stop into a failure.
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        self.gate_process = subprocess.Popen([str(self.gate_binary), "--config", str(config)],
                                             stdout=log, stderr=log, env=env)
        log.close()
        if self.milter_socket:
            self.wait_for_socket()
        else:
            self.wait_for_port(self.milter_port)

    def wait_for_socket(self, timeout=30):
        """kvtgate hands its socket to the user it runs as (nobody here, mode 0660); Postfix's
        user, in no group of nobody's, is let in once that is done."""
        gate_uid = pwd.getpwnam(self.gate_settings["user"]).pw_uid
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.milter_socket.exists():
                status = self.milter_socket.stat()
                if status.st_mode & 0o006 == 0o006:
                    return  # open to all already (a milter that stays root, in the figures)
                if status.st_uid == gate_uid:
                    os.chmod(self.milter_socket, 0o666)
                    return
            time.sleep(0.1)
        raise RuntimeError(f"kvtgate made no socket {self.milter_socket}")

    def stop_gate(self, sig=signal.SIGTERM):
        if self.gate_process is None:
            return None
        self.gate_process.send_signal(sig)
        try:
            status = self.gate_process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.gate_process.kill()
            status = self.gate_process.wait()
        self.gate_process = None
        return status

    def gate_log_text(self):
        return self.gate_log.read_text(errors="replace") if self.gate_log.exists() else ""

    # --- what landed -----------------------------------------------------------------------

    def maildir(self, address):
        local, domain = address.split("@")
        return self.mail / domain / local

    def delivered(self, address):
        """The messages in address's Maildir, parsed."""
        folder = self.maildir(address) / "new"
        if not folder.exists():
            return []
        return [email.message_from_bytes(path.read_bytes(), policy=email.policy.default)
                for path in sorted(folder.iterdir())]

    def count_delivered(self):
        total = 0
        for domain in TEST_DOMAINS:
            base = self.mail / domain
            if base.exists():
                total += sum(len(list((box / "new").iterdir())) for box in base.iterdir()
                             if (box / "new").exists())
        return total

    def wait_until(self, condition, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if condition():
                return True
            time.sleep(0.2)
        return condition()
