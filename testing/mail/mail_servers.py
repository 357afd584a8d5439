#!/usr/bin/python3
"""Real mail servers for the mail node tests, on 127.0.0.1 free ports, until standard input closes.

Starts Debian's dovecot (IMAP, implicit TLS only, its own configuration in DIR/dovecot) with one account
whose folders are seeded over IMAP APPEND with messages made by Python's email package, and aiosmtpd on
three ports (STARTTLS with AUTH, implicit TLS with AUTH LOGIN only, plain with AUTH offered in the clear),
storing every envelope under DIR/smtp. Two TCP relays in front of dovecot cut or stall a connection once
the server has sent 256 KiB, and one TLS port presents a certificate no test trusts. When run as root,
dovecot runs as nobody (runuser) and its folders belong to nobody.

Writes DIR/ca.pem, the attachment contents under DIR/fixtures and, when all is up, DIR/ready: "ready imaps=N cut=N stall=N starttls=N smtps=N
plain=N untrusted=N".
"""
import argparse
import asyncio
import base64
import datetime
import email.message
import email.policy
import email.utils
import grp
import imaplib
import json
import os
import pwd
import random
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

USER = "alice"
PASSWORD = "imap-pw-Quartz7"
SMTP_USER = "mailer"
SMTP_PASSWORD = "smtp-pw-Basalt9"
CUT_AFTER = 256 * 1024


_taken_ports = set()


def free_port():
    """A free port just below the kernel's range for outgoing connections and for bind(0). The servers bind
    their ports a few seconds from now (dovecot starts and is seeded first); a port from that range could
    meanwhile become the local port of some other test's connection."""
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        low = int(f.read().split()[0])
    pick = random.SystemRandom()
    for _ in range(500):
        port = pick.randrange(max(1024, low - 10000), low)
        if port in _taken_ports:
            continue
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
        _taken_ports.add(port)
        return port
    raise RuntimeError("no free port below %d" % low)


def make_cert(dir_, name, ca=None):
    key = ec.generate_private_key(ec.SECP256R1())
    now = datetime.datetime.now(datetime.timezone.utc)
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name)])
    builder = (x509.CertificateBuilder().subject_name(subject).public_key(key.public_key())
               .serial_number(x509.random_serial_number())
               .not_valid_before(now - datetime.timedelta(days=1)).not_valid_after(now + datetime.timedelta(days=30)))
    if ca is None:
        builder = builder.issuer_name(subject).add_extension(x509.BasicConstraints(ca=True, path_length=None), True)
        cert = builder.sign(key, hashes.SHA256())
    else:
        ca_key, ca_cert = ca
        import ipaddress
        builder = builder.issuer_name(ca_cert.subject).add_extension(
            x509.SubjectAlternativeName([x509.DNSName("localhost"), x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]),
            False)
        cert = builder.sign(ca_key, hashes.SHA256())
    with open(os.path.join(dir_, name + ".key"), "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    with open(os.path.join(dir_, name + ".pem"), "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    return key, cert


# --- messages ---------------------------------------------------------------------------------------------

def msg(subject, frm="Ann Example <ann@example.com>", to="bob@example.com", date="Wed, 01 May 2024 10:00:00 +0000",
        mid=None, **headers):
    m = email.message.EmailMessage(policy=email.policy.SMTP)
    if frm:
        m["From"] = frm
    if to:
        m["To"] = to
    for k, v in headers.items():
        m[k.replace("_", "-")] = v
    if subject is not None:
        m["Subject"] = subject
    if date:
        m["Date"] = date
    if mid:
        m["Message-ID"] = mid
    return m


def raw(text):
    return text.replace("\n", "\r\n").encode()


PDF = b"%PDF-1.4\n" + bytes(range(256)) * 4
PNG = b"\x89PNG\r\n\x1a\n" + bytes(reversed(range(256))) * 3


def samples():
    out = []
    m = msg("Plain hello", to="bob@example.com, Carl Doe <carl@example.org>", mid="<plain-1@example.com>")
    m.set_content("Hello Bob\n")
    out.append(m)
    m = msg("Html only", mid="<html-2@example.com>")
    m.set_content("<p>Hi <b>there</b></p>", subtype="html")
    out.append(m)
    m = msg("Alternative", mid="<alt-3@example.com>")
    m.set_content("Plain part\n")
    m.add_alternative("<b>Html part</b>", subtype="html")
    out.append(m)
    m = msg("Grüße aus Köln", frm="Jörg Müller <joerg@example.de>", to="bob@example.com",
            Cc="c1@example.com, Zoë <c2@example.com>", Bcc="hidden@example.com", mid="<utf-4@example.com>")
    m.set_content("Schöne Grüße\n")
    out.append(m)
    out.append(raw("From: ann@example.com\nTo: bob@example.com\nSubject: Latin\nDate: Wed, 01 May 2024 10:00:00 +0000\n"
                   "MIME-Version: 1.0\nContent-Type: text/plain; charset=iso-8859-1\n"
                   "Content-Transfer-Encoding: quoted-printable\n\nCaf=E9 cr=E8me\n"))
    out.append(raw("From: ann@example.com\nTo: bob@example.com\nSubject: Capitals\nDate: Wed, 01 May 2024 10:00:00 +0000\n"
                   "MIME-Version: 1.0\nContent-Type: TEXT/PLAIN\n\nshouting\n"))
    out.append(raw("From: ann@example.com\nTo: bob@example.com\nSubject: Two texts\nDate: Wed, 01 May 2024 10:00:00 +0000\n"
                   "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=BB\n\n--BB\nContent-Type: text/plain\n\nfirst\n"
                   "--BB\nContent-Type: text/plain\n\nsecond\n--BB--\n"))
    m = msg("With files", mid="<files-8@example.com>")
    m.set_content("See the files.\n")
    m.add_attachment(PDF, maintype="application", subtype="pdf", filename="a.pdf")
    m.add_attachment(PNG, maintype="image", subtype="png", filename="b.png")
    out.append(m)
    out.append(raw("From: ann@example.com\nTo: bob@example.com\nSubject: Nameless\nDate: Wed, 01 May 2024 10:00:00 +0000\n"
                   "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=BB\n\n--BB\nContent-Type: text/plain\n\nbody\n"
                   "--BB\nContent-Type: application/octet-stream\nContent-Disposition: attachment\n"
                   "Content-Transfer-Encoding: base64\n\nAAEC\n--BB--\n"))
    out.append(raw("From: ann@example.com\nTo: bob@example.com\nSubject: Undated\n\nno date here\n"))
    m = msg("Paths", mid="<paths-11@example.com>")
    m.set_content("paths\n")
    m.add_attachment(b"#!/bin/sh\necho evil\n", maintype="application", subtype="x-sh", filename="../../x.sh")
    m.add_attachment(b"report\n", maintype="text", subtype="plain", filename="docs/r.txt")
    out.append(m)
    m = msg("Same names")
    m.set_content("twice\n")
    m.add_attachment(b"first copy", maintype="application", subtype="pdf", filename="a.pdf")
    m.add_attachment(b"second copy", maintype="application", subtype="pdf", filename="a.pdf")
    out.append(m)
    out.append(raw("From: ann@example.com\nTo: bob@example.com\nSubject: No text\nDate: Wed, 01 May 2024 10:00:00 +0000\n"
                   "MIME-Version: 1.0\nContent-Type: application/octet-stream\n\nbinary\n"))
    return out


def search_folder():
    now = datetime.datetime.now(datetime.timezone.utc)
    items = []
    for subject, frm, body, age in [("Invoice 2201", "billing@shop.example", "Total 10 EUR", 0),
                                    ("Invoice 1999", "billing@shop.example", "Total 99 EUR", 400),
                                    ("Lunch", "friend@example.com", "Pizza at noon", 0),
                                    ("Grüße", "joerg@example.de", "Hallo Welt", 1)]:
        m = msg(subject, frm=frm, date=email.utils.format_datetime(now - datetime.timedelta(days=age)))
        m.set_content(body + "\n")
        items.append((m, now - datetime.timedelta(days=age)))
    return items


def large():
    m = msg("Large", mid="<large@example.com>")
    m.set_content("big attachment follows\n")
    m.add_attachment(os.urandom(1024 * 1024), maintype="application", subtype="octet-stream", filename="big.bin")
    return m


def seed(port, ca_file):
    ctx = ssl.create_default_context(cafile=ca_file)
    deadline = time.time() + 20
    while True:
        try:
            c = imaplib.IMAP4_SSL("127.0.0.1", port, ssl_context=ctx)
            break
        except OSError:
            if time.time() > deadline:
                raise
            time.sleep(0.05)
    c.login(USER, PASSWORD)

    def put(folder, m, when=None, flags=""):
        data = m if isinstance(m, bytes) else m.as_bytes()
        t = imaplib.Time2Internaldate(when.timestamp() if when else time.time())
        typ, ans = c.append(folder, flags, t, data)
        assert typ == "OK", ans

    for folder in ["Samples", "Hundred", "Empty", "Search", "Delete", "Attach", "MarkRead", "Large", "Entwürfe"]:
        c.create(imap_utf7(folder))
    for m in samples():
        put("Samples", m)
    for i in range(1, 101):
        m = msg("m%d" % i)
        m.set_content("number %d\n" % i)
        put("Hundred", m)
    for m, when in search_folder():
        put("Search", m, when)
    for i in range(1, 4):
        m = msg("delete me %d" % i)
        m.set_content("d%d\n" % i)
        put("Delete", m, flags="(\\Seen)" if i == 1 else "")
    for m in samples():
        put("Attach", m)
    for i in range(1, 3):
        m = msg("unread %d" % i)
        m.set_content("u%d\n" % i)
        put("MarkRead", m)
    put("Large", large())
    m = msg("Entwurf")
    m.set_content("draft\n")
    put(imap_utf7("Entwürfe"), m)
    c.logout()


def imap_utf7(s):
    out, buf = [], []

    def flush():
        if buf:
            b = base64.b64encode("".join(buf).encode("utf-16-be")).decode().rstrip("=").replace("/", ",")
            out.append("&" + b + "-")
            buf.clear()
    for ch in s:
        if 0x20 <= ord(ch) <= 0x7e:
            flush()
            out.append("&-" if ch == "&" else ch)
        else:
            buf.append(ch)
    flush()
    return "".join(out)


# --- dovecot ----------------------------------------------------------------------------------------------

def start_dovecot(dir_, port, cert, key):
    as_root = os.getuid() == 0
    user = "nobody" if as_root else pwd.getpwuid(os.getuid()).pw_name
    pw = pwd.getpwnam(user)
    group = grp.getgrgid(pw.pw_gid).gr_name
    base = os.path.join(dir_, "dovecot")
    os.makedirs(base, exist_ok=True)
    for sub in ["run", "state", "home"]:
        os.makedirs(os.path.join(base, sub), exist_ok=True)
    shutil.copy(cert, os.path.join(base, "cert.pem"))
    shutil.copy(key, os.path.join(base, "key.pem"))
    with open(os.path.join(base, "passwd"), "w") as f:
        f.write("%s:{PLAIN}%s::::::\n" % (USER, PASSWORD))
    conf = os.path.join(base, "dovecot.conf")
    with open(conf, "w") as f:
        f.write(f"""
protocols = imap
listen = 127.0.0.1
base_dir = {base}/run
state_dir = {base}/state
log_path = {base}/dovecot.log
info_log_path = {base}/dovecot.log
ssl = required
ssl_cert = <{base}/cert.pem
ssl_key = <{base}/key.pem
default_internal_user = {user}
default_internal_group = {group}
default_login_user = {user}
mail_location = maildir:~/Maildir
mail_uid = {user}
mail_gid = {group}
first_valid_uid = 0
auth_mechanisms = plain login
auth_failure_delay = 0
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {base}/passwd
}}
userdb {{
  driver = static
  args = uid={user} gid={group} home={base}/home/%u
}}
service imap-login {{
  chroot =
  inet_listener imap {{
    port = 0
  }}
  inet_listener imaps {{
    port = {port}
    ssl = yes
  }}
}}
service anvil {{
  chroot =
}}
service stats {{
  unix_listener stats-reader {{
    user = {user}
  }}
  unix_listener stats-writer {{
    user = {user}
  }}
}}
""")
    if as_root:
        for root, dirs, files in os.walk(base):
            for n in dirs + files:
                os.chown(os.path.join(root, n), pw.pw_uid, pw.pw_gid)
        os.chown(base, pw.pw_uid, pw.pw_gid)
        argv = ["runuser", "-u", user, "--", "/usr/sbin/dovecot", "-F", "-c", conf]
    else:
        argv = ["/usr/sbin/dovecot", "-F", "-c", conf]
    return subprocess.Popen(argv, preexec_fn=die_with_parent, stdin=subprocess.DEVNULL)


def die_with_parent():
    os.setsid()
    import ctypes
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


# --- relays -----------------------------------------------------------------------------------------------

def relay(listen_port, target_port, mode, dir_):
    """Forwards to dovecot; after CUT_AFTER bytes from the server it closes (cut) or stops forwarding (stall)."""
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", listen_port))
    srv.listen(16)

    def pump(a, b, count):
        sent = 0
        try:
            while True:
                data = a.recv(65536)
                if not data:
                    break
                if count and sent + len(data) > CUT_AFTER:
                    with open(os.path.join(dir_, mode + ".hit"), "w") as f:
                        f.write("1")
                    if mode == "cut":
                        break
                    time.sleep(3600)
                b.sendall(data)
                sent += len(data)
        except OSError:
            pass
        for s in (a, b):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def serve():
        while True:
            c, _ = srv.accept()
            u = socket.create_connection(("127.0.0.1", target_port))
            threading.Thread(target=pump, args=(c, u, False), daemon=True).start()
            threading.Thread(target=pump, args=(u, c, True), daemon=True).start()
    threading.Thread(target=serve, daemon=True).start()


def untrusted_tls(port, cert, key):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    srv = socket.socket()
    srv.bind(("127.0.0.1", port))
    srv.listen(16)

    def serve():
        while True:
            c, _ = srv.accept()
            try:
                s = ctx.wrap_socket(c, server_side=True)
                s.sendall(b"* OK ready\r\n")
                s.close()
            except (OSError, ssl.SSLError):
                c.close()
    threading.Thread(target=serve, daemon=True).start()


# --- smtp -------------------------------------------------------------------------------------------------

def start_smtp(dir_, ports, ctx):
    from aiosmtpd.controller import Controller
    from aiosmtpd.smtp import AuthResult, LoginPassword
    sink = os.path.join(dir_, "smtp")
    os.makedirs(sink, exist_ok=True)
    counter = {"n": 0}
    lock = threading.Lock()

    def record(kind, payload):
        with lock:
            counter["n"] += 1
            path = os.path.join(sink, "%03d-%s.json" % (counter["n"], kind))
        with open(path + ".tmp", "w") as f:
            json.dump(payload, f)
        os.rename(path + ".tmp", path)

    class Auth:
        def __init__(self, kind):
            self.kind = kind

        def __call__(self, server, session, envelope, mechanism, auth_data):
            ok = (isinstance(auth_data, LoginPassword) and auth_data.login.decode() == SMTP_USER
                  and auth_data.password.decode() == SMTP_PASSWORD)
            record("auth", {"port": self.kind, "mechanism": mechanism, "ok": ok,
                            "tls": server.transport.get_extra_info("ssl_object") is not None})
            return AuthResult(success=ok, handled=False)

    class Handler:
        def __init__(self, kind):
            self.kind = kind

        async def handle_DATA(self, server, session, envelope):
            parsed = email.message_from_bytes(envelope.content, policy=email.policy.default)
            parts = []
            for p in parsed.walk():
                if p.is_multipart():
                    continue
                payload = p.get_payload(decode=True) or b""
                parts.append({"type": p.get_content_type(), "charset": p.get_content_charset(),
                              "cte": p.get("Content-Transfer-Encoding"), "disposition": p.get_content_disposition(),
                              "filename": p.get_filename(), "data": base64.b64encode(payload).decode()})
            record("mail", {"port": self.kind, "mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos,
                            "tls": server.transport.get_extra_info("ssl_object") is not None,
                            "headers": [[k, str(v)] for k, v in parsed.items()],
                            "raw_headers": envelope.content.split(b"\r\n\r\n", 1)[0].decode("latin-1"),
                            "content_type": parsed.get_content_type(), "parts": parts})
            return "250 OK"

    controllers = []
    common = dict(hostname="127.0.0.1", auth_required=False)
    c = Controller(Handler("starttls"), port=ports["starttls"], tls_context=ctx, require_starttls=False,
                   authenticator=Auth("starttls"), auth_require_tls=True, **common)
    controllers.append(c)
    c = Controller(Handler("smtps"), port=ports["smtps"], ssl_context=ctx, authenticator=Auth("smtps"),
                   auth_exclude_mechanism=["PLAIN"], auth_require_tls=False, **common)
    controllers.append(c)
    c = Controller(Handler("plain"), port=ports["plain"], authenticator=Auth("plain"), auth_require_tls=False,
                   **common)
    controllers.append(c)
    for c in controllers:
        c.start()
    return controllers


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    args = ap.parse_args()
    dir_ = os.path.abspath(args.dir)
    os.makedirs(dir_, exist_ok=True)
    ca = make_cert(dir_, "ca")
    make_cert(dir_, "server", ca)
    make_cert(dir_, "stranger")
    os.makedirs(os.path.join(dir_, "fixtures"), exist_ok=True)
    for name, data in [("a.pdf", PDF), ("b.png", PNG)]:
        with open(os.path.join(dir_, "fixtures", name), "wb") as f:
            f.write(data)
    ports = {k: free_port() for k in ["imaps", "cut", "stall", "starttls", "smtps", "plain", "untrusted"]}

    # dovecot's folders must be reachable by nobody when we are root, and its sockets' paths must fit a
    # Unix socket address (108 bytes); fall back to /tmp when they are not or do not.
    dove_dir = dir_
    tmp_dir = None
    longest_socket = os.path.join(dir_, "dovecot", "run", "token-login", "imap-urlauth-postlogin")
    unreachable = os.getuid() == 0 and subprocess.run(
        ["runuser", "-u", "nobody", "--", "test", "-x", dir_]).returncode != 0
    if unreachable or len(longest_socket.encode()) >= 100:
        tmp_dir = tempfile.mkdtemp(prefix="kv-mail-", dir="/tmp")  # not TMPDIR, which sits in the test folder
        os.chmod(tmp_dir, 0o755)
        dove_dir = tmp_dir
    dovecot = start_dovecot(dove_dir, ports["imaps"], os.path.join(dir_, "server.pem"), os.path.join(dir_, "server.key"))
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(os.path.join(dir_, "server.pem"), os.path.join(dir_, "server.key"))
    smtp = None
    try:
        seed(ports["imaps"], os.path.join(dir_, "ca.pem"))
        relay(ports["cut"], ports["imaps"], "cut", dir_)
        relay(ports["stall"], ports["imaps"], "stall", dir_)
        untrusted_tls(ports["untrusted"], os.path.join(dir_, "stranger.pem"), os.path.join(dir_, "stranger.key"))
        smtp = start_smtp(dir_, ports, ctx)
        with open(os.path.join(dir_, "ready.tmp"), "w") as f:
            f.write("ready " + " ".join("%s=%d" % kv for kv in ports.items()) + "\n")
        os.rename(os.path.join(dir_, "ready.tmp"), os.path.join(dir_, "ready"))
        sys.stdin.read()
    finally:
        for c in smtp or []:
            c.stop()
        try:
            os.killpg(dovecot.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            dovecot.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(dovecot.pid, signal.SIGKILL)
            dovecot.wait()
        if tmp_dir:
            shutil.rmtree(tmp_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
