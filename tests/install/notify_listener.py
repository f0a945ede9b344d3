#!/usr/bin/env python3
"""A NOTIFY_SOCKET of the install test's own: writes each datagram's lines to a file, as they
come, until it is killed.
    notify_listener.py SOCKET LOG"""
import os
import socket
import sys

path, log = sys.argv[1], sys.argv[2]
if os.path.exists(path):
    os.unlink(path)
listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
listener.bind(path)
os.chmod(path, 0o777)  # the daemon sends as its own user
with open(log, "w", encoding="utf-8") as out:
    while True:
        message = listener.recv(4096).decode("utf-8", "replace")
        out.write(message.rstrip("\n") + "\n")
        out.flush()
