"""The robot's FTP and SFTP transfer nodes against the tools a user would otherwise run, on the same 100 MB file,
the same servers and in the same run: pyftpdlib (unthrottled) against `curl -T` / `curl -o`, and OpenSSH's sshd
against `sftp -b` put / get, both servers on 127.0.0.1. Binds 127.0.0.1:4222 through the robot: run it under
flock /tmp/kv-port4222.lock. sshd with a password user needs root.

  /usr/bin/python3 transfer_bench.py --robot PATH [--mb N]

A robot transfer is timed from its node's "on message started" console line to its "on message finished"
line (the session is already open). A tool is timed as a whole command less the same tool's connect, log-in
and quit without a transfer (the median of three of each), so both sides count the transfer alone. The
robot's resident memory is sampled every 5 ms while each transfer runs; its rise over the level at the
transfer's start is printed with it.
"""

import argparse
import filecmp
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "testing", "e2e"))
import road  # noqa: E402

FTP_SERVER = os.path.join(HERE, "..", "..", "testing", "ftp", "ftp_server.py")
SFTP_SERVER = os.path.join(HERE, "..", "..", "testing", "ftp", "sftp_server.py")
RATIO_GOAL = 2.0
RSS_GOAL_MB = 64.0


class StampedRobot(road.Robot):
    """The robot, with the arrival time of each console line."""

    def __init__(self, argv, env):
        self.stamps = []
        super().__init__(argv, env)

    def _read(self):
        for line in self.p.stdout:
            now = time.monotonic()
            line = line.rstrip("\n")
            try:
                obj = json.loads(line)
            except ValueError:
                obj = {"plain": line}
            with self.lock:
                self.lines.append(obj)
                self.stamps.append(now)
            if obj.get("status") == "waiting_input" and obj.get("msg") == "Password":
                self.answer(road.PASSWORD)
            elif obj.get("status") == "waiting_input" and obj.get("msg", "").startswith("Enter '"):
                self.answer(road.VAULT_SECRET_KEY)
            elif obj.get("status") == "waiting_selection":
                self.answer(road.ROBOT_ID)

    def stamp_of(self, msg: str):
        with self.lock:
            for obj, t in zip(self.lines, self.stamps):
                if obj.get("msg") == msg:
                    return t
        return None


class Sampler:
    """The robot's resident memory every 5 ms, with the time of each sample."""

    def __init__(self, pid: int):
        self.pid, self.samples, self.stop = pid, [], threading.Event()
        self.t = threading.Thread(target=self.run, daemon=True)
        self.t.start()

    def run(self):
        while not self.stop.is_set():
            try:
                with open(f"/proc/{self.pid}/status") as f:
                    for line in f:
                        if line.startswith("VmRSS:"):
                            self.samples.append((time.monotonic(), int(line.split()[1]) / 1024.0))
                            break
            except OSError:
                return
            time.sleep(0.005)

    def rise(self, t0: float, t1: float) -> float:
        before = [m for t, m in self.samples if t <= t0]
        during = [m for t, m in self.samples if t0 <= t <= t1]
        base = before[-1] if before else (during[0] if during else 0.0)
        return max(during, default=base) - base


def start_server(script, d, *extra):
    os.makedirs(d, exist_ok=True)
    p = subprocess.Popen([road.PYTHON, script, "--dir", d, *extra], stdin=subprocess.PIPE)
    ready = os.path.join(d, "ready")
    road.wait_for(lambda: os.path.exists(ready) or p.poll() is not None, 60, script)
    if p.poll() is not None:
        raise road.Fail(f"{script} ended ({p.returncode})")
    with open(ready) as f:
        fields = dict(w.split("=", 1) for w in f.read().split()[1:])
    return p, fields


def timed(argv) -> float:
    t0 = time.monotonic()
    subprocess.run(argv, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    return time.monotonic() - t0


def median_of(argv, n=3) -> float:
    return statistics.median(timed(argv) for _ in range(n))


def ref(var: str):
    return {"name": var, "scope": "Custom"}


def chain(prefix: str, kind: str, port: int, item: str, remote: str, local: str, back: str, after: str):
    """connect -> upload -> download -> disconnect, named after prefix; the last wires to `after`."""
    sid = {"name": prefix + "sid", "scope": "Message"}
    return [
        {"id": prefix + "c", "type": "ftp-connect", "name": f"{kind} connect", "InHost": ref("127.0.0.1"),
         "InPort": ref(str(port)), "OutSessionId": sid, "OptFtpType": kind.lower(),
         "OptCredentials": {"vaultId": "vault-office", "itemId": item}, "wires": [[prefix + "u"]]},
        {"id": prefix + "u", "type": "ftp-upload", "name": f"{kind} upload", "InSessionId": sid,
         "InFtpPath": ref(remote), "InLocalPath": ref(local), "wires": [[prefix + "d"]]},
        {"id": prefix + "d", "type": "ftp-download", "name": f"{kind} download", "InSessionId": sid,
         "InFtpPath": ref(remote), "InLocalPath": ref(back), "wires": [[prefix + "x"]]},
        {"id": prefix + "x", "type": "ftp-disconnect", "name": f"{kind} disconnect", "InSessionId": sid,
         "wires": [[after] if after else []]},
    ]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--robot", required=True)
    ap.add_argument("--mb", type=int, default=100)
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="kv-xfer-bench-")
    procs = []
    robot = None
    try:
        local = os.path.join(work, "data.bin")
        with open(local, "wb") as f:
            for _ in range(args.mb):
                f.write(os.urandom(1 << 20))
        key = os.path.join(work, "client_key")
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key], check=True,
                       stdin=subprocess.DEVNULL)
        ftp, ftpf = start_server(FTP_SERVER, os.path.join(work, "ftp"), "--rate", "0", "--big", "1")
        procs.append(ftp)
        sftp, sftpf = start_server(SFTP_SERVER, os.path.join(work, "sftp"), "--client-key", key + ".pub")
        procs.append(sftp)
        fport, sport = int(ftpf["port"]), int(sftpf["port"])

        home = os.path.join(work, "home")
        os.makedirs(os.path.join(home, ".ssh"))
        with open(sftpf["hostkey"]) as f:
            ktype, kdata = f.read().split()[:2]
        known = os.path.join(home, ".ssh", "known_hosts")
        with open(known, "w") as f:
            f.write(f"[127.0.0.1]:{sport} {ktype} {kdata}\n")

        with open(os.path.join(road.HERE, "fixtures.json")) as f:
            fixtures = json.load(f)
        alice = next(u for u in fixtures["workspaces"][0]["users"] if u["username"] == road.USER)
        alice["vaults"][0]["items"] += [
            {"id": "item-ftp", "category": 1, "name": "FTP", "data": {"username": ftpf["user"],
                                                                      "password": ftpf["password"]}},
            {"id": "item-sftp", "category": 1, "name": "SFTP", "data": {"username": sftpf["user"],
                                                                        "password": sftpf["password"]}},
        ]
        fixture_file = os.path.join(work, "fixtures.json")
        with open(fixture_file, "w") as f:
            json.dump(fixtures, f)

        # The tools first: curl and sftp, with the same file and servers.
        furl = f"ftp://{ftpf['user']}:{ftpf['password']}@127.0.0.1:{fport}"
        curl = ["curl", "-sS"]
        curl_up = median_of(curl + ["-T", local, furl + "/ref.bin"])
        curl_down = median_of(curl + ["-o", os.path.join(work, "ref-ftp.bin"), furl + "/ref.bin"])
        curl_none = median_of(curl + ["-I", "-o", "/dev/null", furl + "/ref.bin"])
        sroot = sftpf["root"]
        sftp_cmd = ["sftp", "-q", "-i", key, "-o", f"UserKnownHostsFile={known}", "-o", "IdentitiesOnly=yes",
                    "-P", str(sport), "-b"]
        dest = f"{sftpf['user']}@127.0.0.1"

        def batch(name, text):
            path = os.path.join(work, name)
            with open(path, "w") as f:
                f.write(text)
            return sftp_cmd + [path, dest]

        sftp_up = median_of(batch("put.batch", f"put {local} {sroot}/ref.bin\n"))
        sftp_down = median_of(batch("get.batch", f"get {sroot}/ref.bin {work}/ref-sftp.bin\n"))
        sftp_none = median_of(batch("none.batch", f"ls {sroot}/docs\n"))

        # The robot: one flow moving the file up and back over FTP, then over SFTP.
        certs = os.path.join(work, "certs")
        cloud = subprocess.Popen([road.PYTHON, os.path.join(road.CLOUD, "harness.py"), "--dir", certs, "cloud",
                                  "--fixtures", fixture_file, "--stdin-lifetime"],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        procs.append(cloud)
        ports = dict(kv.split("=") for kv in cloud.stdout.readline().split()[1:])
        api, ctl = int(ports["port"]), int(ports["control_port"])
        os.makedirs(os.path.join(work, "tmp"))
        env = dict(os.environ, HOME=home, SSL_CERT_FILE=os.path.join(certs, "ca.pem"),
                   TMPDIR=os.path.join(work, "tmp"))
        robot = StampedRobot([args.robot, "connect", "-i", road.USER, "-w", f"127.0.0.1:{api}", "--stdin"], env)
        road.wait_for(lambda: robot.saw("connected"), 60, "connected")
        time.sleep(1.0)
        nodes = [{"id": "start", "type": "inject", "name": "Start once", "OptOnce": True, "OptOnceDelay": 0.1,
                  "InPayload": ref("go"), "OutPayload": {"name": "what", "scope": "Message"},
                  "wires": [["fc"]]}]
        nodes += chain("f", "FTP", fport, "item-ftp", "/robot.bin", local, os.path.join(work, "robot-ftp.bin"),
                       "sc")
        nodes += chain("s", "SFTP", sport, "item-sftp", f"{sroot}/robot.bin", local,
                       os.path.join(work, "robot-sftp.bin"), "")
        flow = {"name": "Transfers", "nodes": nodes}
        road.control(ctl, "POST", "/flows/file", {"path": "flows/xfer-flow/main.flow", "text": json.dumps(flow)})
        sampler = Sampler(robot.p.pid)
        road.control(ctl, "POST", "/robot/send", {"cmd": "run", "message": {
            "userID": road.USER, "workspaceID": "demo", "flowID": "xfer-flow"}})
        failed = lambda: any(l.get("level") == "error" for l in list(robot.lines))
        road.wait_for(lambda: robot.stamp_of("SFTP disconnect on message finished") or failed(), 300,
                      "the flow's end")
        if failed():
            raise road.Fail("the flow failed: " + "\n".join(json.dumps(l) for l in robot.lines[-20:]))
        sampler.stop.set()
        sampler.t.join()

        def span(name):
            t0, t1 = robot.stamp_of(f"{name} on message started"), robot.stamp_of(f"{name} on message finished")
            if t0 is None or t1 is None:
                raise road.Fail(f"no start and finish lines for {name}: "
                                + "\n".join(json.dumps(l) for l in robot.lines[-20:]))
            return t1 - t0, sampler.rise(t0, t1)

        results = [
            ("sftp_upload", "SFTP upload", sftp_up - sftp_none, "sftp -b put"),
            ("sftp_download", "SFTP download", sftp_down - sftp_none, "sftp -b get"),
            ("ftp_upload", "FTP upload", curl_up - curl_none, "curl -T"),
            ("ftp_download", "FTP download", curl_down - curl_none, "curl -o"),
        ]
        for name in ("ftp", "sftp"):
            if not filecmp.cmp(local, os.path.join(work, f"robot-{name}.bin"), shallow=False):
                raise road.Fail(f"the file that came back over {name} differs")
        print(f"transfers of a {args.mb} MB file on 127.0.0.1; tools timed less their connect and quit "
              f"(curl {curl_none:.3f} s, sftp {sftp_none:.3f} s)")
        worst_rss = 0.0
        for key_name, node, theirs, tool in results:
            ours, rise = span(node)
            worst_rss = max(worst_rss, rise)
            print(f"{key_name}_s ours {ours:.3f} {tool} {theirs:.3f}")
            print(f"{key_name}_vs_tool {ours / theirs:.2f} (ours/theirs, goal at most {RATIO_GOAL:g})")
            print(f"{key_name}_rss_rise_mb {rise:.1f} (goal under {RSS_GOAL_MB:g})")
        print(f"transfer_rss_rise_mb {worst_rss:.1f} (the largest, goal under {RSS_GOAL_MB:g})")
        road.control(ctl, "POST", "/robot/send", {"cmd": "disconnect", "message": "bench done"})
        robot.p.wait(timeout=30)
    finally:
        if robot is not None and robot.p.poll() is None:
            robot.p.kill()
            robot.p.wait()
        for p in reversed(procs):
            try:
                p.stdin.close()
                p.wait(timeout=20)
            except (OSError, subprocess.TimeoutExpired):
                p.kill()
                p.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
