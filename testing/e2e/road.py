"""The robot's main road against the local test cloud, end to end.

  /usr/bin/python3 road.py --robot PATH [--check] [--workdir DIR]

Starts the test cloud (fresh CA, sample workspace, user, robot and flow), starts the robot on it with
--stdin, answers its password and robot prompts the way the tray does, has the cloud send "run" and later
"stop" and "disconnect", and prints what the cloud received in readable form. With --check it also asserts
the order of the events and the exit status, and exits non-zero when anything is off (the e2e test).
"""

import argparse
import base64
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
CLOUD = os.path.join(HERE, "..", "cloud")
PYTHON = "/usr/bin/python3"
USER = "alice@example.com"
PASSWORD = "correct horse battery"
ROBOT_ID = "rbt-0001"
VAULT_SECRET_KEY = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA="
VAULT_PASSWORD = "s3cret-Office-pw"  # the demo vault item's password: it must never reach the cloud


class Fail(Exception):
    pass


def control(port: int, method: str, path: str, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data, method=method,
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=10) as r:
        return json.loads(r.read() or b"null")


def wait_for(pred, timeout: float, what: str):
    end = time.time() + timeout
    while time.time() < end:
        v = pred()
        if v:
            return v
        time.sleep(0.05)
    raise Fail(f"timed out waiting for {what}")


class Robot:
    """The robot as a child process, with its console lines collected as they come."""

    def __init__(self, argv, env):
        self.p = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True, bufsize=1)
        self.lines = []
        self.stderr = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=self._read_err, daemon=True).start()

    def _read(self):
        for line in self.p.stdout:
            line = line.rstrip("\n")
            try:
                obj = json.loads(line)
            except ValueError:
                obj = {"plain": line}
            with self.lock:
                self.lines.append(obj)
            if obj.get("status") == "waiting_input" and obj.get("msg") == "Password":
                self.answer(PASSWORD)
            elif obj.get("status") == "waiting_input" and obj.get("msg", "").startswith("Enter '"):
                self.answer(VAULT_SECRET_KEY)
            elif obj.get("status") == "waiting_selection":
                self.answer(ROBOT_ID)

    def _read_err(self):
        for line in self.p.stderr:
            self.stderr.append(line.rstrip("\n"))

    def answer(self, text: str):
        self.p.stdin.write(text + "\n")
        self.p.stdin.flush()

    def saw(self, status: str, msg_part: str = ""):
        with self.lock:
            return any(l.get("status") == status and msg_part in l.get("msg", "") for l in self.lines)


def describe(frame) -> str:
    if frame["kind"] == "response":
        r = frame["response"]
        return f"answer   id={r.get('id')} code={r.get('code')} error={r.get('error')!r}"
    if frame["kind"] == "event":
        e = frame["event"]
        kind = e.get("type")
        if kind == "log":
            return f"log      {e.get('level')}: {e.get('text')}"
        if kind == "debug":
            return f"debug    node={e.get('nodeid')} {e.get('payload')}"
        if kind == "error":
            return f"error    node={e.get('nodeid')} {e.get('payload')}"
        extra = ""
        if e.get("error"):
            extra = " " + base64.b64decode(e["error"]).decode("utf-8", "replace")
        return f"event    {e.get('payload'):<9} node={e.get('nodeid') or '-'}{extra}"
    return f"other    {frame.get('text')}"


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--robot", required=True)
    ap.add_argument("--check", action="store_true")
    ap.add_argument("--workdir")
    ap.add_argument("--sigterm", action="store_true",
                    help="end the robot with SIGTERM while the flow runs, instead of stop and disconnect")
    args = ap.parse_args()

    work = args.workdir or tempfile.mkdtemp(prefix="kv-road-")
    home = os.path.join(work, "home")
    os.makedirs(home, exist_ok=True)
    certs = os.path.join(work, "certs")
    cloud = subprocess.Popen([PYTHON, os.path.join(CLOUD, "harness.py"), "--dir", certs, "cloud",
                              "--fixtures", os.path.join(HERE, "fixtures.json"), "--stdin-lifetime"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    robot = None
    try:
        ready = cloud.stdout.readline().split()
        ports = dict(kv.split("=") for kv in ready[1:])
        api, ctl = int(ports["port"]), int(ports["control_port"])
        env = dict(os.environ, HOME=home, SSL_CERT_FILE=os.path.join(certs, "ca.pem"),
                   TMPDIR=os.path.join(work, "tmp"))
        os.makedirs(env["TMPDIR"], exist_ok=True)
        print(f"test cloud on https://127.0.0.1:{api}, robot home {home}")
        robot = Robot([args.robot, "connect", "-i", USER, "-w", f"127.0.0.1:{api}", "--stdin"], env)
        wait_for(lambda: robot.saw("connected") or robot.p.poll() is not None, 60, "the robot to connect")
        if not robot.saw("connected"):
            raise Fail(f"robot ended with {robot.p.returncode}: {robot.lines} {robot.stderr}")
        print("robot connected; status:", control(ctl, "GET", "/robot/status"))

        run_id = control(ctl, "POST", "/robot/send",
                         {"cmd": "run", "message": {"userID": USER, "workspaceID": "demo", "flowID": "demo-flow"}})["id"]
        frames = lambda: control(ctl, "GET", "/robot/frames")
        wait_for(lambda: any(f["kind"] == "response" and f["response"].get("id") == run_id for f in frames()),
                 60, "the answer to run")
        wait_for(lambda: any(f["kind"] == "event" and f["event"].get("payload") == "terminate" for f in frames()),
                 30, "the failing node's terminate event")
        if args.sigterm:
            robot.p.send_signal(signal.SIGTERM)
            status = robot.p.wait(timeout=30)
            got = frames()
            for f in got:
                print("  " + describe(f))
            print(f"\nrobot exited with status {status} after SIGTERM")
            stopped = any(f["kind"] == "event" and f["event"].get("payload") == "stop2" for f in got)
            if args.check and (status != 0 or not stopped or not robot.saw("stopped")):
                raise Fail(f"SIGTERM during a run: status {status}, stop2 pushed: {stopped}")
            if args.check:
                print("sigterm road checked: 1 passed, 0 failed")
            return 0
        busy_id = control(ctl, "POST", "/robot/send", {"cmd": "run", "message": {"flowID": "demo-flow"}})["id"]
        stop_id = control(ctl, "POST", "/robot/send", {"cmd": "stop"})["id"]
        wait_for(lambda: any(f["kind"] == "response" and f["response"].get("id") == stop_id for f in frames()),
                 30, "the answer to stop")
        wait_for(lambda: any(f["kind"] == "event" and f["event"].get("payload") == "stop2" for f in frames()),
                 10, "the stop2 event")
        control(ctl, "POST", "/robot/send", {"cmd": "disconnect", "message": "Demo finished"})
        status = robot.p.wait(timeout=30)

        got = frames()
        print("\nwhat the cloud received:")
        for f in got:
            print("  " + describe(f))
        print(f"\nrobot exited with status {status}")

        if args.check:
            answers = {f["response"]["id"]: f["response"] for f in got if f["kind"] == "response"}
            events = [f["event"] for f in got if f["kind"] == "event"]
            payloads = [e.get("payload") for e in events if e.get("type") == "event"]
            problems = []
            if answers.get(run_id, {}).get("code") != 0:
                problems.append(f"run answered {answers.get(run_id)}")
            if answers.get(busy_id, {}).get("error") != "busy":
                problems.append(f"second run answered {answers.get(busy_id)}")
            if answers.get(stop_id, {}).get("code") != 0:
                problems.append(f"stop answered {answers.get(stop_id)}")
            if not payloads or payloads[0] != "start" or "stop2" not in payloads:
                problems.append(f"flow events {payloads}")
            for need in ("receive", "send", "terminate"):
                if need not in payloads:
                    problems.append(f"no {need} event in {payloads}")
            if payloads.index("start") > payloads.index("receive"):
                problems.append("receive before start")
            if sum(1 for e in events if e.get("type") == "debug") < 2:
                problems.append("fewer than two debug records")
            if any(VAULT_PASSWORD in f.get("raw", "") or VAULT_PASSWORD in json.dumps(f) for f in got):
                problems.append("the vault password reached the cloud")
            if not any("***" in json.dumps(e) for e in events if e.get("type") == "debug"):
                problems.append("no masked vault value in the debug records")
            if status != 0:
                problems.append(f"exit status {status}")
            if not robot.saw("disconnected"):
                problems.append("no disconnected line")
            if problems:
                raise Fail("; ".join(problems))
            print("road checked: 1 passed, 0 failed")
        return 0
    except Fail as e:
        print("FAILED:", e, file=sys.stderr)
        if robot is not None:
            print("robot lines:", *robot.lines[-30:], sep="\n  ", file=sys.stderr)
            print("robot stderr:", *robot.stderr[-30:], sep="\n  ", file=sys.stderr)
        return 1
    finally:
        if robot is not None and robot.p.poll() is None:
            robot.p.send_signal(signal.SIGTERM)
            try:
                robot.p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                robot.p.kill()
        cloud.stdin.close()
        cloud.wait(timeout=10)
        if not args.workdir:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
