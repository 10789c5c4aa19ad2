#!/usr/bin/python3
"""Writes and reads objects of the local S3 test server through botocore's
own S3 client, independent of the library under test; the readers of
headers and listings are support/s3_peek.py's.

    independent_client.py get BUCKET KEY                the object's bytes
    independent_client.py put BUCKET KEY TEXT [NAME=VALUE ...]
                                                        stores TEXT with that
                                                        user metadata

The endpoint, region and credentials come from the environment that
support/s3_peek.h sets (QEL_PEEK_ENDPOINT, QEL_PEEK_REGION,
AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY). Exits 77 when botocore is not
installed, 2 when the server refuses.
"""
import os
import sys

try:
    import botocore.config
    import botocore.exceptions
    import botocore.session
except ImportError:
    sys.exit(77)


def main(argv):
    s3 = botocore.session.get_session().create_client(
        's3', endpoint_url='http://' + os.environ['QEL_PEEK_ENDPOINT'],
        region_name=os.environ.get('QEL_PEEK_REGION') or 'us-east-1',
        config=botocore.config.Config(s3={'addressing_style': 'path'}))
    try:
        if argv[:1] == ['get'] and len(argv) == 3:
            sys.stdout.buffer.write(s3.get_object(Bucket=argv[1], Key=argv[2])['Body'].read())
        elif argv[:1] == ['put'] and len(argv) >= 4:
            metadata = dict(pair.split('=', 1) for pair in argv[4:])
            s3.put_object(Bucket=argv[1], Key=argv[2], Body=argv[3].encode(), Metadata=metadata)
        else:
            print(__doc__, file=sys.stderr)
            return 1
    except botocore.exceptions.ClientError as error:
        print(error, file=sys.stderr)
        return 2
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
