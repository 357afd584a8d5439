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


GIT_USER, GIT_PASSWORD = "user", "password1"  # the plug-in git server's login
PLUGIN_SERVER = os.path.join(HERE, "..", "..", "src", "plugins", "testdata", "plugin_cloud.py")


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
            elif obj.get("status") == "waiting_input" and obj.get("msg") == "Git Username":
                self.answer(GIT_USER)
            elif obj.get("status") == "waiting_input" and obj.get("msg") == "Git Password":
                self.answer(GIT_PASSWORD)

    def _read_err(self):
        for line in self.p.stderr:
            self.stderr.append(line.rstrip("\n"))

    def answer(self, text: str):
        self.p.stdin.write(text + "\n")
        self.p.stdin.flush()

    def saw(self, status: str, msg_part: str = ""):
        with self.lock:
            return any(l.get("status") == status and msg_part in l.get("msg", "") for l in self.lines)


def end_robot(robot) -> None:
    """Ends a robot that still runs: SIGTERM, then SIGKILL when it has not ended 10 s later."""
    if robot is None or robot.p.poll() is not None:
        return
    robot.p.send_signal(signal.SIGTERM)
    try:
        robot.p.wait(timeout=10)
    except subprocess.TimeoutExpired:
        robot.p.kill()


def end_cloud(cloud) -> None:
    """Ends the test cloud (it ends when its standard input closes)."""
    cloud.stdin.close()
    cloud.wait(timeout=10)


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


def start_stalling_git_server(work: str, cloud_ca: str):
    """The plug-in git server over TLS, with one repository whose upload request is never answered; returns the
    server (its port in .port) and a CA bundle trusting both it and the cloud."""
    gdir = os.path.join(work, "git-server")
    os.makedirs(os.path.join(gdir, "git"), exist_ok=True)
    with open(os.path.join(gdir, "gituser"), "w") as f:
        f.write(f"{GIT_USER}:{GIT_PASSWORD}")
    repo_work = os.path.join(work, "repo-work")
    git = ["git", "-c", "user.name=t", "-c", "user.email=t@example.org"]
    subprocess.run(git + ["init", "-q", repo_work], check=True)
    with open(os.path.join(repo_work, "app.js"), "w") as f:
        f.write("console.log('never reached');\n")
    subprocess.run(git + ["-C", repo_work, "add", "app.js"], check=True)
    subprocess.run(git + ["-C", repo_work, "commit", "-q", "-m", "p"], check=True)
    subprocess.run(git + ["-C", repo_work, "tag", "1.0.2"], check=True)
    subprocess.run(["git", "clone", "-q", "--bare", repo_work, os.path.join(gdir, "git", "acme.git")], check=True)
    server = subprocess.Popen([PYTHON, PLUGIN_SERVER, gdir], stdout=subprocess.PIPE, text=True)
    line = server.stdout.readline()
    if not line.startswith("ready port="):
        raise Fail("the git server did not start")
    server.port = int(line.split("=")[1])
    server.dir = gdir
    bundle = os.path.join(work, "ca-bundle.pem")
    with open(bundle, "w") as out:
        for ca in (cloud_ca, os.path.join(gdir, "ca.pem")):
            with open(ca) as f:
                out.write(f.read())
    return server, bundle


# A wedged install never answers; a prompt one answers in well under a second on a quiet machine. The bound
# leaves room for a loaded machine and the sanitizers' exit-time checks, and still tells the two apart.
PROMPT_LIMIT = 5.0


def plugin_stall(args, robot, ctl, git_server, work, home) -> int:
    frames = lambda: control(ctl, "GET", "/robot/frames")
    answer = lambda cmd_id: next((f["response"] for f in frames()
                                  if f["kind"] == "response" and f["response"].get("id") == cmd_id), None)
    requests_log = os.path.join(git_server.dir, "requests.log")
    uploads = lambda: sum(1 for l in open(requests_log) if "git-upload-pack" in l and "service=" not in l) \
        if os.path.exists(requests_log) else 0
    repo = f"https://127.0.0.1:{git_server.port}/stall/acme.git"
    control(ctl, "POST", "/plugins/list", {"plugins": [{
        "id": "p1", "created_at": None, "updated_at": None, "workspace_id": "demo", "creator_id": USER,
        "namespace": "Stall", "schema": "e30=", "document": "e30=", "repo": repo, "lang": "js"}]})
    control(ctl, "POST", "/flows/file", {"path": "flows/plugin-flow/main.flow", "text": json.dumps({
        "name": "A plug-in node", "nodes": [{"id": "p1", "type": "Stall.node", "version": "1.0.2", "wires": []}]})})
    installed = os.path.join(home, ".config", "kelvardine", "plugins")
    problems = []

    def leftovers():
        return [os.path.join(d, n) for d, dirs, files in os.walk(installed) for n in files + dirs
                if ".partial" in n or n == "1.0.2"]

    def run_until_stalled(n: int):
        run_id = control(ctl, "POST", "/robot/send", {"cmd": "run", "message": {
            "userID": USER, "workspaceID": "demo", "flowID": "plugin-flow"}})["id"]
        wait_for(lambda: uploads() >= n, 60, "the clone to reach the stalling upload request")
        return run_id

    # "stop" while the clone hangs: answered within 2 s, the run fails with "plugin", nothing stays.
    run_id = run_until_stalled(1)
    t0 = time.monotonic()
    stop_id = control(ctl, "POST", "/robot/send", {"cmd": "stop"})["id"]
    wait_for(lambda: answer(stop_id) is not None, 10, "the answer to stop")
    took = time.monotonic() - t0
    wait_for(lambda: answer(run_id) is not None, 10, "the answer to run")
    print(f"stop answered after {took:.2f} s; run answered {answer(run_id)}")
    if took > PROMPT_LIMIT:
        problems.append(f"stop answered after {took:.2f} s")
    if answer(run_id).get("error") != "plugin":
        problems.append(f"run answered {answer(run_id)}")
    if leftovers():
        problems.append(f"left after stop: {leftovers()}")

    # SIGTERM while the clone hangs again: exit 0 within 2 s, nothing stays.
    run_until_stalled(2)
    t0 = time.monotonic()
    robot.p.send_signal(signal.SIGTERM)
    try:
        status = robot.p.wait(timeout=10)
    except subprocess.TimeoutExpired:
        status = None
    took = time.monotonic() - t0
    print(f"robot exited with status {status} {took:.2f} s after SIGTERM")
    if status != 0 or took > PROMPT_LIMIT:
        problems.append(f"SIGTERM: status {status} after {took:.2f} s")
    if leftovers():
        problems.append(f"left after SIGTERM: {leftovers()}")
    git_server.terminate()
    git_server.wait(timeout=10)
    if args.check:
        if problems:
            raise Fail("; ".join(problems))
        print("plugin stall road checked: 1 passed, 0 failed")
    return 0


def oversize(args, robot, ctl, work) -> int:
    """csv-read of a table whose message is larger than the bus takes: the read fails, a catch node gets
    the error naming the size and the limit, and no "send" event claims the message went out."""
    import random
    frames = lambda: control(ctl, "GET", "/robot/frames")
    path = os.path.join(work, "big.csv")
    rng = random.Random(1)
    with open(path, "w") as f:
        for i in range(200000):
            f.write(",".join("%08x" % rng.getrandbits(32) for _ in range(4)) + "\n")
    control(ctl, "POST", "/flows/file", {"path": "flows/big-flow/main.flow", "text": json.dumps({
        "name": "A table too large for one message", "nodes": [
            {"id": "start", "type": "inject", "name": "Start once", "OptOnce": True, "OptOnceDelay": 0.2,
             "InPayload": {"name": "go", "scope": "Custom"}, "OutPayload": {"name": "payload", "scope": "Message"},
             "wires": [["read"]]},
            {"id": "read", "type": "csv-read", "name": "Read big", "InFilePath": {"name": path, "scope": "Custom"},
             "OutTable": {"name": "table", "scope": "Message"}, "OptSeparator": "comma", "wires": [["after"]]},
            {"id": "after", "type": "debug", "name": "After read", "OptActive": True, "wires": [[]]},
            {"id": "catcher", "type": "catch", "name": "Catch read", "OptNodes": {"ids": ["read"]},
             "wires": [["caught"]]},
            {"id": "caught", "type": "debug", "name": "Caught", "OptActive": True,
             "OptDebugData": {"name": "error", "scope": "Message"}, "wires": [[]]}]})})
    run_id = control(ctl, "POST", "/robot/send", {"cmd": "run", "message": {
        "userID": USER, "workspaceID": "demo", "flowID": "big-flow"}})["id"]
    caught = lambda: [f["event"] for f in frames() if f["kind"] == "event"
                      and f["event"].get("type") == "debug" and f["event"].get("nodeid") == "caught"]
    wait_for(caught, 120, "the catch node's debug record")
    stop_id = control(ctl, "POST", "/robot/send", {"cmd": "stop"})["id"]
    wait_for(lambda: any(f["kind"] == "response" and f["response"].get("id") == stop_id for f in frames()),
             30, "the answer to stop")
    control(ctl, "POST", "/robot/send", {"cmd": "disconnect", "message": "Done"})
    status = robot.p.wait(timeout=30)
    got = frames()
    for f in got:
        print("  " + describe(f)[:300])
    events = [f["event"] for f in got if f["kind"] == "event"]
    read_events = [e.get("payload") for e in events if e.get("type") == "event" and e.get("nodeid") == "read"]
    problems = []
    record = json.dumps(caught())
    if "Message too large for the bus: " not in record or "the limit is 1048576 bytes" not in record:
        problems.append(f"the caught error does not name the size and the limit: {record[:500]}")
    if "Core.ErrMsgTooLarge" not in record:
        problems.append(f"the caught error has not the code Core.ErrMsgTooLarge: {record[:500]}")
    if "send" in read_events or "terminate" in read_events:
        problems.append(f"events of the read node: {read_events}")
    if any(e.get("nodeid") == "after" for e in events):
        problems.append("the node after the read got a message")
    if not any(run_id == f["response"].get("id") for f in got if f["kind"] == "response"):
        problems.append("no answer to run")
    if status != 0:
        problems.append(f"robot exited with status {status}")
    if args.check:
        if problems:
            raise Fail("; ".join(problems))
        print("oversize road checked: 1 passed, 0 failed")
    return 0


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--robot", required=True)
    ap.add_argument("--check", action="store_true")
    ap.add_argument("--workdir")
    ap.add_argument("--sigterm", action="store_true",
                    help="end the robot with SIGTERM while the flow runs, instead of stop and disconnect")
    ap.add_argument("--plugin-stall", action="store_true",
                    help="run a flow whose plug-in comes from a git server that stalls after its refs: "
                         "stop and SIGTERM must be answered promptly, leaving nothing installed")
    ap.add_argument("--oversize", action="store_true",
                    help="run a flow whose csv-read makes a message larger than the bus takes: a catch node "
                         "must get the error, and no send event may appear")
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
        git_server = None
        if args.plugin_stall:
            git_server, bundle = start_stalling_git_server(work, os.path.join(certs, "ca.pem"))
            env["SSL_CERT_FILE"] = bundle
        os.makedirs(env["TMPDIR"], exist_ok=True)
        print(f"test cloud on https://127.0.0.1:{api}, robot home {home}")
        robot = Robot([args.robot, "connect", "-i", USER, "-w", f"127.0.0.1:{api}", "--stdin"], env)
        wait_for(lambda: robot.saw("connected") or robot.p.poll() is not None, 60, "the robot to connect")
        if not robot.saw("connected"):
            raise Fail(f"robot ended with {robot.p.returncode}: {robot.lines} {robot.stderr}")
        print("robot connected; status:", control(ctl, "GET", "/robot/status"))
        if args.plugin_stall:
            return plugin_stall(args, robot, ctl, git_server, work, home)
        if args.oversize:
            return oversize(args, robot, ctl, work)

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
            # The cloud may still be reading the robot's last frames when the robot has ended.
            has_stop2 = lambda got: any(f["kind"] == "event" and f["event"].get("payload") == "stop2"
                                        for f in got)
            deadline = time.time() + 5
            got = frames()
            while not has_stop2(got) and time.time() < deadline:
                time.sleep(0.05)
                got = frames()
            for f in got:
                print("  " + describe(f))
            print(f"\nrobot exited with status {status} after SIGTERM")
            stopped = has_stop2(got)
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
        end_robot(robot)
        end_cloud(cloud)
        if not args.workdir:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
