#!/usr/bin/python3
"""An SFTP server for the FTP node tests: Debian's OpenSSH sshd in the foreground on 127.0.0.1 and a free
port, with a throwaway host key, its pid file in DIR, password authentication only and a throwaway user
(AllowUsers) limited to internal-sftp. The user is created here and removed when the server ends, so this
needs root.

The tree is the one tree.py makes (big.bin at 64 MiB), in a fresh folder below /tmp owned by the user, so
that every parent folder is searchable for it.

Usage: sftp_server.py --dir DIR [--client-key PUBLIC_KEY_FILE]. With --client-key that key may log in too (the
benchmark's `sftp -b`, which cannot type a password). Writes DIR/ready ("ready port=N root=PATH user=U password=P
hostkey=PUBLIC_KEY_FILE otherkey=PUBLIC_KEY_FILE") and ends when its standard input closes.
"""
import argparse
import ctypes
import os
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from tree import make_tree

SSHD = "/usr/sbin/sshd"


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def die_with_parent():
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    os.setpgid(0, 0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--client-key")
    args = ap.parse_args()
    d = args.dir
    if os.geteuid() != 0:
        print("sftp_server.py: sshd with a password user needs root", file=sys.stderr)
        sys.exit(2)
    user = "kvsftp" + secrets.token_hex(4)
    password = secrets.token_urlsafe(12)
    top = tempfile.mkdtemp(prefix="kv-sftp-", dir="/tmp")  # not TMPDIR: the user must reach it
    os.chmod(top, 0o755)
    root = os.path.join(top, "root")
    sshd = None
    created = False
    try:
        for name in ("hostkey", "otherkey"):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", os.path.join(d, name)],
                           check=True, stdin=subprocess.DEVNULL)
        subprocess.run(["useradd", "-M", "-d", root, "-s", "/usr/sbin/nologin", user], check=True)
        created = True
        subprocess.run(["chpasswd"], input=("%s:%s\n" % (user, password)).encode(), check=True)
        make_tree(root, 64 << 20)
        subprocess.run(["chown", "-R", "%s:" % user, root], check=True)
        os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
        keys = []
        if args.client_key:
            authorized = os.path.join(top, "authorized_keys")
            shutil.copyfile(args.client_key, authorized)
            os.chmod(authorized, 0o644)
            keys = ["PubkeyAuthentication yes", "AuthorizedKeysFile %s" % authorized]
        else:
            keys = ["PubkeyAuthentication no", "AuthorizedKeysFile none"]
        for attempt in range(5):
            port = free_port()
            config = os.path.join(d, "sshd_config")
            with open(config, "w") as f:
                f.write("\n".join([
                    "ListenAddress 127.0.0.1",
                    "Port %d" % port,
                    "HostKey %s" % os.path.join(d, "hostkey"),
                    "PidFile %s" % os.path.join(d, "sshd.pid"),
                    "AllowUsers %s" % user,
                    "PasswordAuthentication yes",
                    "KbdInteractiveAuthentication no",
                ] + keys + [
                    "PermitRootLogin no",
                    "UsePAM no",
                    "StrictModes no",
                    "Subsystem sftp internal-sftp",
                    "ForceCommand internal-sftp",
                    "AllowTcpForwarding no",
                    "X11Forwarding no",
                    "LogLevel ERROR",
                    "",
                ]))
            sshd = subprocess.Popen([SSHD, "-D", "-e", "-f", config, "-h", os.path.join(d, "hostkey"), "-p",
                                     str(port)], stdin=subprocess.DEVNULL, preexec_fn=die_with_parent)
            deadline = time.time() + 10
            up = False
            while time.time() < deadline and sshd.poll() is None:
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    up = True
                    break
                except OSError:
                    time.sleep(0.05)
            if up:
                break
            if sshd.poll() is None:
                sshd.terminate()
            sshd.wait()
            sshd = None
        if sshd is None:
            print("sftp_server.py: sshd did not start", file=sys.stderr)
            sys.exit(1)
        with open(os.path.join(d, "ready.tmp"), "w") as f:
            f.write("ready port=%d root=%s user=%s password=%s hostkey=%s otherkey=%s\n" % (
                port, root, user, password, os.path.join(d, "hostkey.pub"), os.path.join(d, "otherkey.pub")))
        os.rename(os.path.join(d, "ready.tmp"), os.path.join(d, "ready"))
        sys.stdin.read()
    finally:
        if sshd is not None:
            os.killpg(sshd.pid, signal.SIGTERM)
            try:
                sshd.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(sshd.pid, signal.SIGKILL)
                sshd.wait()
        if created:
            subprocess.run(["userdel", "-f", user], check=False)
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    main()
