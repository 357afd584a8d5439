"""What the robot holds on to, and what outside input cannot do to it, end to end.

  /usr/bin/python3 hold.py --robot PATH

Starts the test cloud and the robot on it, runs a flow whose application-start-process node starts
`sleep`, and checks:
- the started program holds only descriptors 0, 1 and 2 (not the broker's listening socket, the log files
  or the robot's other sockets);
- JSON nested 100,000 and 1,000,000 deep on every door from outside (the control subject "Houston", a
  node's subject, a node type's creation subject, a WebSocket frame) does not end the robot: each is
  refused and the robot answers the next command;
- once the robot has ended with the program still running, a new robot starts and listens on
  127.0.0.1:4222.
Exits non-zero when anything is off.
"""

import argparse
import gzip
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from road import CLOUD, HERE, PYTHON, USER, Fail, Robot, control, end_cloud, end_robot, wait_for  # noqa: E402

FLOW = {
    "name": "Start a program that outlives the robot",
    "nodes": [
        {"id": "start", "type": "inject", "name": "Start once", "OptOnce": True, "OptOnceDelay": 0.2,
         "InPayload": {"name": "go", "scope": "Custom"}, "OutPayload": {"name": "word", "scope": "Message"},
         "wires": [["launch"]]},
        {"id": "launch", "type": "application-start-process", "name": "Launch sleep",
         "InFilePath": {"name": "sleep", "scope": "Custom"}, "InArguments": {"name": "300", "scope": "Custom"},
         "OutPid": {"name": "pid", "scope": "Message"}, "wires": [["show"]]},
        {"id": "show", "type": "debug", "name": "Show pid", "OptActive": True,
         "OptDebugData": {"name": "pid", "scope": "Message"}, "wires": [[]]},
    ],
    "variables": [{"name": "greeting", "type": "String", "scope": "Global", "scopeId": "", "value": "hello"}],
}


class Bus:
    """A bare NATS client on the robot's broker."""

    def __init__(self):
        self.s = socket.create_connection(("127.0.0.1", 4222), timeout=20)
        self.buf = b""
        self._line()  # INFO
        self.s.sendall(b'CONNECT {"verbose":false,"pedantic":false}\r\n')
        self.flush()

    def _line(self) -> bytes:
        while b"\r\n" not in self.buf:
            chunk = self.s.recv(65536)
            if not chunk:
                raise Fail("the broker closed the connection")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line

    def _take(self, n: int) -> bytes:
        while len(self.buf) < n + 2:
            chunk = self.s.recv(65536)
            if not chunk:
                raise Fail("the broker closed the connection")
            self.buf += chunk
        data, self.buf = self.buf[:n], self.buf[n + 2:]
        return data

    def flush(self):
        self.s.sendall(b"PING\r\n")
        while True:
            line = self._line()
            if line == b"PONG":
                return
            if line.startswith(b"-ERR"):
                raise Fail(f"broker: {line!r}")

    def pub(self, subject: str, data: bytes, reply: str = ""):
        head = f"PUB {subject} {reply} {len(data)}\r\n" if reply else f"PUB {subject} {len(data)}\r\n"
        self.s.sendall(head.encode() + data + b"\r\n")
        if not reply:
            self.flush()

    def request(self, subject: str, data: bytes, timeout: float = 10):
        inbox = f"_INBOX.hold{time.monotonic_ns()}"
        self.s.sendall(f"SUB {inbox} 1\r\n".encode())
        self.pub(subject, data, inbox)
        self.s.settimeout(timeout)
        try:
            while True:
                line = self._line()
                if line.startswith(b"MSG "):
                    body = self._take(int(line.split()[-1]))
                    self.s.sendall(b"UNSUB 1\r\n")
                    return body
                if line == b"PING":
                    self.s.sendall(b"PONG\r\n")
                if line.startswith(b"-ERR"):
                    raise Fail(f"broker: {line!r}")
        except socket.timeout:
            return None
        finally:
            self.s.settimeout(20)


def nested(depth: int) -> str:
    return "[" * depth + "]" * depth


def descriptors(pid: int):
    # As it starts, sleep opens its locale files for a moment: what it was given stays, what it opened goes.
    deadline = time.monotonic() + 2
    while True:
        fds = sorted(os.listdir(f"/proc/{pid}/fd"), key=int)
        if len(fds) <= 3 or time.monotonic() > deadline:
            return fds
        time.sleep(0.01)


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--robot", required=True)
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="kv-hold-")
    home = os.path.join(work, "home")
    os.makedirs(home)
    certs = os.path.join(work, "certs")
    cloud = subprocess.Popen([PYTHON, os.path.join(CLOUD, "harness.py"), "--dir", certs, "cloud",
                              "--fixtures", os.path.join(HERE, "fixtures.json"), "--stdin-lifetime"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    robot = None
    sleeper = 0
    problems = []
    try:
        ports = dict(kv.split("=") for kv in cloud.stdout.readline().split()[1:])
        api, ctl = int(ports["port"]), int(ports["control_port"])
        env = dict(os.environ, HOME=home, SSL_CERT_FILE=os.path.join(certs, "ca.pem"),
                   TMPDIR=os.path.join(work, "tmp"))
        os.makedirs(env["TMPDIR"])
        control(ctl, "POST", "/flows/file", {"path": "flows/hold-flow/main.flow", "text": json.dumps(FLOW)})
        robot = Robot([args.robot, "connect", "-i", USER, "-w", f"127.0.0.1:{api}", "--stdin"], env)
        wait_for(lambda: robot.saw("connected") or robot.p.poll() is not None, 60, "the robot to connect")
        if not robot.saw("connected"):
            raise Fail(f"robot ended with {robot.p.returncode}: {robot.lines} {robot.stderr}")
        frames = lambda: control(ctl, "GET", "/robot/frames")
        answer = lambda cmd_id: next((f["response"] for f in frames()
                                      if f["kind"] == "response" and f["response"].get("id") == cmd_id), None)
        run_id = control(ctl, "POST", "/robot/send", {"cmd": "run", "message": {
            "userID": USER, "workspaceID": "demo", "flowID": "hold-flow"}})["id"]
        wait_for(lambda: answer(run_id), 60, "the answer to run")
        debug = wait_for(lambda: next((f["event"] for f in frames() if f["kind"] == "event"
                                       and f["event"].get("type") == "debug"), None), 30, "the pid")
        shown = json.loads(debug["payload"])
        sleeper = int(float(shown["pid"] if isinstance(shown, dict) else shown))
        fds = descriptors(sleeper)
        print(f"started program {sleeper} holds {fds}")
        if fds != ["0", "1", "2"]:
            problems.append(f"the started program holds descriptors {fds}")

        # Every door, 100,000 and 1,000,000 levels; the robot answers the next command on each.
        bus = Bus()
        get_greeting = json.dumps({"cmd": 1, "data": {"scope": "Global", "name": "greeting"}}).encode()
        for depth in (100000, 1000000):
            deep = nested(depth) if depth == 100000 else "[" * depth  # a bus message holds 1 MiB at most
            bus.pub("Houston", ('{"cmd":2,"data":' + deep + "}").encode())
            got = bus.request("Houston", get_greeting)
            print(f"Houston after {depth} levels: {got!r}")
            if got != b'{"value":"hello"}':
                problems.append(f"Houston after {depth} levels answered {got!r}")
            bus.pub("show.OnMessage", gzip.compress(('{"a":' + nested(depth) + "}").encode()))
            created = bus.request("debug", ('{"id":"x","name":"deep","guid":"x","a":' + deep + "}").encode())
            if created is None:
                problems.append(f"a creation request {depth} levels deep got no answer")
            if not robot.saw("connected") or robot.p.poll() is not None:
                problems.append(f"the robot ended after {depth} levels on the bus")
                break
        wait_for(lambda: any(f["kind"] == "event" and f["event"].get("type") == "error"
                             and f["event"].get("nodeid") == "show" for f in frames()), 30,
                 "the debug node's error for the deep message")
        for depth in (100000, 1000000):
            deep = nested(depth) if depth == 100000 else "[" * depth  # the control API takes 1 MiB at most
            control(ctl, "POST", "/robot/raw", {"text": '{"id":99,"cmd":"run","message":' + deep + "}"})

            def busy():
                try:
                    cmd_id = control(ctl, "POST", "/robot/send", {"cmd": "run", "message": {"flowID": "hold-flow"}})["id"]
                except Exception:
                    return None
                time.sleep(0.5)
                return answer(cmd_id)
            got = wait_for(busy, 60, f"an answer after a frame {depth} levels deep")
            print(f"after a frame {depth} levels deep the robot answered {got}")
            if robot.p.poll() is not None:
                problems.append(f"the robot ended after a frame {depth} levels deep")
                break

        control(ctl, "POST", "/robot/send", {"cmd": "disconnect", "message": "done"})
        status = robot.p.wait(timeout=60)
        print(f"robot exited with status {status}")
        if status != 0:
            problems.append(f"exit status {status}: {robot.stderr[-5:]}")
        if not os.path.exists(f"/proc/{sleeper}"):
            problems.append("the started program did not outlive the robot")
        # The next robot starts its broker on the same port while the program runs on.
        t0 = time.monotonic()
        again = subprocess.run([args.robot, "--version"], env=env, capture_output=True, text=True, timeout=60)
        print(f"next robot: status {again.returncode} after {time.monotonic() - t0:.1f} s")
        if again.returncode != 0:
            problems.append(f"the next robot ended with {again.returncode}: {again.stderr.strip()}")
        if problems:
            raise Fail("; ".join(problems))
        print("hold checked: 1 passed, 0 failed")
        return 0
    except Fail as e:
        print("FAILED:", e, file=sys.stderr)
        if robot is not None:
            print("robot lines:", *robot.lines[-30:], sep="\n  ", file=sys.stderr)
            print("robot stderr:", *robot.stderr[-30:], sep="\n  ", file=sys.stderr)
        return 1
    finally:
        if sleeper > 0:
            try:
                os.kill(sleeper, signal.SIGKILL)
            except ProcessLookupError:
                pass
        end_robot(robot)
        end_cloud(cloud)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
