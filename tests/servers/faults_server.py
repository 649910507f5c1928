#!/usr/bin/python3
"""An HTTP server that misbehaves on purpose, one path per fault, for tests
of how a client copes.  Every path answers any method.  Threaded, on
127.0.0.1, on a port the system picks.
Usage: faults_server.py PORT_FILE

  /reset-mid-body        200 announcing 100000 bytes, sends 1000 bytes of 'x',
                         then resets the connection (RST, not a clean close)
  /headers-then-silence  200 announcing 100 bytes, then sends nothing until
                         the client goes away (at most 10 minutes)
  /close-before-response reads the request and closes without a byte
  /redirect-loop         302 to /redirect-loop?n=N+1, without end
  /length-too-large      200 announcing 1000000 bytes, sends the 10 bytes
                         "short body" and closes
  /no-length-close       200 without Content-Length or chunking; the body is
                         NO_LENGTH_BODY below (30 bytes, one NUL) ended by close
  /bad-status-line       "HTTP/1.1 2x0 Broken" as its status line, then closes
  /huge-header           200 with one header line of 1 MiB
  /slow                  200 announcing 3000 bytes of '.', one byte every
                         200 ms, until done or the client goes away
  /connection            200 "connection PORT": the client's port, which tells
                         one connection from another; the connection stays open
  /ntlm                  NTLM bound to the connection, as Windows servers do
                         it: 401 until a connection has authenticated, then
                         200 "user NAME connection PORT" for every later
                         request on it, with or without credentials.  The
                         password is not checked.
  anything else          404 with a list of the paths
"""

import base64
import os
import socket
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from portfile import write_port  # noqa: E402

NO_LENGTH_BODY = b"no length\x00ended by close\r\nend\n"
SILENCE_LIMIT_SECONDS = 600
SLOW_INTERVAL_SECONDS = 0.2
SLOW_LENGTH = 3000
NTLM_SIGNATURE = b"NTLMSSP\x00"
NTLM_OEM_AND_NTLM_KEY = 0x00000202  # names in 8-bit text, NTLM responses


class FaultHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except ValueError:
            if not self.wfile.closed:  # closed on purpose by a fault: done
                raise

    def __getattr__(self, name):
        # Every method (GET, POST, PUT, HEAD, ...) goes to the same dispatch.
        if name.startswith("do_"):
            return self.dispatch
        raise AttributeError(name)

    def dispatch(self):
        self.close_connection = True  # one request per connection: faults end it
        self.read_request_body()
        path = self.path.split("?", 1)[0]
        fault = FAULTS.get(path)
        if fault is None:
            self.send_bytes(b"HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n"
                            + b"Connection: close\r\n", "\n".join(FAULTS).encode() + b"\n")
            return
        fault(self)

    def read_request_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length > 0:
            self.rfile.read(length)

    def send_bytes(self, head, body=b""):
        if isinstance(body, str):
            body = body.encode()
        self.wfile.write(head + f"Content-Length: {len(body)}\r\n\r\n".encode() + body)
        self.wfile.flush()

    def write_raw(self, data):
        self.wfile.write(data)
        self.wfile.flush()

    def close_now(self):
        """Closes the connection at once; the socket's file objects hold it
        open until they are closed too."""
        self.rfile.close()
        self.wfile.close()
        self.connection.close()

    def wait_for_client_to_leave(self, limit):
        """Blocks until the client closes its side or LIMIT seconds pass."""
        self.connection.settimeout(limit)
        try:
            while self.connection.recv(4096):
                pass
        except OSError:
            pass

    def reset_mid_body(self):
        self.write_raw(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + b"x" * 1000)
        # Linger on with a zero timeout: close() sends RST instead of FIN.
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.close_now()

    def headers_then_silence(self):
        self.write_raw(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n")
        self.wait_for_client_to_leave(SILENCE_LIMIT_SECONDS)

    def close_before_response(self):
        self.close_now()

    def redirect_loop(self):
        query = self.path.partition("?n=")[2]
        count = int(query) + 1 if query.isdigit() else 1
        self.send_bytes(b"HTTP/1.1 302 Found\r\nConnection: close\r\n"
                        + f"Location: /redirect-loop?n={count}\r\n".encode(), "again\n")

    def length_too_large(self):
        self.write_raw(b"HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\nConnection: close\r\n\r\n"
                       + b"short body")

    def no_length_close(self):
        self.write_raw(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                       + b"Connection: close\r\n\r\n" + NO_LENGTH_BODY)

    def bad_status_line(self):
        self.write_raw(b"HTTP/1.1 2x0 Broken\r\nContent-Length: 0\r\n\r\n")

    def huge_header(self):
        self.write_raw(b"HTTP/1.1 200 OK\r\nConnection: close\r\nX-Huge: " + b"h" * (1 << 20)
                       + b"\r\nContent-Length: 2\r\n\r\nok")

    def slow(self):
        self.write_raw(f"HTTP/1.1 200 OK\r\nContent-Length: {SLOW_LENGTH}\r\n\r\n".encode())
        for _ in range(SLOW_LENGTH):
            time.sleep(SLOW_INTERVAL_SECONDS)
            self.write_raw(b".")

    def connection_port(self):
        self.close_connection = False
        self.send_bytes(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n",
                        f"connection {self.client_address[1]}\n")

    def ntlm(self):
        self.close_connection = False
        message = ntlm_message(self.headers.get("Authorization", ""))
        if message[8:12] == struct.pack("<I", 1):
            challenge = (NTLM_SIGNATURE + struct.pack("<IHHII", 2, 0, 0, 32, NTLM_OEM_AND_NTLM_KEY)
                         + os.urandom(8))
            self.send_bytes(b"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM "
                            + base64.b64encode(challenge) + b"\r\n", "challenge\n")
            return
        if message[8:12] == struct.pack("<I", 3) and len(message) >= 44:
            length, _, offset = struct.unpack_from("<HHI", message, 36)
            self.ntlm_user = message[offset:offset + length].decode("latin-1")
        user = getattr(self, "ntlm_user", None)
        if user is None:
            self.send_bytes(b"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM\r\n",
                            "authenticate\n")
            return
        self.send_bytes(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n",
                        f"user {user} connection {self.client_address[1]}\n")

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        sys.stderr.write("%s %s\n" % (threading.current_thread().name, format % args))


FAULTS = {
    "/reset-mid-body": FaultHandler.reset_mid_body,
    "/headers-then-silence": FaultHandler.headers_then_silence,
    "/close-before-response": FaultHandler.close_before_response,
    "/redirect-loop": FaultHandler.redirect_loop,
    "/length-too-large": FaultHandler.length_too_large,
    "/no-length-close": FaultHandler.no_length_close,
    "/bad-status-line": FaultHandler.bad_status_line,
    "/huge-header": FaultHandler.huge_header,
    "/slow": FaultHandler.slow,
    "/connection": FaultHandler.connection_port,
    "/ntlm": FaultHandler.ntlm,
}


def ntlm_message(authorization):
    """The NTLM message of an Authorization header; empty when there is none."""
    scheme, _, token = authorization.partition(" ")
    if scheme != "NTLM":
        return b""
    try:
        message = base64.b64decode(token.strip(), validate=True)
    except ValueError:
        return b""
    return message if message.startswith(NTLM_SIGNATURE) else b""


class QuietServer(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128

    def handle_error(self, request, client_address):
        # A client that leaves early is what these faults provoke; no traceback.
        sys.stderr.write(f"{client_address}: {sys.exc_info()[1]!r}\n")


def main():
    server = QuietServer(("127.0.0.1", 0), FaultHandler)
    write_port(sys.argv[1], server.server_address[1])
    server.serve_forever()


main()
