#!/usr/bin/python3
"""Smoke test of the local S3 test server (scripts/s3-server.sh).

Talks raw HTTP to the server and signs each request with botocore's signers,
so every signature kind the client library may send is checked against the
server: AWS Signature Version 4 in the Authorization header and in the query
string, and Version 2 in both places.

    s3_server_check.py <scratch-dir>   use the server started there
    s3_server_check.py --start         start a server of its own, then stop it

Run it with Debian's /usr/bin/python3 (python3-botocore). Exits 77 when
Swift or botocore is not installed, 0 when every check passed.
"""

import base64
import hashlib
import http.client
import os
import subprocess
import sys
import tempfile
import urllib.parse
import uuid
import xml.etree.ElementTree as ET

SKIP = 77
REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVER_SCRIPT = os.path.join(REPO, 'scripts', 's3-server.sh')
S3_NS = '{http://s3.amazonaws.com/doc/2006-03-01/}'

try:
    from botocore.auth import (HmacV1Auth, HmacV1QueryAuth, S3SigV4Auth,
                               S3SigV4QueryAuth)
    from botocore.awsrequest import AWSRequest
    from botocore.credentials import Credentials
except ImportError:
    print('skipped: python3-botocore is not installed')
    sys.exit(SKIP)


class Server:
    def __init__(self, scratch):
        def read(name):
            with open(os.path.join(scratch, name)) as f:
                return f.read().strip()
        self.endpoint = read('endpoint')
        self.access_key = read('access_key')
        self.secret_key = read('secret_key')
        self.region = read('region')


# Each signer turns an unsigned request into a signed one.
def signers(server, secret=None):
    creds = Credentials(server.access_key, secret or server.secret_key)
    return {
        'v4-header': lambda: S3SigV4Auth(creds, 's3', server.region),
        'v4-query': lambda: S3SigV4QueryAuth(creds, 's3', server.region,
                                             expires=300),
        'v2-header': lambda: HmacV1Auth(creds),
        'v2-query': lambda: HmacV1QueryAuth(creds, expires=300),
    }


class Response:
    def __init__(self, r):
        self.status = r.status
        self.headers = {k.lower(): v for k, v in r.getheaders()}
        self.body = r.read()

    def xml(self):
        return ET.fromstring(self.body)


def send(server, signer, method, path, query='', headers=None, body=b'',
         host=None):
    url = 'http://%s%s' % (host or server.endpoint, path)
    if query:
        url += '?' + query
    auth = signer()
    # A presigned request carries no payload hash, so the body is not signed.
    presigned = isinstance(auth, (S3SigV4QueryAuth, HmacV1QueryAuth))
    request = AWSRequest(method=method, url=url, headers=headers or {},
                         data=b'' if presigned else body)
    auth.add_auth(request)
    prepared = request.prepare()
    target = urllib.parse.urlsplit(prepared.url)
    conn = http.client.HTTPConnection(server.endpoint, timeout=60)
    try:
        # http.client sets the length of the body actually sent.
        wire_headers = {k: v for k, v in prepared.headers.items()
                        if k.lower() != 'content-length'}
        if host:
            wire_headers['Host'] = host
        conn.request(method, target.path + ('?' + target.query
                                            if target.query else ''),
                     body=body or None, headers=wire_headers)
        return Response(conn.getresponse())
    finally:
        conn.close()


class Checker:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, name, condition, detail=''):
        if condition:
            self.passed += 1
        else:
            self.failed += 1
            print('FAIL %s %s' % (name, detail))


def listing_keys(root):
    return [c.find(S3_NS + 'Key').text for c in root.findall(S3_NS + 'Contents')]


def exercise(server, kind, signer, checker):
    """One round of bucket and object calls signed by one signer."""
    bucket = 'check-%s-%s' % (kind, uuid.uuid4().hex[:8])
    c = lambda what, cond, detail='': checker.check(
        '%s: %s' % (kind, what), cond, detail)

    r = send(server, signer, 'PUT', '/' + bucket)
    c('create bucket', r.status == 200, r.body)

    data = bytes(range(256)) * 40
    # botocore's V2 presigner copies metadata into the query string, where a
    # value this long would overflow the request line.
    long_value = 'v' * (8192 if kind != 'v2-query' else 100)
    r = send(server, signer, 'PUT', '/%s/dir/obj' % bucket, body=data,
             headers={'x-amz-meta-color': 'blue',
                      'x-amz-meta-long': long_value,
                      'Content-Type': 'application/x-test'})
    c('put object', r.status == 200, r.body)
    c('put etag', r.headers.get('etag') == '"%s"' % hashlib.md5(data).hexdigest())

    r = send(server, signer, 'HEAD', '/%s/dir/obj' % bucket)
    c('head', r.status == 200 and r.headers.get('content-length') == str(len(data)))
    c('head metadata', r.headers.get('x-amz-meta-color') == 'blue'
      and r.headers.get('x-amz-meta-long') == long_value)
    c('head content type', r.headers.get('content-type') == 'application/x-test')

    r = send(server, signer, 'GET', '/%s/dir/obj' % bucket,
             headers={'Range': 'bytes=100-299'})
    c('range get', r.status == 206 and r.body == data[100:300], r.status)
    c('content-range', r.headers.get('content-range')
      == 'bytes 100-299/%d' % len(data), r.headers.get('content-range'))

    r = send(server, signer, 'GET', '/%s/dir/obj' % bucket,
             headers={'Range': 'bytes=%d-' % (len(data) + 5)})
    c('range past end', r.status == 416, r.status)

    names = ['a/%02d' % i for i in range(5)]
    for name in names:
        send(server, signer, 'PUT', '/%s/%s' % (bucket, name), body=b'x')
    seen, marker = [], ''
    for _ in range(10):
        query = 'max-keys=2&prefix=a%2F'
        if marker:
            query += '&marker=' + urllib.parse.quote(marker, safe='')
        r = send(server, signer, 'GET', '/' + bucket, query=query)
        root = r.xml()
        page = listing_keys(root)
        c('list page size', r.status == 200 and len(page) <= 2, r.body)
        seen += page
        if root.find(S3_NS + 'IsTruncated').text != 'true':
            break
        marker = page[-1]
    c('list with marker', seen == names, seen)

    r = send(server, signer, 'GET', '/' + bucket,
             query='list-type=2&max-keys=2&start-after=a%2F01')
    c('list v2', r.status == 200 and listing_keys(r.xml()) == names[2:4],
      r.body)

    delete = ('<Delete><Quiet>false</Quiet>'
              + ''.join('<Object><Key>%s</Key></Object>' % n for n in names)
              + '<Object><Key>missing</Key></Object></Delete>').encode()
    md5 = base64.b64encode(hashlib.md5(delete).digest()).decode()
    r = send(server, signer, 'POST', '/' + bucket, query='delete',
             body=delete, headers={'Content-MD5': md5})
    deleted = [d.find(S3_NS + 'Key').text
               for d in r.xml().findall(S3_NS + 'Deleted')] if r.status == 200 else []
    c('multi-object delete', sorted(deleted) == sorted(names + ['missing']),
      r.body)
    r = send(server, signer, 'POST', '/' + bucket, query='delete', body=delete)
    c('multi-object delete needs Content-MD5', r.status == 400, r.status)

    r = send(server, signer, 'GET', '/' + bucket)
    c('list after delete', listing_keys(r.xml()) == ['dir/obj'], r.body)

    r = send(server, signer, 'DELETE', '/%s/dir/obj' % bucket)
    c('delete object', r.status == 204, r.status)
    r = send(server, signer, 'DELETE', '/' + bucket)
    c('delete bucket', r.status == 204, r.status)


def check_refusals(server, checker):
    bucket = 'check-refusals-%s' % uuid.uuid4().hex[:8]
    good = signers(server)
    send(server, good['v4-header'], 'PUT', '/' + bucket)
    for kind, signer in signers(server, secret='wrong-secret').items():
        r = send(server, signer, 'GET', '/' + bucket)
        checker.check('%s: wrong secret refused' % kind, r.status == 403
                      and b'SignatureDoesNotMatch' in r.body, r.status)

    # A bucket addressed by host name rather than by path.
    host = '%s.localhost:%s' % (bucket, server.endpoint.rsplit(':', 1)[1])
    r = send(server, good['v4-header'], 'PUT', '/hosted', body=b'h',
             host=host)
    checker.check('virtual-host put', r.status == 200, r.body)
    r = send(server, good['v4-header'], 'GET', '/%s/hosted' % bucket)
    checker.check('virtual-host object seen path-style',
                  r.status == 200 and r.body == b'h', r.status)
    send(server, good['v4-header'], 'DELETE', '/%s/hosted' % bucket)
    send(server, good['v4-header'], 'DELETE', '/' + bucket)


def run(scratch):
    server = Server(scratch)
    checker = Checker()
    for kind, signer in signers(server).items():
        exercise(server, kind, signer, checker)
    check_refusals(server, checker)
    print('%d passed, %d failed' % (checker.passed, checker.failed))
    return 0 if checker.failed == 0 else 1


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    if argv[1] != '--start':
        return run(argv[1])
    if not os.path.exists('/usr/bin/swift-proxy-server'):
        print('skipped: Swift is not installed (scripts/install-deps.sh)')
        return SKIP
    with tempfile.TemporaryDirectory(prefix='s3-server-check.') as scratch:
        # Given this process's id, the servers go with it even when it is
        # killed before the finally below can run.
        subprocess.run(['bash', SERVER_SCRIPT, 'start', scratch,
                        str(os.getpid())], check=True,
                       stdout=subprocess.DEVNULL)
        try:
            return run(scratch)
        finally:
            subprocess.run(['bash', SERVER_SCRIPT, 'stop', scratch])


if __name__ == '__main__':
    sys.exit(main(sys.argv))
