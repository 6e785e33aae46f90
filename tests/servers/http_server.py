#!/usr/bin/env python3
"""Scripted HTTP server for the tests, on 127.0.0.1 with an ephemeral port.

Usage: http_server.py ROUTES.json [ROOT]
Prints the port on the first line of standard output, then serves until killed.

ROUTES maps a request target (path with query) to an answer:
  {"status": 200, "body": "text", "type": "text/html" (absent: no Content-Type),
   "redirect": "/other" (302 with Location), "stall": seconds (send headers, then stall),
   "headers": {"Name": "value"}, "delay": seconds (wait, then answer as usual),
   "file": name (the body is that file below ROOT, read when asked),
   "silent": seconds (read the request, answer nothing, then close),
   "drip": bytes per second (no length; send "x" at that rate until the client goes),
   "endless": true (no length; send "x" as fast as the client takes it),
   "stall_first": n (the first request gets the headers and n bytes of the body, then a stall
                     of an hour; later requests get the whole body),
   "gzip": true (the body is sent gzip-compressed with Content-Encoding: gzip),
   "gzip_zeros": n (the body is n zero bytes, sent gzip-compressed: a "gzip bomb")}
Targets not in ROUTES are served from ROOT (when given) with a Content-Type by extension, a
Last-Modified and an ETag, and answered 304 to a conditional GET that names the current version;
otherwise answered 404. Every request is appended to ROUTES + ".log" as its request line, then one
line per header starting with a tab, then the status as a line "\t:status: N", then an empty
line.
"""
import functools
import gzip
import json
import zlib
import mimetypes
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from email.utils import formatdate, parsedate_to_datetime
from urllib.parse import unquote, urlsplit

ROUTES = {}
ROOT = None
LOG = None
LOG_LOCK = threading.Lock()
STALLED = set()  # targets whose first request was stalled


@functools.lru_cache(maxsize=4)
def gzip_zeros(count):
    """A gzip stream of `count` zero bytes, made a megabyte at a time."""
    out = zlib.compressobj(9, zlib.DEFLATED, 31)
    block = bytes(1 << 20)
    parts = []
    for _ in range(count >> 20):
        parts.append(out.compress(block))
    parts.append(out.compress(bytes(count & ((1 << 20) - 1))))
    parts.append(out.flush())
    return b"".join(parts)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True  # headers and body go out at once, no delayed-ACK stalls

    def log_message(self, *args):
        pass

    def send_response(self, code, message=None):
        # Logged before anything reaches the client, so that a client that got its answer
        # finds its request in the log.
        self.status = code
        if not self.recorded:
            self.record()
        super().send_response(code, message)

    def record(self):
        entry = "%s %s\n" % (self.command, self.path)
        entry += "".join("\t%s: %s\n" % (k, v) for k, v in self.headers.items())
        entry += "\t:status: %s\n" % getattr(self, "status", 0)
        self.recorded = True
        with LOG_LOCK:
            with open(LOG, "a", encoding="latin-1") as f:
                f.write(entry + "\n")

    def answer(self, send_body):
        self.recorded = False
        self.status = 0
        try:
            self.respond(send_body)
        finally:
            if not self.recorded:
                self.record()

    def respond(self, send_body):
        target = self.path
        if target.startswith("http://"):  # proxied request: absolute form
            parts = urlsplit(target)
            target = parts.path + ("?" + parts.query if parts.query else "")
        route = ROUTES.get(target)
        if route is not None and ("silent" in route or "drip" in route or "endless" in route):
            return self.stream(route, send_body)
        if route is None and ROOT is not None:
            local = os.path.join(ROOT, unquote(urlsplit(target).path).lstrip("/"))
            if os.path.isdir(local):
                local = os.path.join(local, "index.htm")
            if os.path.isfile(local):
                with open(local, "rb") as f:
                    body = f.read()
                ctype = mimetypes.guess_type(local)[0] or "application/octet-stream"
                if local.endswith((".htm", ".html")):
                    ctype = "text/html"
                mtime = int(os.path.getmtime(local))
                etag = '"%x-%x"' % (len(body), mtime)
                since = self.headers.get("If-Modified-Since")
                current = self.headers.get("If-None-Match") == etag or (
                    since is not None and self.headers.get("If-None-Match") is None and
                    parsedate_to_datetime(since).timestamp() >= mtime)
                if current:
                    self.send_response(304)
                    self.send_header("ETag", etag)
                    self.end_headers()
                    return
                route = {"status": 200, "body_bytes": body, "type": ctype,
                         "headers": {"Last-Modified": formatdate(mtime, usegmt=True),
                                     "ETag": etag}}
        if route is None:
            route = {"status": 404, "body": "not found", "type": "text/html"}
        body = route.get("body_bytes")
        if body is None and "file" in route:
            with open(os.path.join(ROOT, route["file"]), "rb") as f:
                body = f.read()
        if body is None:
            body = route.get("body", "").encode("latin-1")
        if route.get("gzip") or "gzip_zeros" in route:
            if "gzip_zeros" in route:
                body = gzip_zeros(route["gzip_zeros"])
            else:
                body = gzip.compress(body)
            route = dict(route)
            route["headers"] = dict(route.get("headers", {}), **{"Content-Encoding": "gzip"})
        status = route.get("status", 200)
        if "redirect" in route:
            status = route.get("status", 302)
        if "delay" in route:
            time.sleep(route["delay"])
        self.send_response(status)
        if "type" in route and route["type"] is not None:
            self.send_header("Content-Type", route["type"])
        if "redirect" in route:
            self.send_header("Location", route["redirect"])
        for k, v in route.get("headers", {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if "stall" in route:
            self.wfile.flush()
            time.sleep(route["stall"])
            return
        if "stall_first" in route and send_body:
            with LOG_LOCK:
                first = target not in STALLED
                STALLED.add(target)
            if first:
                self.wfile.write(body[:route["stall_first"]])
                self.wfile.flush()
                time.sleep(3600)
                return
        if send_body:
            self.wfile.write(body)

    def stream(self, route, send_body):
        if "silent" in route:
            self.record()
            time.sleep(route["silent"])
            self.close_connection = True
            return
        self.send_response(route.get("status", 200))
        self.send_header("Content-Type", route.get("type", "text/html"))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        if not send_body:
            return
        try:
            if "drip" in route:
                while True:
                    self.wfile.write(b"x" * route["drip"])
                    self.wfile.flush()
                    time.sleep(1)
            chunk = b"<a href=x.htm>" + b"x" * 65522
            while True:
                self.wfile.write(chunk)
        except OSError:
            pass

    def do_GET(self):
        self.answer(True)

    def do_HEAD(self):
        self.answer(False)


def main():
    global ROUTES, ROOT, LOG
    routes_path = sys.argv[1]
    with open(routes_path) as f:
        ROUTES = json.load(f)
    ROOT = sys.argv[2] if len(sys.argv) > 2 else None
    LOG = routes_path + ".log"
    open(LOG, "w").close()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
