#!/usr/bin/python3
"""Looks at the local S3 test server through botocore's own S3 client, a
client independent of the library under test, and prints what it saw on standard output,
one item a line.

    s3_peek.py head-object BUCKET KEY   "name<TAB>value" per response header,
                                        names in lower case
    s3_peek.py list-buckets             the bucket names
    s3_peek.py list-objects BUCKET      every key of the bucket, in order

The endpoint ("127.0.0.1:<port>") and region come from QEL_PEEK_ENDPOINT and
QEL_PEEK_REGION; the credentials from AWS_ACCESS_KEY_ID and
AWS_SECRET_ACCESS_KEY, so that they never appear on a command line. Exits 77
when botocore is not installed, 2 when the server refuses.
"""

import os
import sys

try:
    import botocore.config
    import botocore.exceptions
    import botocore.session
except ImportError:
    print('python3-botocore is not installed', file=sys.stderr)
    sys.exit(77)


def client():
    session = botocore.session.get_session()
    return session.create_client(
        's3', endpoint_url='http://' + os.environ['QEL_PEEK_ENDPOINT'],
        region_name=os.environ.get('QEL_PEEK_REGION') or 'us-east-1',
        config=botocore.config.Config(s3={'addressing_style': 'path'},
                                      retries={'max_attempts': 1}))


def main(argv):
    s3 = client()
    try:
        if argv[:1] == ['head-object'] and len(argv) == 3:
            answer = s3.head_object(Bucket=argv[1], Key=argv[2])
            headers = answer['ResponseMetadata']['HTTPHeaders']
            result = ['%s\t%s' % item for item in sorted(headers.items())]
        elif argv == ['list-buckets']:
            result = [b['Name'] for b in s3.list_buckets()['Buckets']]
        elif argv[:1] == ['list-objects'] and len(argv) == 2:
            result = []
            for page in s3.get_paginator('list_objects').paginate(Bucket=argv[1]):
                result += [item['Key'] for item in page.get('Contents', [])]
        else:
            print(__doc__, file=sys.stderr)
            return 1
    except botocore.exceptions.ClientError as error:
        print(error, file=sys.stderr)
        return 2
    for line in result:
        print(line)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
