#!/usr/bin/python3
"""httpbin on 127.0.0.1, on a port the system picks, under gunicorn: two
worker processes of 32 threads each, so that many test processes can use it
at once, and chunked request bodies work (Werkzeug's own server refuses them).
The socket is bound here and handed to gunicorn, so no other process can take
the port in between.
Usage: httpbin_server.py PORT_FILE"""

import os
import socket
import sys

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from portfile import write_port  # noqa: E402


def main():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(256)
    listener.set_inheritable(True)
    write_port(sys.argv[1], listener.getsockname()[1])
    os.execv(sys.executable, [
        sys.executable, "-m", "gunicorn", "--bind", f"fd://{listener.fileno()}",
        "--worker-class", "gthread", "--workers", "2", "--threads", "32",
        "--graceful-timeout", "2", "--access-logfile", "-", "httpbin:app"])


main()
