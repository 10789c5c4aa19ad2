#!/usr/bin/env python3
"""An HTTP/1.1 server that answers each path with a scripted series of
responses, for the retry and error cases a real object store cannot be made
to show on demand.

Prints the port it listens on (127.0.0.1, chosen by the system) as its first
line, then serves until killed.

The first path segment names a script; each request on a path takes the next
step of its script (the last step repeats):

  /<step>,<step>,.../anything

A step is a status, optionally followed by "b<n>" for a body of n bytes
("e" repeated) or "x" for a small XML error document; "cut" closes the
connection without an answer; "back" answers listing pages whose next
marker goes back once a marker was asked with; "hold" sends 10 of 100 body bytes and cuts the
connection once /release:<script> was asked for; "list" answers a listing
page whose next marker is always "same"; the names of DOCUMENTS answer 200
with that document.

/count:<script> answers the number of requests the script received. A 2xx step without a body answers with one line
per request received on the path so far:

  <method> <target> cl=<Content-Length> accept=<Accept or -> body=<body>
"""
import os
import socketserver
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "support"))
import scripted_http  # noqa: E402

lock = threading.Lock()
received = {}  # script -> list of request summaries
released = {}  # script -> Event set by /release:<script>


# Fixed 200 answers.
DOCUMENTS = {
    # A listing item without its key.
    "nokey": b'<?xml version="1.0"?><ListBucketResult><Contents><Size>1</Size></Contents>'
             b"</ListBucketResult>",
    # Keys and folders under "dir/" and names no directory entry can have.
    "hostile": b'<?xml version="1.0"?><ListBucketResult>'
               + b"".join(b"<Contents><Key>%s</Key></Contents>" % key for key in [
                   b"dir/", b"dir/ok", b"other/secret", b"dir/.", b"dir/..", b"dir/../../etc/passwd",
                   b"dir/a/b/c", b"di", b"dir/&#x2F;"])
               + b"".join(b"<CommonPrefixes><Prefix>%s</Prefix></CommonPrefixes>" % name for name in [
                   b"dir/sub/", b"other/x/", b"dir/./", b"dir/../", b"dir//", b"dir/a/b/", b"dir/nos"])
               + b"</ListBucketResult>",
    # A server-side copy's answer, with the entity tag in the body only.
    "copied": b'<?xml version="1.0"?><CopyObjectResult><LastModified>2009-10-12T17:50:30.000Z'
              b'</LastModified><ETag>"9b2cf535f27731c974343645a3985328"</ETag></CopyObjectResult>',
}


def read_request(stream):
    head, fields = scripted_http.read_head(stream)
    if head is None:
        return None, None, None
    body = b""
    if "content-length" in fields:
        body = stream.read(int(fields["content-length"]))
    return head.decode("latin-1").split("\r\n", 1)[0], fields, body


def answer(status, body=b"", extra=b"", head=False):
    """A HEAD gets the Content-Length of the body its GET would get, and no
    body."""
    out = b"HTTP/1.1 %d Scripted\r\n" % status
    out += extra
    out += b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body)
    return out + (b"" if head else body)


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        try:
            self.serve()
        except OSError:
            pass

    def serve(self):
        request_line, fields, body = read_request(self.rfile)
        if request_line is None:
            return
        method, target, _ = request_line.split(" ", 2)
        script = target.lstrip("/").split("/", 1)[0].split("?", 1)[0]
        if script.startswith("count:"):
            with lock:
                count = len(received.get(script[6:], []))
            self.wfile.write(answer(200, b"%d" % count))
            return
        if script.startswith("release:"):
            with lock:
                released.setdefault(script[8:], threading.Event()).set()
            self.wfile.write(answer(200))
            return
        summary = "%s %s cl=%s accept=%s body=%s" % (
            method, target, fields.get("content-length", "-"),
            fields.get("accept", "-"), body.decode("latin-1"))
        with lock:
            log = received.setdefault(script, [])
            log.append(summary)
            steps = script.split(",")
            step = steps[min(len(log), len(steps)) - 1]
            summaries = list(log)
        if step == "cut":
            return
        if step == "hold":
            # Part of a 200 body, then a cut once the test says so.
            self.wfile.write(b"HTTP/1.1 200 Scripted\r\nContent-Length: 100\r\n\r\n" + b"h" * 10)
            self.wfile.flush()
            with lock:
                event = released.setdefault(script, threading.Event())
            event.wait(120)
            return
        if step in DOCUMENTS:
            self.wfile.write(answer(200, DOCUMENTS[step]))
            return
        if step == "list":
            # A listing page whose next marker never moves on.
            self.wfile.write(answer(200, b'<?xml version="1.0"?><ListBucketResult>'
                                    b"<IsTruncated>true</IsTruncated><Contents><Key>k</Key></Contents>"
                                    b"<NextMarker>same</NextMarker></ListBucketResult>"))
            return
        if step == "back":
            # Next markers that go back once a marker was asked with.
            marker = b"a" if "marker=" in target else b"m"
            self.wfile.write(answer(200, b'<?xml version="1.0"?><ListBucketResult>'
                                    b"<IsTruncated>true</IsTruncated><Contents><Key>%s</Key></Contents>"
                                    b"<NextMarker>%s</NextMarker></ListBucketResult>" % (marker, marker)))
            return
        try:
            status = int(step[:3])
        except ValueError:
            self.wfile.write(answer(400))
            return
        content = b""
        if step[3:4] == "b":
            # Written in pieces, so that a body of gigabytes costs no memory
            # here; a client that gives up ends it.
            size = int(step[4:])
            self.wfile.write(b"HTTP/1.1 %d Scripted\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                             % (status, size))
            if method != "HEAD":
                piece = b"e" * (1 << 20)
                while size > 0:
                    self.wfile.write(piece[:min(size, len(piece))])
                    size -= len(piece)
            self.wfile.flush()
            return
        elif step[3:4] == "x":
            content = (b'<?xml version="1.0" encoding="UTF-8"?>\n'
                       b"<Error><Code>Scripted%d</Code></Error>" % status)
        elif 200 <= status < 300:
            content = "".join(s + "\n" for s in summaries).encode("latin-1")
        self.wfile.write(answer(status, content, head=method == "HEAD"))
        self.wfile.flush()


def main():
    scripted_http.serve(Handler)


if __name__ == "__main__":
    sys.exit(main())
