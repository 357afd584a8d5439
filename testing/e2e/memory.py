"""The robot gives memory back: after clients that stalled mid-payload have gone, and after a flow that made
events faster than they can be pushed has stopped.

  /usr/bin/python3 memory.py --robot PATH [--robot PATH ...] (--stalled-publishers | --overload)

The memory checks need the robot's own allocator: a robot built with the sanitizers keeps freed memory in
their quarantine. Of the robots given, the first that exists and was built without them is used (the
Release robot of build-release/, which scripts/test builds before it runs the tests) and is not older than
a sanitized one given; when there is none, the test is skipped (exit status 77). The robot runs against the local test cloud as on the main road.

--stalled-publishers: 200 clients each announce a 1 MiB publish on the robot's broker and stop 10 bytes
short; the broker holds a bounded amount for them (it cuts the clients past its bound), and 5 s after they
have all closed the robot's memory is back within 40 MB of where it was before they came.

--overload: 20 inject nodes, each once a second, feed a function node and a debug node: seven events a
message, far more than the 25 pushes a second the robot makes. After "stop" no event of that flow reaches
the cloud after "stop2", a new run's first event comes at once (within 0.5 s of its start), and the memory
the overload took is given back.
"""

import argparse
import contextlib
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
import road  # noqa: E402  (the cloud, the robot process and their helpers)
from road import Fail, control, wait_for  # noqa: E402

SKIP = 77
MB = 1 << 20
# What the robot may still hold 5 s after the stalled clients closed: 2-20 MB on a quiet machine, up to 22 MB
# on two cores busy with other tests; a robot that keeps what they took holds over 200 MB.
KEPT_LIMIT = 40 * MB


@contextlib.contextmanager
def session(robot_path: str):
    """The test cloud and a robot connected to it, as on the main road; both ended on the way out."""
    work = tempfile.mkdtemp(prefix="kv-memory-")
    home, certs, tmp = (os.path.join(work, d) for d in ("home", "certs", "tmp"))
    for d in (home, tmp):
        os.makedirs(d)
    cloud = subprocess.Popen([road.PYTHON, os.path.join(road.CLOUD, "harness.py"), "--dir", certs, "cloud",
                              "--fixtures", os.path.join(road.HERE, "fixtures.json"), "--stdin-lifetime"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    robot = None
    try:
        ports = dict(kv.split("=") for kv in cloud.stdout.readline().split()[1:])
        api, ctl = int(ports["port"]), int(ports["control_port"])
        env = dict(os.environ, HOME=home, SSL_CERT_FILE=os.path.join(certs, "ca.pem"), TMPDIR=tmp)
        robot = road.Robot([robot_path, "connect", "-i", road.USER, "-w", f"127.0.0.1:{api}", "--stdin"], env)
        wait_for(lambda: robot.saw("connected") or robot.p.poll() is not None, 60, "the robot to connect")
        if not robot.saw("connected"):
            raise Fail(f"robot ended with {robot.p.returncode}: {robot.lines} {robot.stderr}")
        yield robot, ctl
    finally:
        road.end_robot(robot)
        road.end_cloud(cloud)
        shutil.rmtree(work, ignore_errors=True)


def rss_bytes(pid: int) -> int:
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise Fail("no VmRSS for the robot")


def sanitized(path: str) -> bool:
    """Whether the program was linked with AddressSanitizer (it then carries the sanitizer's runtime)."""
    out = subprocess.run(["ldd", path], capture_output=True, text=True).stdout
    if "libasan" in out:
        return True
    with open(path, "rb") as f:
        return b"__asan_init" in f.read()


def settled_rss(pid: int, seconds: float) -> int:
    """The robot's memory after `seconds`, as the least of a few readings at the end (a reading can catch a
    passing allocation)."""
    time.sleep(max(0.0, seconds - 1.0))
    least = rss_bytes(pid)
    for _ in range(4):
        time.sleep(0.25)
        least = min(least, rss_bytes(pid))
    return least


def stalled_publishers(robot, ctl) -> list:
    problems = []
    pid = robot.p.pid
    before = settled_rss(pid, 2.0)
    clients = []
    body = b"x" * (MB - 10)
    for _ in range(200):
        s = socket.create_connection(("127.0.0.1", 4222), timeout=10)
        s.recv(4096)  # the greeting
        s.sendall(b'CONNECT {"verbose":false}\r\nPUB stalled.payload ' + str(MB).encode() + b"\r\n")
        clients.append(s)
    for s in clients:
        try:
            s.sendall(body)
        except OSError:
            pass  # a client past the broker's bound is cut
    time.sleep(1.0)
    during = rss_bytes(pid)
    cut = 0
    for s in clients:
        s.setblocking(False)
        try:
            got = s.recv(4096)
            cut += got == b"" or b"-ERR" in got
        except BlockingIOError:
            pass
        except OSError:
            cut += 1
        s.close()
    after = settled_rss(pid, 5.0)
    # On a loaded machine the hand-back can come a few seconds late; memory that is kept never comes back.
    deadline = time.monotonic() + 5.0
    while after - before > KEPT_LIMIT and time.monotonic() < deadline:
        time.sleep(0.25)
        after = min(after, rss_bytes(pid))
    print(f"RSS before {before / MB:.1f} MB, with 200 stalled clients {during / MB:.1f} MB "
          f"({cut} of them cut), 5 s after they closed {after / MB:.1f} MB")
    # Unbounded, the stalled payloads alone would be 200 MiB.
    if during - before > 160 * MB:
        problems.append(f"the stalled clients took {(during - before) / MB:.0f} MB")
    if cut == 0:
        problems.append("no client past the bound was cut")
    if after - before > KEPT_LIMIT:
        problems.append(f"{(after - before) / MB:.0f} MB more than before the clients came, after they closed")
    # The broker still serves.
    s = socket.create_connection(("127.0.0.1", 4222), timeout=10)
    s.recv(4096)
    s.sendall(b'CONNECT {"verbose":false}\r\nPING\r\n')
    if b"PONG" not in s.recv(4096):
        problems.append("the broker did not answer a PING afterwards")
    s.close()
    return problems


def overload_flow() -> dict:
    nodes = [{"id": f"inj{i}", "type": "inject", "name": f"Tick {i}", "OptRepeat": 1,
              "InPayload": {"name": "tick", "scope": "Custom"}, "OutPayload": {"name": "what", "scope": "Message"},
              "wires": [["fn"]]} for i in range(20)]
    nodes.append({"id": "fn", "type": "function", "name": "Pass", "func": "return msg;", "wires": [["dbg"]]})
    nodes.append({"id": "dbg", "type": "debug", "name": "Show", "OptActive": True, "wires": []})
    return {"name": "Overload: 20 ticks a second", "nodes": nodes}


def overload(robot, ctl, seconds: float) -> list:
    problems = []
    pid = robot.p.pid
    frames = lambda: control(ctl, "GET", "/robot/frames")
    answered = lambda cmd_id: any(f["kind"] == "response" and f["response"].get("id") == cmd_id for f in frames())
    control(ctl, "POST", "/flows/file", {"path": "flows/overload-flow/main.flow", "text": json.dumps(overload_flow())})
    run = {"cmd": "run", "message": {"userID": road.USER, "workspaceID": "demo", "flowID": "overload-flow"}}
    # A first short run brings in what any run needs (the flow cache, the interpreter, threads), so that the
    # comparison below is with a robot that has run a flow before.
    for warm_up in (True, False):
        run_id = control(ctl, "POST", "/robot/send", run)["id"]
        wait_for(lambda: answered(run_id), 60, "the answer to run")
        if warm_up:
            time.sleep(2.0)
        else:
            before = settled_rss(pid, 0.0)
            time.sleep(seconds)
            during = rss_bytes(pid)
        stop_id = control(ctl, "POST", "/robot/send", {"cmd": "stop"})["id"]
        wait_for(lambda: answered(stop_id), 30, "the answer to stop")
        wait_for(lambda: sum(1 for f in frames() if f["kind"] == "event"
                             and f["event"].get("payload") == "stop2") >= (1 if warm_up else 2), 10, "stop2")
    got = frames()
    stop2_at = max(i for i, f in enumerate(got) if f["kind"] == "event" and f["event"].get("payload") == "stop2")
    time.sleep(2.0)
    late = [f["event"] for f in frames()[stop2_at + 1:] if f["kind"] == "event"]
    if late:
        problems.append(f"{len(late)} events of the stopped flow after stop2, the first {late[0]}")
    after = settled_rss(pid, 3.0)

    # A new run: its first event (start) is pushed at once, not behind the stopped flow's.
    seen = len(frames())
    t0 = time.monotonic()
    run_id = control(ctl, "POST", "/robot/send", run)["id"]
    start_at = wait_for(lambda: next((time.monotonic() for f in frames()[seen:] if f["kind"] == "event"
                                      and f["event"].get("payload") == "start"), None), 30, "the new run's start")
    waited = start_at - t0
    wait_for(lambda: answered(run_id), 60, "the answer to the new run")
    stop_id = control(ctl, "POST", "/robot/send", {"cmd": "stop"})["id"]
    wait_for(lambda: answered(stop_id), 30, "the answer to the last stop")
    print(f"RSS before the run {before / MB:.1f} MB, after {seconds:.0f} s of overload {during / MB:.1f} MB, "
          f"settled after stop {after / MB:.1f} MB; the next run's start event after {waited:.2f} s")
    if waited > 0.5:
        problems.append(f"the new run's first event came {waited:.2f} s after it was asked for")
    if after - before > 5 * MB:
        problems.append(f"{(after - before) / MB:.1f} MB more after the stopped run than before it")
    return problems


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--robot", action="append", required=True)
    group = ap.add_mutually_exclusive_group(required=True)
    group.add_argument("--stalled-publishers", action="store_true")
    group.add_argument("--overload", action="store_true")
    ap.add_argument("--seconds", type=float, default=12.0, help="how long the overload runs")
    args = ap.parse_args()
    robots = [p for p in args.robot if os.path.exists(p)]
    # A Release robot older than the sanitized one was not rebuilt with the code under test.
    newest_sanitized = max((os.path.getmtime(p) for p in robots if sanitized(p)), default=0.0)
    path = next((p for p in robots if not sanitized(p) and os.path.getmtime(p) >= newest_sanitized), None)
    if path is None:
        print(f"skipped: no robot without sanitizers, built at least as recently as the sanitized one, "
              f"among {args.robot}")
        return SKIP
    print(f"robot {path}")
    try:
        with session(path) as (robot, ctl):
            problems = stalled_publishers(robot, ctl) if args.stalled_publishers else overload(robot, ctl, args.seconds)
    except Fail as e:
        problems = [str(e)]
    if problems:
        print("FAILED: " + "; ".join(problems), file=sys.stderr)
        return 1
    print("memory checked: 1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
