#!/usr/bin/python3
"""pyftpdlib on 127.0.0.1 with one account whose home is writable, a thread
per session, passive data ports in a range that was free at start.
Usage: ftp_server.py PORT_FILE USER PASSWORD_FILE HOME FIRST_PASSIVE LAST_PASSIVE
The password is read from a file so that it never shows in the process list."""

import os
import sys

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from portfile import write_port  # noqa: E402

from pyftpdlib.authorizers import DummyAuthorizer  # noqa: E402
from pyftpdlib.handlers import FTPHandler  # noqa: E402
from pyftpdlib.servers import ThreadedFTPServer  # noqa: E402


def main():
    port_file, user, password_file, home, first, last = sys.argv[1:7]
    with open(password_file) as secret:
        password = secret.read().strip()
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, home, perm="elradfmwMT")
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.auth_failed_timeout = 0.1  # tests try wrong passwords on purpose
    # pyftpdlib falls back to a port the kernel picks when the whole range is taken.
    handler.passive_ports = range(int(first), int(last) + 1)
    server = ThreadedFTPServer(("127.0.0.1", 0), handler)
    server.max_cons = 512
    server.max_cons_per_ip = 0
    write_port(port_file, server.address[1])
    server.serve_forever()


main()
