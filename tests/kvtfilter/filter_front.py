"""The content-filter front beside a PostfixInstance, for tests and figures: the pipe service of
master.cf as docs/gateway.md ships it, the main.cf lines, and the resident kvtfilter daemon."""

import pathlib
import re
import shutil
import signal
import subprocess
import time


def pipe_service(deliver_binary, socket_path):
    """The kvtfilter service of master.cf, with the test's paths and user."""
    return (
        "kvtfilter unix - n n - 20 pipe\n"
        "  flags=q user=nobody null_sender=\n"
        f"  argv={deliver_binary} --socket={socket_path} --sender=${{sender}}"
        " --client-address=${client_address} --sasl-login=${sasl_username}"
        " --queue-id=${queue_id} -- ${recipient}\n")


def main_cf(table):
    """The main.cf lines of the front: the table after the site's own, every recipient at once."""
    return {"mime_header_checks": f"$header_checks, regexp:{table}",
            "kvtfilter_destination_recipient_limit": "1000"}


class FilterDaemon:
    """kvtfilter with the settings of a PostfixInstance's gateway, on a socket in folder."""

    def __init__(self, binary, postfix, folder, address_book, settings=None):
        self.binary = binary
        self.postfix = postfix
        self.folder = pathlib.Path(folder)
        self.socket = self.folder / "kvtfilter.sock"
        self.log = self.folder / "kvtfilter.log"
        self.address_book = address_book
        self.settings = dict(settings or {})
        self.process = None
        self.folder.mkdir(parents=True, exist_ok=True)
        shutil.chown(self.folder, "nobody", "nogroup")

    def start(self):
        settings = dict(self.postfix.gate_settings)
        settings.update({"listen": f"unix:{self.socket}", "address_book": str(self.address_book)})
        settings.update(self.settings)
        config = self.folder / "kvtfilter.conf"
        config.write_text("".join(f"{k} = {v}\n" for k, v in settings.items()))
        self.postfix.gate_dir.mkdir(parents=True, exist_ok=True)
        shutil.chown(self.postfix.gate_dir, "nobody", "nogroup")
        with open(self.log, "ab") as log:
            self.process = subprocess.Popen([self.binary, "--config", str(config)],
                                            stdout=log, stderr=log)
        deadline = time.time() + 30
        while not self.socket.exists() and time.time() < deadline:
            time.sleep(0.05)
        if not self.socket.exists():
            raise RuntimeError("kvtfilter made no socket: " + self.log_text())

    def stop(self):
        if self.process is not None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(timeout=60)
            self.process = None

    def log_text(self):
        return self.log.read_text(errors="replace") if self.log.exists() else ""

    def served(self):
        """The filter's own count: one line per message it served, led by the queue id."""
        return len(re.findall(r"^[0-9A-F]{6,}: ", self.log_text(), re.M))
