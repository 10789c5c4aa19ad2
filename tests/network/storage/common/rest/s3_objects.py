#!/usr/bin/python3
"""Independent look at the objects of the local S3 server, for the stored
file tests: requests signed by botocore (version 4), sent with http.client.

The server is named by QEL_CHECK_ENDPOINT, QEL_CHECK_ACCESS_KEY,
QEL_CHECK_SECRET_KEY and QEL_CHECK_REGION.

    s3_objects.py head <bucket> <key>         -> JSON {status, length, meta}
    s3_objects.py get <bucket> <out-file> <key>...  -> the bodies joined, into out-file
    s3_objects.py list <bucket> <prefix>      -> one key per line
    s3_objects.py put <bucket> <key> <file> [name=value...]
    s3_objects.py delete <bucket> <key>
    s3_objects.py range <bucket> <key> <first> <last>  -> hex of the bytes

Exits 0 on success, 1 on an unexpected status.
"""

import http.client
import json
import os
import sys
import urllib.parse
import xml.etree.ElementTree as ET

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

S3_NS = '{http://s3.amazonaws.com/doc/2006-03-01/}'


class Server:
    def __init__(self):
        env = os.environ
        self.endpoint = env['QEL_CHECK_ENDPOINT']
        self.creds = Credentials(env['QEL_CHECK_ACCESS_KEY'],
                                 env['QEL_CHECK_SECRET_KEY'])
        self.region = env['QEL_CHECK_REGION']

    def send(self, method, path, query='', headers=None, body=b''):
        url = 'http://%s%s' % (self.endpoint, urllib.parse.quote(path))
        if query:
            url += '?' + query
        request = AWSRequest(method=method, url=url, headers=headers or {},
                             data=body)
        S3SigV4Auth(self.creds, 's3', self.region).add_auth(request)
        prepared = request.prepare()
        target = urllib.parse.urlsplit(prepared.url)
        conn = http.client.HTTPConnection(self.endpoint, timeout=60)
        try:
            wire = {k: v for k, v in prepared.headers.items()
                    if k.lower() != 'content-length'}
            conn.request(method, target.path +
                         ('?' + target.query if target.query else ''),
                         body=body or None, headers=wire)
            r = conn.getresponse()
            return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
        finally:
            conn.close()


def main(argv):
    server = Server()
    verb, bucket = argv[1], argv[2]
    if verb == 'head':
        status, headers, _ = server.send('HEAD', '/%s/%s' % (bucket, argv[3]))
        meta = {k[len('x-amz-meta-'):]: v for k, v in headers.items()
                if k.startswith('x-amz-meta-')}
        print(json.dumps({'status': status,
                          'length': int(headers.get('content-length', 0)),
                          'meta': meta}))
        return 0
    if verb == 'get':
        with open(argv[3], 'wb') as out:
            for key in argv[4:]:
                status, _, body = server.send('GET', '/%s/%s' % (bucket, key))
                if status != 200:
                    print('GET %s: %d' % (key, status))
                    return 1
                out.write(body)
        return 0
    if verb == 'list':
        marker = ''
        while True:
            query = 'prefix=' + urllib.parse.quote(argv[3], safe='')
            if marker:
                query += '&marker=' + urllib.parse.quote(marker, safe='')
            status, _, body = server.send('GET', '/' + bucket, query)
            if status != 200:
                return 1
            root = ET.fromstring(body)
            keys = [c.find(S3_NS + 'Key').text
                    for c in root.findall(S3_NS + 'Contents')]
            for key in keys:
                print(key)
            if not keys or root.findtext(S3_NS + 'IsTruncated') != 'true':
                return 0
            marker = keys[-1]
    if verb == 'put':
        with open(argv[4], 'rb') as f:
            data = f.read()
        headers = {}
        for pair in argv[5:]:
            name, value = pair.split('=', 1)
            headers['x-amz-meta-' + name] = value
        status, _, body = server.send('PUT', '/%s/%s' % (bucket, argv[3]),
                                      headers=headers, body=data)
        return 0 if status == 200 else 1
    if verb == 'delete':
        status, _, _ = server.send('DELETE', '/%s/%s' % (bucket, argv[3]))
        return 0 if status in (200, 204, 404) else 1
    if verb == 'range':
        status, _, body = server.send(
            'GET', '/%s/%s' % (bucket, argv[3]),
            headers={'Range': 'bytes=%s-%s' % (argv[4], argv[5])})
        if status != 206:
            return 1
        print(body.hex())
        return 0
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
