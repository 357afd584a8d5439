"""A git server over OpenSSH for the plug-in installer's tests, on 127.0.0.1.

  /usr/bin/python3 git_sshd.py <dir> <repositories>
makes an ed25519 host key (<dir>/host_ed25519.pub) and an RSA client key in PEM form (<dir>/id_rsa, its
public half the one authorised key), prints "ready port=<port>" once listening, and serves every connection
with Debian's sshd in inetd mode (sshd -i, in the foreground, one per connection) until it is terminated.
The login user "git" exists only for sshd, through nss_wrapper; its home is <repositories>, so
"git@[127.0.0.1:<port>]:name.git" names <repositories>/name.git.
"""

import os
import signal
import socket
import subprocess
import sys
import threading

DIR, REPOS = sys.argv[1], sys.argv[2]


def keygen(*args):
    subprocess.run(["ssh-keygen", "-q", "-N", "", *args], check=True, capture_output=True)


def main():
    os.makedirs(DIR, exist_ok=True)
    host_key, client_key = os.path.join(DIR, "host_ed25519"), os.path.join(DIR, "id_rsa")
    for f in (host_key, client_key):
        for p in (f, f + ".pub"):
            if os.path.exists(p):
                os.remove(p)
    keygen("-t", "ed25519", "-f", host_key)
    keygen("-t", "rsa", "-b", "2048", "-m", "PEM", "-f", client_key)
    with open(client_key + ".pub") as src, open(os.path.join(DIR, "authorized_keys"), "w") as dst:
        dst.write(src.read())
    with open(os.path.join(DIR, "passwd"), "w") as f:
        f.write("root:x:0:0:root:/root:/bin/sh\n")
        f.write("git:x:0:0:git:%s:/bin/sh\n" % REPOS)
        f.write("sshd:x:65534:65534:sshd:/run/sshd:/usr/sbin/nologin\n")
    with open(os.path.join(DIR, "group"), "w") as f:
        f.write("root:x:0:\nnogroup:x:65534:\n")
    config = os.path.join(DIR, "sshd_config")
    with open(config, "w") as f:
        f.write("HostKey %s\n" % host_key)
        f.write("AuthorizedKeysFile %s\n" % os.path.join(DIR, "authorized_keys"))
        f.write("PubkeyAuthentication yes\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n")
        f.write("UsePAM no\nStrictModes no\nPidFile none\nPermitRootLogin prohibit-password\n")
        f.write("AllowUsers git\nLogLevel ERROR\n")
    # sshd's privilege separation folder, made by the package's service at boot.
    os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
    env = dict(os.environ)
    env.update({"LD_PRELOAD": "libnss_wrapper.so", "NSS_WRAPPER_PASSWD": os.path.join(DIR, "passwd"),
                "NSS_WRAPPER_GROUP": os.path.join(DIR, "group")})

    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(16)
    children = []

    def stop(*_):
        for c in children:
            if c.poll() is None:
                c.kill()
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    print("ready port=%d" % srv.getsockname()[1], flush=True)
    while True:
        conn, _ = srv.accept()
        c = subprocess.Popen(["/usr/sbin/sshd", "-i", "-e", "-f", config], stdin=conn, stdout=conn, env=env)
        conn.close()
        children.append(c)
        threading.Thread(target=c.wait, daemon=True).start()


main()
