"""Plumbing shared by the scripted HTTP servers of the tests: reading a
request head and serving on a free port of 127.0.0.1."""
import os
import socketserver
import sys
import threading


def read_head(stream):
    """The raw request head up to its blank line and its fields by lower-case
    name; (None, None) when the client hung up first."""
    head = b""
    while b"\r\n\r\n" not in head:
        line = stream.readline()
        if not line:
            return None, None
        head += line
    fields = {}
    for line in head.decode("latin-1").split("\r\n")[1:]:
        if ":" in line:
            name, value = line.split(":", 1)
            fields[name.strip().lower()] = value.strip()
    return head, fields


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def exit_when_input_closes():
    """Ends the process once standard input reaches its end: the test that
    started the server holds the other end, and the kernel closes it however
    the test ends."""
    sys.stdin.buffer.read()
    os._exit(0)


def serve(handler, wrap_socket=None):
    """Listens on a port the system chooses, prints it as the first line of
    output, then serves until killed or until standard input closes.
    `wrap_socket` may replace the listening socket (for TLS)."""
    threading.Thread(target=exit_when_input_closes, daemon=True).start()
    server = Server(("127.0.0.1", 0), handler)
    if wrap_socket:
        server.socket = wrap_socket(server.socket)
    print(server.server_address[1], flush=True)
    server.serve_forever()
