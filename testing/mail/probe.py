#!/usr/bin/python3
"""Reads a folder of the test account with Python's imaplib (an independent client) and prints one JSON
object: {"<uid>": [flags...], ...}. Usage: probe.py --dir DIR --port N FOLDER"""
import argparse
import imaplib
import json
import os
import re
import ssl

from mail_servers import PASSWORD, USER, imap_utf7

ap = argparse.ArgumentParser()
ap.add_argument("--dir", required=True)
ap.add_argument("--port", type=int, required=True)
ap.add_argument("folder")
args = ap.parse_args()
ctx = ssl.create_default_context(cafile=os.path.join(args.dir, "ca.pem"))
c = imaplib.IMAP4_SSL("127.0.0.1", args.port, ssl_context=ctx)
c.login(USER, PASSWORD)
c.select('"' + imap_utf7(args.folder) + '"', readonly=True)
typ, data = c.fetch("1:*", "(UID FLAGS)")
out = {}
for line in data:
    if not line:
        continue
    text = line.decode() if isinstance(line, bytes) else line[0].decode()
    m = re.search(r"UID (\d+)", text)
    f = re.search(r"FLAGS \(([^)]*)\)", text)
    if m:
        out[m.group(1)] = sorted(x for x in (f.group(1).split() if f else []) if x != "\\Recent")
c.logout()
print(json.dumps(out))
