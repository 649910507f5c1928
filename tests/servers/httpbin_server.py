#!/usr/bin/python3
"""httpbin on 127.0.0.1, on a port the system picks, one thread per request
so that many test processes can use it at once.
Usage: httpbin_server.py PORT_FILE"""

import os
import sys

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from portfile import write_port  # noqa: E402

from httpbin import app  # noqa: E402
from werkzeug.serving import make_server  # noqa: E402


def main():
    server = make_server("127.0.0.1", 0, app, threaded=True)
    write_port(sys.argv[1], server.server_port)
    server.serve_forever()


main()
