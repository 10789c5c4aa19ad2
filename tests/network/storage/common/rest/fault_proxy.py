#!/usr/bin/python3
"""A fault-injecting HTTP proxy in front of the local S3 server.

    fault_proxy.py <upstream host:port> <rule> [<marker file>]

Prints its port on the first line, then forwards every request unchanged
(the Host header too, so signatures stay valid) except those the rule
matches. A rule is "<kind>:<METHOD>:<path suffix>":

    fail<N>   answer status N (fail500, fail403, ...) with an XML error
              body, every time; fail<N>-<Code> (fail403-AccessDenied) names
              the error's code, "Injected" otherwise
    short     forward, but send only half of the body and close
    hold      never answer; write the marker file once the request is held

Ends when its standard input closes (the test process went away).
"""

import http.client
import http.server
import os
import sys
import threading

UPSTREAM = sys.argv[1]
KIND, METHOD, SUFFIX = sys.argv[2].split(':', 2)
MARKER = sys.argv[3] if len(sys.argv) > 3 else None
HOP = {'connection', 'transfer-encoding', 'expect', 'keep-alive'}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def matches(self):
        path = self.path.split('?', 1)[0]
        return self.command == METHOD and path.endswith(SUFFIX)

    def forward(self):
        length = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(length) if length else None
        if self.matches():
            if KIND.startswith('fail'):
                status, _, code = KIND[len('fail'):].partition('-')
                error = b'<?xml version="1.0"?><Error><Code>%s</Code></Error>' % (
                    (code or 'Injected').encode('ascii'))
                self.send_response(int(status))
                self.send_header('Content-Type', 'application/xml')
                self.send_header('Content-Length', str(len(error)))
                self.end_headers()
                self.wfile.write(error)
                return
            if KIND == 'hold':
                if MARKER:
                    with open(MARKER + '.tmp', 'w') as f:
                        f.write(self.path)
                    os.rename(MARKER + '.tmp', MARKER)
                threading.Event().wait()
        conn = http.client.HTTPConnection(UPSTREAM, timeout=120)
        headers = {k: v for k, v in self.headers.items() if k.lower() not in HOP}
        conn.request(self.command, self.path, body=body, headers=headers)
        r = conn.getresponse()
        data = r.read()
        self.send_response(r.status)
        for k, v in r.getheaders():
            # A HEAD's length is the object's, with no body behind it.
            if k.lower() in HOP or (k.lower() == 'content-length' and self.command != 'HEAD'):
                continue
            self.send_header(k, v)
        if self.command != 'HEAD':
            self.send_header('Content-Length', str(len(data)))
        if self.matches() and KIND == 'short':
            self.send_header('Connection', 'close')
            self.end_headers()
            self.wfile.write(data[:len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        self.end_headers()
        if self.command != 'HEAD':
            self.wfile.write(data)
        conn.close()

    do_GET = do_PUT = do_POST = do_DELETE = do_HEAD = forward


def main():
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()  # until the test process goes away


if __name__ == '__main__':
    main()
