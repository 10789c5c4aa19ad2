#!/usr/bin/env python3
"""A recording proxy in front of the local S3 server, for the tests that
count the requests a client sends or make the server answer what it cannot
be made to answer on demand.

    recording_proxy.py <server host:port> <log file> [<mode>]

Prints the port it listens on (127.0.0.1, chosen by the system) as its first
line, then serves until killed or until its standard input closes. Every
request is forwarded unchanged (Host header included, so signatures stay
valid) and its answer relayed; one line per request is appended to the log:

    <method> <target> <status> keys=<number of <Key> elements in the body>

Modes:
  pass          forward everything (default)
  delete-error  answer every multi-object delete (POST ...?delete) with 200
                and a result that reports InternalError for its first key,
                without forwarding it
  delete-405    answer every multi-object delete with 405, without
                forwarding it
  put-limit     forward everything while the file <log file>.limit is
                missing or empty; while it holds "<k> <tag>", forward the
                first k PUTs (copies among them) and answer every later one
                with 403, without forwarding it. The count starts again
                whenever the file's text changes.
  refuse-one    forward everything but one request: while the file
                <log file>.limit holds "<k> <tag>", the k-th request to arrive
                (of any method) is answered with 403 without forwarding it.
                The count starts again whenever the file's text changes.
  refuse-from   as refuse-one, but the k-th request and every later one
                are refused.
  refuse-set    as refuse-one, but the limit file holds "<k1>,<k2>,... <tag>"
                and each of those requests is refused with 403.
  refuse-set-404-head
                as refuse-set, but a refused HEAD is answered with 404.
  hold-deletes  forward everything, each DELETE only after holding it for
                250 ms, as a slow link would deliver it.
  copy-without-etag
                forward everything, but relay the answer to a copy of an
                object to another name (a PUT with x-amz-copy-source naming
                another object) without its ETag header and with an empty
                body, so that the copy's entity tag cannot be read from it
  answer:<request>:<status>:<code>[:forwarded]
                answer every request of one kind with <status> and an S3
                error document whose Code is <code> (no body at all for the
                code "-"), without an ETag and without forwarding it; with
                ":forwarded", after forwarding it, in place of the server's
                answer. <request> is one of: copy (a PUT with
                x-amz-copy-source naming another object), chunk-put (the
                upload of a chunk object, which carries
                x-amz-meta-vorlanenode), delete (a multi-object delete),
                chunk-list (a listing of one chunk set: its prefix ends in a
                chunk set's name and "/"), folder-list (any other listing
                of a folder: its prefix ends in "/").
  ranges        forward everything and keep the body of every plain PUT of
                an object (no copy, no query) as that object's bytes; while
                the file <log file>.ranges holds one of these words, the
                answer to a GET with a Range header that the server answered
                206 is changed, and its log line ends in " changed":
                  whole      200 with the whole object and no Content-Range,
                             as a store that ignores Range answers
                  shifted    206 with the bytes of another range of the
                             object, and a Content-Range that says so
                  relabelled 206 with the bytes asked for, under a
                             Content-Range that names another range
                Any other text (or no file) leaves the answers as they are.
Listing answers (a GET on a bucket that answers a ListBucketResult), as
caches and gateways change them:
  list-no-next-marker
                forward everything, but relay every listing page without
                its NextMarker (IsTruncated as the server said)
  list-repeat-first
                forward everything, but answer every listing page asked
                with a marker with the first page of the same listing (the
                same query without marker), as a cache that ignores the
                marker does
  list-hide-entries
                forward everything, but relay listing pages holding only the
                listed folder's own marker object (the key equal to the
                prefix asked with); a page that lost anything says it is
                truncated and names no next marker, as a store does whose
                page's keys are all hidden
Every refused request's log line ends in " refused"; so does that of a
request an "answer:" mode answers without forwarding it.
"""
import html
import http.client
import os
import re
import socketserver
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "..", "support"))
import scripted_http  # noqa: E402

SERVER = sys.argv[1]
LOG = sys.argv[2]
MODE = sys.argv[3] if len(sys.argv) > 3 else "pass"
log_lock = threading.Lock()
limit_lock = threading.Lock()
limit_state = {"text": "", "count": 0}


def counted_refusal(refused):
    """Counts the request now arriving against the limit file's number k;
    refused(count, k) tells whether it is refused."""
    try:
        with open(LOG + ".limit") as f:
            text = f.read().strip()
    except OSError:
        text = ""
    with limit_lock:
        if text != limit_state["text"]:
            limit_state["text"] = text
            limit_state["count"] = 0
        if not text:
            return False
        limit_state["count"] += 1
        return refused(limit_state["count"], text.split()[0])


def first_key(body):
    start = body.find(b"<Key>")
    end = body.find(b"</Key>", start)
    return body[start + 5:end] if start >= 0 and end > start else b""


def copies_elsewhere(method, target, fields):
    source = fields.get("x-amz-copy-source")
    if method != "PUT" or not source:
        return False
    path = urllib.parse.unquote(target.split("?", 1)[0])
    return "/" + urllib.parse.unquote(source).lstrip("/") != path


# --- Listing answers: the list-* modes ---------------------------------

LISTING_ITEM = re.compile(rb"<(Contents|CommonPrefixes)>.*?</\1>", re.S)
first_pages = {}
first_pages_lock = threading.Lock()


def listing_query(method, target):
    """The query of a GET on a bucket as (name, value) pairs, or None."""
    path, _, query = target.partition("?")
    if method != "GET" or not path.strip("/") or "/" in path.strip("/"):
        return None
    return urllib.parse.parse_qsl(query, keep_blank_values=True)


def without_next_marker(body):
    return re.sub(rb"<NextMarker>.*?</NextMarker>|<NextMarker/>", b"", body, flags=re.S)


def only_folder_marker(body, prefix):
    """The page with every item but the key equal to `prefix` dropped."""
    kept = []

    def keep(match):
        key = re.search(rb"<Key>(.*?)</Key>", match.group(0), re.S)
        if key and html.unescape(key.group(1).decode("utf-8")) == prefix:
            kept.append(match.group(0))
            return match.group(0)
        return b""

    page = LISTING_ITEM.sub(keep, body)
    if page != body:
        page = re.sub(rb"<IsTruncated>\w*</IsTruncated>", b"<IsTruncated>true</IsTruncated>", page)
    return without_next_marker(page)


def changed_listing(method, target, status, body):
    """The answer the list-* modes relay in place of `body`."""
    query = listing_query(method, target)
    if not MODE.startswith("list-") or query is None or status != 200 or b"<ListBucketResult" not in body:
        return body
    if MODE == "list-no-next-marker":
        return without_next_marker(body)
    if MODE == "list-hide-entries":
        return only_folder_marker(body, dict(query).get("prefix", ""))
    if MODE == "list-repeat-first":
        listing = (target.partition("?")[0],
                   tuple(sorted(pair for pair in query if pair[0] != "marker")))
        with first_pages_lock:
            if "marker" not in dict(query):
                first_pages[listing] = body
            return first_pages.get(listing, body)
    return body

# --- end of the list-* modes ----------------------------------------------


# ---- answer:<request>:<status>:<code>[:forwarded] ----

CHUNK_SET_LISTING = re.compile(
    r"[?&]prefix=[^&]*[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/(&|$)")


def request_kind(method, target, fields):
    if method == "PUT" and copies_elsewhere(method, target, fields):
        return "copy"
    if method == "PUT" and "x-amz-meta-vorlanenode" in fields:
        return "chunk-put"
    if method == "POST" and "?delete" in target:
        return "delete"
    if method == "GET" and CHUNK_SET_LISTING.search(target):
        return "chunk-list"
    query = listing_query(method, target)
    if query is not None and dict(query).get("prefix", "").endswith("/"):
        return "folder-list"
    return None


def taught_answer(method, target, fields):
    """In an "answer:" mode, (status, body, forwarded first) for a request
    of the kind it names; None for any other request or mode."""
    if not MODE.startswith("answer:"):
        return None
    parts = MODE.split(":")
    if request_kind(method, target, fields) != parts[1]:
        return None
    code = parts[3]
    body = b"" if code == "-" else (
        b'<?xml version="1.0" encoding="UTF-8"?><Error><Code>' + code.encode("ascii") +
        b"</Code><Message>Answered by the test.</Message><RequestId>0</RequestId></Error>")
    return int(parts[2]), body, parts[4:] == ["forwarded"]


def reply_taught(wfile, taught):
    status, body, _ = taught
    headers = [("Content-Type", "application/xml")] if body else []
    reply(wfile, status, http.client.responses.get(status, "Answer"), headers, body)


def record(method, target, status, body, refused=False, changed=False):
    with log_lock, open(LOG, "a") as log:
        log.write("%s %s %d keys=%d%s%s\n" % (method, target, status, body.count(b"<Key>"),
                                              " refused" if refused else "",
                                              " changed" if changed else ""))


# --- "ranges": answers to ranged GETs that are not the range asked for ---
objects_lock = threading.Lock()
objects = {}


def object_path(target):
    return urllib.parse.unquote(target.split("?", 1)[0])


def keep_object(method, target, fields, body, status):
    """Keeps the bytes of an object written by a plain PUT."""
    if method == "PUT" and status == 200 and "?" not in target and "x-amz-copy-source" not in fields:
        with objects_lock:
            objects[object_path(target)] = body


def ranges_answer():
    try:
        with open(LOG + ".ranges") as f:
            return f.read().strip()
    except OSError:
        return ""


def other_range(first, last, size):
    """Another range of about the same length in an object of `size` bytes:
    from its first byte, or from its second when that is where the asked
    range starts."""
    start = 0 if first > 0 else 1
    return start, min(start + last - first, size - 1)


def change_range_answer(target, fields, headers, answer):
    """The (status, headers, body) that replace a 206 answer to a ranged
    GET, or None to leave it."""
    kind = ranges_answer()
    if kind not in ("whole", "shifted", "relabelled"):
        return None
    content_range = dict((n.lower(), v) for n, v in headers).get("content-range", "")
    try:
        span, size = content_range.split(" ", 1)[1].split("/")
        first, last = (int(x) for x in span.split("-"))
        size = int(size)
    except (IndexError, ValueError):
        return None
    with objects_lock:
        whole = objects.get(object_path(target))
    if kind != "relabelled" and (whole is None or len(whole) != size):
        return None
    others = [(n, v) for n, v in headers if n.lower() != "content-range"]
    if kind == "whole":
        return 200, others, whole
    start, end = other_range(first, last, size)
    others.append(("Content-Range", "bytes %d-%d/%d" % (start, end, size)))
    return 206, others, answer if kind == "relabelled" else whole[start:end + 1]


def reply(wfile, status, reason, headers, body, head_only=False):
    out = b"HTTP/1.1 %d %s\r\n" % (status, reason.encode("latin-1"))
    for name, value in headers:
        if name.lower() in ("connection", "transfer-encoding", "content-length"):
            continue
        out += b"%s: %s\r\n" % (name.encode("latin-1"), value.encode("latin-1"))
    length = headers_length(headers, body, head_only)
    out += b"Content-Length: %d\r\nConnection: close\r\n\r\n" % length
    wfile.write(out + (b"" if head_only else body))


def headers_length(headers, body, head_only):
    if head_only:
        for name, value in headers:
            if name.lower() == "content-length":
                return int(value)
        return 0
    return len(body)


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        try:
            self.serve()
        except OSError:
            pass

    def serve(self):
        head, fields = scripted_http.read_head(self.rfile)
        if head is None:
            return
        request_line = head.decode("latin-1").split("\r\n", 1)[0]
        method, target, _ = request_line.split(" ", 2)
        body = b""
        if fields.get("expect", "").lower() == "100-continue":
            self.wfile.write(b"HTTP/1.1 100 Continue\r\n\r\n")
            self.wfile.flush()
        if "content-length" in fields:
            body = self.rfile.read(int(fields["content-length"]))
        taught = taught_answer(method, target, fields)
        if taught and not taught[2]:
            record(method, target, taught[0], body, refused=True)
            reply_taught(self.wfile, taught)
            return
        is_delete = method == "POST" and "?delete" in target
        if is_delete and MODE == "delete-error":
            document = (b'<?xml version="1.0" encoding="UTF-8"?><DeleteResult>'
                        b"<Error><Key>" + first_key(body) + b"</Key><Code>InternalError</Code>"
                        b"<Message>We encountered an internal error.</Message></Error>"
                        b"</DeleteResult>")
            record(method, target, 200, body)
            reply(self.wfile, 200, "OK", [("Content-Type", "application/xml")], document)
            return
        if is_delete and MODE == "delete-405":
            record(method, target, 405, body)
            reply(self.wfile, 405, "Method Not Allowed", [], b"")
            return
        if ((method == "PUT" and MODE == "put-limit" and counted_refusal(lambda n, k: n > int(k)))
                or (MODE == "refuse-one" and counted_refusal(lambda n, k: n == int(k)))
                or (MODE == "refuse-from" and counted_refusal(lambda n, k: n >= int(k)))
                or (MODE.startswith("refuse-set") and counted_refusal(
                    lambda n, k: str(n) in k.split(",")))):
            if method == "HEAD" and MODE == "refuse-set-404-head":
                record(method, target, 404, body, refused=True)
                reply(self.wfile, 404, "Not Found", [], b"", head_only=True)
                return
            document = (b'<?xml version="1.0" encoding="UTF-8"?><Error>'
                        b"<Code>AccessDenied</Code><Message>Refused by the test.</Message></Error>")
            record(method, target, 403, body, refused=True)
            reply(self.wfile, 403, "Forbidden", [("Content-Type", "application/xml")], document,
                  head_only=method == "HEAD")
            return
        if method == "DELETE" and MODE == "hold-deletes":
            time.sleep(0.25)
        connection = http.client.HTTPConnection(SERVER, timeout=60)
        connection.putrequest(method, target, skip_host=True, skip_accept_encoding=True)
        for line in head.decode("latin-1").split("\r\n")[1:]:
            if ":" in line:
                name, value = line.split(":", 1)
                if name.strip().lower() not in ("connection", "expect"):
                    connection.putheader(name.strip(), value.strip())
        connection.endheaders(body if body else None)
        response = connection.getresponse()
        answer = response.read()
        status, reason, headers = response.status, response.reason, response.getheaders()
        changed = None
        if MODE == "ranges":
            keep_object(method, target, fields, body, status)
            if method == "GET" and "range" in fields and status == 206:
                changed = change_range_answer(target, fields, headers, answer)
        if changed:
            status, headers, answer = changed
            reason = "OK" if status == 200 else reason
        record(method, target, status, body, changed=bool(changed))
        if taught:
            reply_taught(self.wfile, taught)
            connection.close()
            return
        answer = changed_listing(method, target, status, answer)
        if MODE == "copy-without-etag" and copies_elsewhere(method, target, fields):
            headers = [(name, value) for name, value in headers if name.lower() != "etag"]
            answer = b""
        reply(self.wfile, status, reason, headers, answer,
              head_only=method == "HEAD")
        connection.close()


scripted_http.serve(Handler)
