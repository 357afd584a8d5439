"""A test server for the plug-in installer, on 127.0.0.1 over TLS with a fresh self-signed certificate.

  /usr/bin/python3 plugin_cloud.py <dir>
writes its test CA to <dir>/ca.pem and prints "ready port=<port>" once listening; runs until it is terminated.
  GET /api/plugins.list   the text of <dir>/list.json (401 unless "Authorization: Bearer <dir>/token")
  GET /files/<path>       the file <dir>/files/<path> (pieces other than "", "." and "..")
  /stall/<repo>.git/...   as /git/, but the upload request after the ref advertisement is never answered
  GET /stall-file/<name>  never answered
  /git/<repo>.git/...     git's smart HTTP protocol over "git http-backend" for the bare repositories in
                          <dir>/git, with basic authentication against <dir>/gituser ("name:password")
Every request path is appended to <dir>/requests.log.
"""

import base64
import http.server
import os
import socketserver
import ssl
import subprocess
import sys
import threading

DIR = sys.argv[1]
STALLED = threading.Event()  # never set: a stalled request holds its connection until the server ends


def read(name, default=""):
    try:
        with open(os.path.join(DIR, name), "rb") as f:
            return f.read()
    except OSError:
        return default.encode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, code, body=b"", ctype="application/json", headers=None):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        with open(os.path.join(DIR, "requests.log"), "a") as log:
            log.write(self.path + "\n")
        path, _, query = self.path.partition("?")
        if path == "/api/plugins.list":
            token = read("token").decode().strip()
            if self.headers.get("Authorization", "") != "Bearer " + token:
                return self.reply(401, b'{"error_type":"auth","error_code":1,"error_description":"no"}')
            return self.reply(200, read("list.json", '{"ok":false}'))
        if path.startswith("/files/"):
            name = path[len("/files/"):]
            full = os.path.join(DIR, "files", name)
            if any(p in ("", ".", "..") for p in name.split("/")) or not os.path.isfile(full):
                return self.reply(404, b"")
            with open(full, "rb") as f:
                return self.reply(200, f.read(), "application/octet-stream")
        if path.startswith("/stall-file/"):
            STALLED.wait()
            return
        if path.startswith("/git/"):
            return self.git(path[len("/git"):], query)
        if path.startswith("/stall/"):
            if self.command == "POST":
                STALLED.wait()
                return
            return self.git(path[len("/stall"):], query)
        self.reply(404, b"")

    def git(self, path_info, query):
        want = base64.b64encode(read("gituser").strip()).decode()
        if self.headers.get("Authorization", "") != "Basic " + want:
            return self.reply(401, b"", "text/plain", {"WWW-Authenticate": 'Basic realm="git"'})
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length) if length else b""
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "GIT_PROJECT_ROOT": os.path.join(DIR, "git"),
            "GIT_HTTP_EXPORT_ALL": "1",
            "PATH_INFO": path_info,
            "QUERY_STRING": query,
            "REQUEST_METHOD": self.command,
            "CONTENT_TYPE": self.headers.get("Content-Type", ""),
            "CONTENT_LENGTH": str(len(body)),
            "REMOTE_USER": "user",
            "REMOTE_ADDR": "127.0.0.1",
            "HOME": DIR,
        }
        if self.headers.get("Git-Protocol"):
            env["GIT_PROTOCOL"] = self.headers["Git-Protocol"]
        out = subprocess.run(["git", "http-backend"], input=body, env=env, capture_output=True).stdout
        head, _, rest = out.partition(b"\r\n\r\n")
        code, headers, ctype = 200, {}, "text/plain"
        for line in head.split(b"\r\n"):
            k, _, v = line.decode().partition(":")
            v = v.strip()
            if k.lower() == "status":
                code = int(v.split()[0])
            elif k.lower() == "content-type":
                ctype = v
            elif k:
                headers[k] = v
        self.reply(code, rest, ctype, headers)

    do_GET = handle_any
    do_POST = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    # A test CA and a server certificate it signs for the address 127.0.0.1 (an IP entry only, as a
    # certificate for an address is written).
    ca, ca_key = os.path.join(DIR, "ca.pem"), os.path.join(DIR, "ca.key")
    cert, key, csr = os.path.join(DIR, "cert.pem"), os.path.join(DIR, "key.pem"), os.path.join(DIR, "leaf.csr")
    ext = os.path.join(DIR, "leaf.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca, "-days", "2",
            "-subj", "/CN=plugin test CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    openssl("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert,
            "-days", "2", "-extfile", ext)
    srv = Server(("127.0.0.1", 0), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    print("ready port=%d" % srv.server_address[1], flush=True)
    threading.Event().wait()


main()
