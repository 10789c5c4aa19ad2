#!/usr/bin/python3
"""A client of the local S3 test server independent of the library under
test, built on botocore, that serves a whole test program: started once by
support/s3_independent.h, it answers requests on standard input until that
closes, so that each check costs one round trip and not a Python start.

A request is a count line, then that many fields, each a length line and
then exactly that many bytes:

    <n>\\n  (<length>\\n<bytes>) * n

The fields are the server (endpoint "127.0.0.1:<port>", region, access key,
secret key: credentials go through the pipe, never a command line), then
the command and its arguments. The answer is one line and a payload:

    <status> <length>\\n<bytes>

where status is 0 on success and <bytes> is what the command printed.

Through botocore's own S3 client (77 when botocore is not installed, 2 when
the server refuses):
    head-object BUCKET KEY      "name<TAB>value" lines, one a response
                                header, names in lower case
    list-buckets                the bucket names, one a line
    list-objects BUCKET         every key of the bucket, one a line
    get-object BUCKET KEY       the object's bytes
    put-object BUCKET KEY DATA [NAME=VALUE ...]
                                stores DATA with that user metadata

Through requests that botocore signs (version 4) and http.client sends, so
that every status is seen as the server gives it (1 on an unexpected one):
    head BUCKET KEY             JSON {status, length, meta}
    get BUCKET OUT-FILE KEY...  the bodies joined, into OUT-FILE
    list BUCKET PREFIX          the keys under PREFIX, one a line
    put BUCKET KEY FILE [NAME=VALUE ...]
    delete BUCKET KEY
    range BUCKET KEY FIRST LAST the hexadecimal of those bytes
    put-empty BUCKET KEY...     an empty object at each key, sixteen at a
                                time (many folder markers in seconds)
"""

import concurrent.futures
import http.client
import io
import json
import os
import sys
import traceback
import urllib.parse
import xml.etree.ElementTree as ET

try:
    import botocore.config
    import botocore.exceptions
    import botocore.session
    from botocore.auth import S3SigV4Auth
    from botocore.awsrequest import AWSRequest
    from botocore.credentials import Credentials
    HAVE_BOTOCORE = True
except ImportError:
    HAVE_BOTOCORE = False

S3_NS = '{http://s3.amazonaws.com/doc/2006-03-01/}'
CLIENT_COMMANDS = ('head-object', 'list-buckets', 'list-objects', 'get-object', 'put-object')


class Usage(Exception):
    pass


class Server:
    """One server, with a botocore client made on first use and kept: making
    it is the costly part."""

    def __init__(self, endpoint, region, access, secret):
        self.endpoint = endpoint
        self.region = region or 'us-east-1'
        self.access, self.secret = access, secret
        self._clients = {}

    # Readers see the server's first answer; writers retry as botocore does.
    def client(self, retrying):
        if retrying not in self._clients:
            config = {'s3': {'addressing_style': 'path'}}
            if not retrying:
                config['retries'] = {'max_attempts': 1}
            session = botocore.session.get_session()
            self._clients[retrying] = session.create_client(
                's3', endpoint_url='http://' + self.endpoint, region_name=self.region,
                aws_access_key_id=self.access, aws_secret_access_key=self.secret,
                config=botocore.config.Config(**config))
        return self._clients[retrying]

    def send(self, method, path, query='', headers=None, body=b''):
        url = 'http://%s%s' % (self.endpoint, urllib.parse.quote(path))
        if query:
            url += '?' + query
        request = AWSRequest(method=method, url=url, headers=headers or {}, data=body)
        S3SigV4Auth(Credentials(self.access, self.secret), 's3', self.region).add_auth(request)
        prepared = request.prepare()
        target = urllib.parse.urlsplit(prepared.url)
        conn = http.client.HTTPConnection(self.endpoint, timeout=60)
        try:
            wire = {k: v for k, v in prepared.headers.items() if k.lower() != 'content-length'}
            conn.request(method, target.path + ('?' + target.query if target.query else ''),
                         body=body or None, headers=wire)
            r = conn.getresponse()
            return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
        finally:
            conn.close()


def metadata(pairs):
    return dict(pair.split('=', 1) for pair in pairs)


def through_client(server, argv, out):
    """The botocore client's commands; the answer only once all succeeded."""
    if not HAVE_BOTOCORE:
        print('python3-botocore is not installed', file=sys.stderr)
        return 77
    verb, args = argv[0], argv[1:]
    s3 = server.client(verb in ('get-object', 'put-object'))
    try:
        if verb == 'head-object' and len(args) == 2:
            answer = s3.head_object(Bucket=args[0], Key=args[1])
            headers = answer['ResponseMetadata']['HTTPHeaders']
            lines = ['%s\t%s' % item for item in sorted(headers.items())]
        elif verb == 'list-buckets' and not args:
            lines = [b['Name'] for b in s3.list_buckets()['Buckets']]
        elif verb == 'list-objects' and len(args) == 1:
            lines = []
            for page in s3.get_paginator('list_objects').paginate(Bucket=args[0]):
                lines += [item['Key'] for item in page.get('Contents', [])]
        elif verb == 'get-object' and len(args) == 2:
            out.write(s3.get_object(Bucket=args[0], Key=args[1])['Body'].read())
            return 0
        elif verb == 'put-object' and len(args) >= 3:
            s3.put_object(Bucket=args[0], Key=args[1], Body=args[2].encode('utf-8', 'surrogateescape'),
                          Metadata=metadata(args[3:]))
            return 0
        else:
            raise Usage()
    except botocore.exceptions.ClientError as error:
        print(error, file=sys.stderr)
        return 2
    for line in lines:
        out.write((line + '\n').encode())
    return 0


def signed(server, argv, out):
    """The signed requests' commands; output written as it comes."""
    if not HAVE_BOTOCORE:
        print('python3-botocore is not installed', file=sys.stderr)
        return 1

    def say(text):
        out.write((text + '\n').encode())

    verb, bucket = argv[0], argv[1]
    if verb == 'head':
        status, headers, _ = server.send('HEAD', '/%s/%s' % (bucket, argv[2]))
        meta = {k[len('x-amz-meta-'):]: v for k, v in headers.items()
                if k.startswith('x-amz-meta-')}
        say(json.dumps({'status': status, 'length': int(headers.get('content-length', 0)),
                        'meta': meta}))
        return 0
    if verb == 'get':
        with open(argv[2], 'wb') as target:
            for key in argv[3:]:
                status, _, body = server.send('GET', '/%s/%s' % (bucket, key))
                if status != 200:
                    say('GET %s: %d' % (key, status))
                    return 1
                target.write(body)
        return 0
    if verb == 'list':
        marker = ''
        while True:
            query = 'prefix=' + urllib.parse.quote(argv[2], safe='')
            if marker:
                query += '&marker=' + urllib.parse.quote(marker, safe='')
            status, _, body = server.send('GET', '/' + bucket, query)
            if status != 200:
                return 1
            root = ET.fromstring(body)
            keys = [c.find(S3_NS + 'Key').text for c in root.findall(S3_NS + 'Contents')]
            for key in keys:
                say(key)
            if not keys or root.findtext(S3_NS + 'IsTruncated') != 'true':
                return 0
            marker = keys[-1]
    if verb == 'put':
        with open(argv[3], 'rb') as source:
            data = source.read()
        headers = {'x-amz-meta-' + name: value for name, value in metadata(argv[4:]).items()}
        status, _, _ = server.send('PUT', '/%s/%s' % (bucket, argv[2]), headers=headers,
                                   body=data)
        return 0 if status == 200 else 1
    if verb == 'put-empty':
        with concurrent.futures.ThreadPoolExecutor(16) as pool:
            statuses = list(pool.map(lambda key: server.send('PUT', '/%s/%s' % (bucket, key))[0],
                                     argv[2:]))
        failed = [key for key, status in zip(argv[2:], statuses) if status != 200]
        for key in failed:
            say('PUT %s failed' % key)
        return 1 if failed else 0
    if verb == 'delete':
        status, _, _ = server.send('DELETE', '/%s/%s' % (bucket, argv[2]))
        return 0 if status in (200, 204, 404) else 1
    if verb == 'range':
        status, _, body = server.send('GET', '/%s/%s' % (bucket, argv[2]),
                                      headers={'Range': 'bytes=%s-%s' % (argv[3], argv[4])})
        if status != 206:
            return 1
        say(body.hex())
        return 0
    raise Usage()


def answer(servers, fields):
    """(status, printed bytes) of one request."""
    if len(fields) < 5:
        return 1, b''
    key = tuple(fields[:4])
    server = servers.get(key)
    if server is None:
        server = servers[key] = Server(*key)
    argv = fields[4:]
    out = io.BytesIO()
    try:
        if argv[0] in CLIENT_COMMANDS:
            status = through_client(server, argv, out)
        else:
            status = signed(server, argv, out)
    except Usage:
        print('%s: no such command or wrong arguments\n%s' % (' '.join(argv), __doc__),
              file=sys.stderr)
        status = 2
    except Exception:  # a broken request must not end the program's other checks
        traceback.print_exc()
        status = 1
    return status, out.getvalue()


def read_line(stream):
    line = stream.readline()
    if not line.endswith(b'\n'):
        raise EOFError()
    return int(line)


def read_exactly(stream, length):
    data = stream.read(length)
    if len(data) != length:
        raise EOFError()
    return data


def main():
    requests = sys.stdin.buffer
    answers = os.fdopen(os.dup(1), 'wb')
    # Nothing printed by accident may reach the answers.
    os.dup2(2, 1)
    sys.stdout = sys.stderr
    servers = {}
    while True:
        try:
            count = read_line(requests)
            fields = [read_exactly(requests, read_line(requests)).decode('utf-8', 'surrogateescape')
                      for _ in range(count)]
        except EOFError:
            return 0
        status, output = answer(servers, fields)
        answers.write(b'%d %d\n' % (status, len(output)) + output)
        answers.flush()


if __name__ == '__main__':
    sys.exit(main())
