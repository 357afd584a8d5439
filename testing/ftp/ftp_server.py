#!/usr/bin/python3
"""An FTP server for the FTP node tests: Debian's pyftpdlib on 127.0.0.1, a free control port, passive data
connections on free ports, one user over a fresh tree.

The tree (DIR/root) is the one tree.py makes, big.bin at 8 MiB. Data is throttled to 1 MiB/s each way so that
a test can stop a flow, or end the server, in the middle of a transfer of a few MiB.

Usage: ftp_server.py --dir DIR [--rate BYTES_PER_S] [--big BYTES]. --rate 0 leaves transfers unthrottled (the
benchmark). Writes DIR/ready ("ready port=N root=PATH user=U password=P") and ends when its standard input
closes.
"""
import argparse
import logging
import os
import sys
import threading

from tree import make_tree

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

USER = "robot"
PASSWORD = "ftp-test-pass"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--rate", type=int, default=1 << 20)
    ap.add_argument("--big", type=int, default=8 << 20)
    args = ap.parse_args()
    logging.basicConfig(level=logging.WARNING)
    root = os.path.join(args.dir, "root")
    make_tree(root, args.big)

    auth = DummyAuthorizer()
    auth.add_user(USER, PASSWORD, root, perm="elradfmwMT")
    dtp = ThrottledDTPHandler
    dtp.read_limit = args.rate
    dtp.write_limit = args.rate
    handler = FTPHandler
    handler.authorizer = auth
    handler.dtp_handler = dtp
    handler.passive_ports = None  # a free port for each data connection
    handler.permit_foreign_addresses = False
    handler.auth_failed_timeout = 0.1  # a wrong password is answered without the usual 3 s pause
    server = FTPServer(("127.0.0.1", 0), handler)
    port = server.socket.getsockname()[1]
    t = threading.Thread(target=server.serve_forever, kwargs={"blocking": True}, daemon=True)
    t.start()
    with open(os.path.join(args.dir, "ready.tmp"), "w") as f:
        f.write("ready port=%d root=%s user=%s password=%s\n" % (port, root, USER, PASSWORD))
    os.rename(os.path.join(args.dir, "ready.tmp"), os.path.join(args.dir, "ready"))
    sys.stdin.read()
    server.close_all()


if __name__ == "__main__":
    main()
