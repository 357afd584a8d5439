#!/usr/bin/env python3
"""A small HTTP server for the request node's tests: prints "listening <port>" once it accepts connections.

/echo answers 200 with a JSON description of the request and sets two cookies and a header twice;
/missing answers 404 with a JSON body; /html an HTML page; /empty an empty body.
/redirect?to=<url>&code=<status> answers a redirect to <url>; /gzip and /deflate answer a JSON body in that
content encoding whatever the request asked for; /raw answers JSON that a float64 cannot hold; /broken
answers a JSON text with a syntax error.
"""
import gzip
import json
import sys
import zlib
from urllib.parse import parse_qs, urlsplit
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, ctype="application/json", extra=()):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        url = urlsplit(self.path)
        query = {k: v[0] for k, v in parse_qs(url.query).items()}
        if url.path == "/redirect":
            self.send_response(int(query.get("code", "302")))
            self.send_header("Location", query["to"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if url.path in ("/gzip", "/deflate"):
            plain = json.dumps({"encoded": url.path[1:], "accept": self.headers.get("Accept-Encoding", "")}).encode()
            data = gzip.compress(plain) if url.path == "/gzip" else zlib.compress(plain)
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Encoding", url.path[1:])
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            return
        if url.path == "/raw":
            return self.answer(200, '{ "big": 123456789012345678901234567890, "huge": 1e400,\n  "s": "<a&b>" }')
        if url.path == "/broken":
            return self.answer(200, '{"a": 1,}')
        if self.path == "/missing":
            return self.answer(404, json.dumps({"error": "nope"}))
        if self.path == "/html":
            return self.answer(200, "<html><body>hi</body></html>", "text/html")
        if self.path == "/empty":
            return self.answer(200, "", "text/plain")
        desc = {
            "method": self.command,
            "path": self.path,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body": body,
        }
        extra = [("Set-Cookie", "a=1"), ("Set-Cookie", "b=two; Path=/; HttpOnly"), ("X-Twice", "one"), ("X-Twice", "two")]
        self.answer(200, json.dumps(desc), extra=extra)

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = handle_any


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print("listening", server.server_address[1], flush=True)
server.serve_forever()
