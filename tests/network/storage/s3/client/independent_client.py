#!/usr/bin/python3
"""An independent S3 client for the tests: botocore against the local S3
server, to check what the library stored and to store what it must read.

    independent_client.py <endpoint> <access key> <secret key> <region> <command> ...

Commands (output on standard output):
  list <bucket> [<prefix>]       every key under the prefix, one a line
  head <bucket> <key>            "size=<Content-Length>" then "<name>=<value>" per
                                 user metadata entry, sorted; "missing" when absent
  get <bucket> <key>             the object's bytes
  put <bucket> <key> <text> [<name>=<value> ...]
                                 stores the text with that user metadata
  buckets                        every bucket, one a line
Exits 77 when botocore is not installed.
"""
import sys

try:
    import botocore.session
    from botocore.config import Config
    from botocore.exceptions import ClientError
except ImportError:
    sys.exit(77)


def main(argv):
    endpoint, access, secret, region, command = argv[1:6]
    args = argv[6:]
    client = botocore.session.get_session().create_client(
        "s3", endpoint_url="http://" + endpoint, aws_access_key_id=access,
        aws_secret_access_key=secret, region_name=region,
        config=Config(signature_version="s3v4", s3={"addressing_style": "path"}))
    out = sys.stdout.buffer
    if command == "list":
        kwargs = {"Bucket": args[0], "Prefix": args[1] if len(args) > 1 else ""}
        for page in client.get_paginator("list_objects").paginate(**kwargs):
            for item in page.get("Contents", []):
                out.write(item["Key"].encode() + b"\n")
    elif command == "head":
        try:
            head = client.head_object(Bucket=args[0], Key=args[1])
        except ClientError as error:
            if error.response["Error"]["Code"] in ("404", "NoSuchKey"):
                out.write(b"missing\n")
                return 0
            raise
        out.write(b"size=%d\n" % head["ContentLength"])
        for name, value in sorted(head["Metadata"].items()):
            out.write(("%s=%s\n" % (name, value)).encode())
    elif command == "get":
        out.write(client.get_object(Bucket=args[0], Key=args[1])["Body"].read())
    elif command == "put":
        metadata = dict(pair.split("=", 1) for pair in args[3:])
        client.put_object(Bucket=args[0], Key=args[1], Body=args[2].encode(), Metadata=metadata)
    elif command == "buckets":
        for bucket in client.list_buckets()["Buckets"]:
            out.write(bucket["Name"].encode() + b"\n")
    else:
        sys.stderr.write("unknown command %s\n" % command)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
