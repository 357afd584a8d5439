"""Starts a test server with a fresh test CA:

  /usr/bin/python3 harness.py --dir DIR cloud [--fixtures FILE] [server options...]
  /usr/bin/python3 harness.py --dir DIR plain [plain options...]

Creates DIR/ca.pem (trust it with SSL_CERT_FILE=DIR/ca.pem) and DIR/server.pem, DIR/server.key for 127.0.0.1
and localhost with the openssl command, then replaces itself with server.py or plain.py, which prints
"ready port=..." with the free port it took. The server's stdin is its lifetime: it ends when stdin is closed.
"""

import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"


def openssl(*args: str) -> None:
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_certs(d: str) -> None:
    """A one-run CA and a server certificate it signed; EC keys, valid for two days."""
    os.makedirs(d, exist_ok=True)
    p = lambda name: os.path.join(d, name)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", p("ca.key"), "-out", p("ca.pem"), "-days", "2",
            "-subj", "/CN=Kelvardine test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", *ec, "-keyout", p("server.key"), "-out", p("server.csr"), "-subj", "/CN=localhost")
    with open(p("server.ext"), "w", encoding="utf-8") as f:
        f.write("basicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
            "-CAcreateserial", "-out", p("server.pem"), "-days", "2", "-extfile", p("server.ext"))


def main() -> int:
    p = argparse.ArgumentParser(description="start a test server with a fresh test CA")
    p.add_argument("--dir", required=True)
    p.add_argument("kind", choices=["cloud", "plain"])
    args, rest = p.parse_known_args()
    d = os.path.abspath(args.dir)
    make_certs(d)
    common = ["--cert", os.path.join(d, "server.pem"), "--key", os.path.join(d, "server.key"),
              "--ready-file", os.path.join(d, "ready"), "--stdin-lifetime"]
    if args.kind == "cloud":
        if "--fixtures" not in rest:
            rest += ["--fixtures", os.path.join(HERE, "fixtures.json")]
        argv = [PYTHON, os.path.join(HERE, "server.py"), *common, *rest]
    else:
        argv = [PYTHON, os.path.join(HERE, "plain.py"), *common, *rest]
    sys.stdout.flush()
    os.execv(PYTHON, argv)
    return 1


if __name__ == "__main__":
    sys.exit(main())
