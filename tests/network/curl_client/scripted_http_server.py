#!/usr/bin/env python3
"""A small HTTP/1.1 server whose answers are scripted by path, for faults and
exact bytes that a real server cannot be made to show.

Prints the port it listens on (127.0.0.1, chosen by the system) as its first
line, then serves until killed. With --cert and --key it speaks TLS.

Paths:
  /headers          200 with odd but legal header spacing and a 42-byte body
  /echo             200, the body is the raw request as received (head + body)
  /xml              200 with a small XML document
  /latexml          200 with an XML document whose declaration starts at byte 16
  /missing          404 with an XML error body
  /redirect?to=URL  302 to URL (relative or absolute)
  /loop             302 to itself, for ever
  anything else     200 "ok"
"""
import argparse
import os
import socketserver
import ssl
import sys
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import scripted_http  # noqa: E402


def read_request(stream):
    head, fields = scripted_http.read_head(stream)
    if head is None:
        return None, None
    body = b""
    if "content-length" in fields:
        body = stream.read(int(fields["content-length"]))
    elif fields.get("transfer-encoding", "").lower() == "chunked":
        while True:
            size = int(stream.readline().strip().split(b";")[0], 16)
            if size == 0:
                stream.readline()
                break
            body += stream.read(size)
            stream.readline()
        # Make the mixture visible to the test.
        body = b"[chunked]" + body
    return head, body


def response(status, reason, body=b"", extra=b"", content_length=True):
    out = b"HTTP/1.1 %d %s\r\n" % (status, reason)
    out += extra
    if content_length:
        out += b"Content-Length: %d\r\n" % len(body)
    out += b"Connection: close\r\n\r\n" + body
    return out


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        try:
            self.answer()
        except (ssl.SSLError, OSError, ValueError):
            pass  # the client refused the handshake or hung up

    def answer(self):
        head, body = read_request(self.rfile)
        if head is None:
            return
        request_line = head.split(b"\r\n", 1)[0].decode("latin-1")
        method, target, _ = request_line.split(" ", 2)
        url = urllib.parse.urlsplit(target)
        path = url.path
        query = urllib.parse.parse_qs(url.query)
        if path == "/headers":
            body = b"x" * 42
            out = (b"HTTP/1.1 200 OK\r\nContent-Length:  42 \r\nX-Spaced :v\r\n"
                   b"X-Empty:\r\nConnection: close\r\n\r\n")
            out += body if method != "HEAD" else b""
        elif path.startswith("/echo"):
            out = response(200, b"OK", head + body)
        elif path == "/xml":
            document = b'<?xml version="1.0" encoding="UTF-8"?>\n<ListBucketResult/>'
            out = response(200, b"OK", document, b"Content-Type: application/xml\r\n")
        elif path == "/latexml":
            document = b' ' * 16 + b'<?xml version="1.0"?><Late/>'
            out = response(200, b"OK", document)
        elif path == "/missing":
            document = b"<?xml version=\"1.0\"?><Error><Code>NoSuchKey</Code></Error>"
            if method == "HEAD":
                out = (b"HTTP/1.1 404 Not Found\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                       % len(document))
            else:
                out = response(404, b"Not Found", document)
        elif path == "/redirect":
            location = query["to"][0].encode()
            out = response(302, b"Found", b"moved", b"Location: " + location + b"\r\n")
        elif path == "/loop":
            out = response(302, b"Found", b"", b"Location: /loop\r\n")
        else:
            out = response(200, b"OK", b"" if method == "HEAD" else b"ok")
        self.wfile.write(out)
        self.wfile.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    arguments = parser.parse_args()
    wrap = None
    if arguments.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(arguments.cert, arguments.key)
        wrap = lambda listener: context.wrap_socket(listener, server_side=True,
                                                    do_handshake_on_connect=False)
    scripted_http.serve(Handler, wrap)


if __name__ == "__main__":
    main()
