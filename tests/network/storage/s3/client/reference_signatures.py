#!/usr/bin/python3
"""Prints the reference rows of signature_reference_test.cpp.

The signatures come from botocore (Debian's python3-botocore), an
independent implementation of both signature versions, for the same inputs
that the C++ table gives the signers. Run with Debian's /usr/bin/python3 and
paste the output over the table when a case is added.
"""
import datetime
from unittest import mock
from urllib.parse import quote

import botocore.auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

KEY_ID = 'AKIDEXAMPLE'
SECRET = 'wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY'
HOST = '127.0.0.1:8080'
REGION = 'us-east-1'
NOW = datetime.datetime(2024, 2, 29, 23, 59, 7)
V2_DATE = 'Thu, 29 Feb 2024 23:59:07 GMT'


def strict(text):
    return quote(text, safe='-_.~')


def lenient(text):
    return quote(text, safe="-_.~$'(),/:=")


def c_string(text):
    out = ''
    for byte in text.encode():
        if byte in (0x22, 0x5c):
            out += '\\' + chr(byte)
        elif 0x20 <= byte < 0x7f:
            out += chr(byte)
        else:
            out += '\\%03o' % byte
    return '"' + out + '"'


def c_pairs(pairs):
    return '{' + ', '.join('{%s, %s}' % (c_string(k), c_string(v)) for k, v in pairs) + '}'


def v4(form, path, query, headers, body):
    url = 'http://%s%s' % (HOST, '/'.join(strict(s) for s in path.split('/')))
    if query:
        url += '?' + '&'.join('%s=%s' % (strict(k), strict(v)) for k, v in query)
    # The query form signs no payload; botocore would move a body into the
    # query string.
    request = AWSRequest(method=None, url=url, headers=dict(headers),
                         data=body if form == 'header' else b'')
    credentials = Credentials(KEY_ID, SECRET)
    if form == 'header':
        auth = botocore.auth.S3SigV4Auth(credentials, 's3', REGION)
    else:
        auth = botocore.auth.S3SigV4QueryAuth(credentials, 's3', REGION, expires=3600)
    return request, auth


def sign_v4(method, form, path, query, headers, body=b''):
    request, auth = v4(form, path, query, headers, body)
    request.method = method
    with mock.patch.object(botocore.auth.datetime, 'datetime', wraps=datetime.datetime) as clock:
        clock.utcnow.return_value = NOW
        auth.add_auth(request)
    if form == 'header':
        return request.headers['Authorization'].split('Signature=')[1]
    return request.url.split('X-Amz-Signature=')[1]


def sign_v2(method, path, query, headers):
    url = 'http://%s%s' % (HOST, lenient(path))
    if query:
        url += '?' + '&'.join(k if v is None else '%s=%s' % (k, v) for k, v in query)
    request = AWSRequest(method=method, url=url, headers=dict(headers))
    auth = botocore.auth.HmacV1Auth(Credentials(KEY_ID, SECRET))
    with mock.patch.object(auth, '_get_date', return_value=V2_DATE):
        auth.add_auth(request)
    return request.headers['Authorization']


V4_CASES = [
    ('HEAD of a bucket', 'HEAD', '/bucket', [], [], b''),
    ('PUT with metadata', 'PUT', '/bucket/dir/file', [],
     [('Content-Length', '5'), ('x-amz-meta-vorlanesize', '5')], b'hello'),
    ('GET with Range', 'GET', '/bucket/file', [], [('Range', 'bytes=0-9')], b''),
    ('key with blanks and lenient characters', 'GET', "/bucket/a b/$'(),:=.txt", [], [], b''),
    ('key with reserved characters', 'DELETE', '/bucket/x+y&z?;@*%~', [], [], b''),
    ('key with non-ASCII characters', 'GET', '/bucket/\u00e9t\u00e9/\u65e5\u672c', [], [], b''),
    ('listing', 'GET', '/bucket', [('prefix', 'dir/a b'), ('delimiter', '/'), ('max-keys', '1000'),
                                   ('marker', 'dir/\u00e9+x')], [], b''),
    ('multi-object delete', 'POST', '/bucket', [('delete', '')],
     [('Content-MD5', 'XrY7u+Ae7tCTyyK7j1rNww=='), ('Content-Type', 'text/xml')],
     b'<Delete><Object><Key>k</Key></Object></Delete>'),
    ('header value with inner blanks', 'PUT', '/bucket/k', [],
     [('x-amz-meta-note', '  two  blanks   here ')], b''),
    ('copy with metadata replaced', 'PUT', '/bucket/k', [],
     [('x-amz-copy-source', '/bucket/k'), ('x-amz-metadata-directive', 'REPLACE'),
      ('x-amz-meta-vorlanechunks', 'abc')], b''),
]

V2_CASES = [
    ('DELETE of an object', 'DELETE', '/b/k', [], []),
    ('listing signs the bare resource', 'GET', '/b', [('prefix', 'p'), ('delimiter', '/')], []),
    ('multi-object delete', 'POST', '/b', [('delete', None)],
     [('Content-MD5', 'XrY7u+Ae7tCTyyK7j1rNww=='), ('Content-Type', 'text/xml')]),
    ('sub-resources with values', 'PUT', '/b/k', [('partNumber', '2'), ('uploadId', 'u-1')], []),
    ('copy with provider headers', 'PUT', '/b/k2', [],
     [('x-amz-metadata-directive', 'REPLACE'), ('X-Amz-Copy-Source', '/b/k1'),
      ('x-amz-meta-vorlanesize', '12'), ('Content-Type', 'application/octet-stream')]),
    ('key with blanks, sent encoded', 'GET', '/b/a b/$(,:\u00e9', [], [('Range', 'bytes=0-1')]),
    ('acl without value', 'GET', '/b', [('acl', None)], []),
    ('header values with outer blanks', 'PUT', '/b/k', [],
     [('x-amz-meta-note', '  two  blanks '), ('Content-Type', ' text/plain ')]),
]

print('// V4: name, form, method, path, query, headers, body, signature')
for name, method, path, query, headers, body in V4_CASES:
    for form in ('header', 'query'):
        signature = sign_v4(method, form, path, query, headers, body)
        print('{%s, %s, %s, %s, %s, %s, %s, "%s"},' % (
            c_string(name), 'true' if form == 'header' else 'false', c_string(method), c_string(path),
            c_pairs(query), c_pairs(headers), c_string(body.decode()), signature))
print('// V2: name, method, resource as sent, query, headers, authorization')
for name, method, path, query, headers in V2_CASES:
    authorization = sign_v2(method, path, query, headers)
    print('{%s, %s, %s, %s, %s, "%s"},' % (
        c_string(name), c_string(method), c_string(lenient(path)),
        c_pairs([(k, v or '') for k, v in query]), c_pairs(headers), authorization))
