"""The whole robot against the local test cloud: time from start to a listening broker and to "connected",
the robot's resident memory once connected and idle, and events pushed per second while a flow runs, printed
against the pusher's pacing of 25 a second (the reference rate). Binds 127.0.0.1:4222 through the robot: run
it under flock /tmp/kv-port4222.lock.

  /usr/bin/python3 robot_bench.py --robot PATH [--runs N] [--soak SECONDS]

With --soak the robot instead runs a fast flow (an inject every second into five function nodes and a debug
node, enough events to keep the pusher at its pace) for that long, its resident memory is sampled every
5 s, and the slope of a least-squares line through the samples after the first minute is printed in kB/s.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import socket
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing", "e2e"))
import road  # noqa: E402

PACE = 25.0
BROKER = ("127.0.0.1", 4222)
LISTEN_GOAL_MS = 100.0
RSS_GOAL_MB = 30.0


def broker_listening_after(t0: float, stop: threading.Event, out: list):
    """Polls the robot's broker port until it accepts a connection; stores the seconds since t0."""
    while not stop.is_set():
        try:
            with socket.create_connection(BROKER, timeout=0.05):
                out.append(time.monotonic() - t0)
                return
        except OSError:
            time.sleep(0.0005)


def rss_mb(pid: int) -> float:
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


SOAK_FLOW = {
    "name": "Soak: an inject every second through five function nodes",
    "nodes": [{"id": "tick", "type": "inject", "name": "Tick", "OptRepeat": 1,
               "InPayload": {"name": "soak", "scope": "Custom"}, "OutPayload": {"name": "what", "scope": "Message"},
               "wires": [["f1"]]}]
    + [{"id": f"f{i}", "type": "function", "name": f"Function {i}", "func": "msg.n = (msg.n || 0) + 1; return msg;",
        "outputs": 1, "wires": [[f"f{i + 1}" if i < 5 else "out"]]} for i in range(1, 6)]
    + [{"id": "out", "type": "debug", "name": "Out", "OptActive": True, "wires": []}],
}


def slope_kb_per_s(samples):
    """Least-squares slope of (seconds, kB) samples."""
    n = len(samples)
    if n < 2:
        return float("nan")
    mt = sum(t for t, _ in samples) / n
    mk = sum(k for _, k in samples) / n
    den = sum((t - mt) ** 2 for t, _ in samples)
    return sum((t - mt) * (k - mk) for t, k in samples) / den if den else float("nan")


def one_run(robot_path: str, soak_seconds: float = 0.0):
    work = tempfile.mkdtemp(prefix="kv-bench-")
    certs = os.path.join(work, "certs")
    cloud = subprocess.Popen([road.PYTHON, os.path.join(road.CLOUD, "harness.py"), "--dir", certs, "cloud",
                              "--fixtures", os.path.join(road.HERE, "fixtures.json"), "--stdin-lifetime"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    robot = None
    try:
        ports = dict(kv.split("=") for kv in cloud.stdout.readline().split()[1:])
        api, ctl = int(ports["port"]), int(ports["control_port"])
        home = os.path.join(work, "home")
        os.makedirs(os.path.join(work, "tmp"))
        env = dict(os.environ, HOME=home, SSL_CERT_FILE=os.path.join(certs, "ca.pem"),
                   TMPDIR=os.path.join(work, "tmp"))
        listening, stop = [], threading.Event()
        t0 = time.monotonic()
        poller = threading.Thread(target=broker_listening_after, args=(t0, stop, listening), daemon=True)
        poller.start()
        robot = road.Robot([robot_path, "connect", "-i", road.USER, "-w", f"127.0.0.1:{api}", "--stdin"], env)
        road.wait_for(lambda: robot.saw("connected"), 60, "connected")
        connected = time.monotonic() - t0
        stop.set()
        poller.join(timeout=5)
        time.sleep(1.0)  # let start-up settle before reading the idle footprint
        rss = rss_mb(robot.p.pid)
        if soak_seconds > 0:
            return soak(robot, ctl, soak_seconds)
        road.control(ctl, "POST", "/robot/send",
                     {"cmd": "run", "message": {"userID": road.USER, "workspaceID": "demo", "flowID": "bench-flow"}})
        start = time.monotonic()
        events = lambda: [f for f in road.control(ctl, "GET", "/robot/frames") if f["kind"] == "event"]
        last = lambda: any(f["event"].get("payload") == "send" and f["event"].get("nodeid") == "d20" for f in events())
        road.wait_for(last, 60, "the last node's send event")
        got = events()
        n = len(got)
        stamps = [f["event"]["timestamp"] for f in got if isinstance(f["event"].get("timestamp"), int)]
        # Made one after the other on the paced pushing path: their spread is the push time.
        elapsed = (max(stamps) - min(stamps)) / 1000.0 if len(stamps) > 1 else time.monotonic() - start
        n = len(stamps) - 1 if len(stamps) > 1 else n
        road.control(ctl, "POST", "/robot/send", {"cmd": "disconnect", "message": "bench done"})
        robot.p.wait(timeout=30)
        return (listening[0] if listening else float("nan")), connected, rss, n, elapsed
    finally:
        if robot is not None and robot.p.poll() is None:
            robot.p.kill()
        cloud.stdin.close()
        cloud.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


def soak(robot, ctl, seconds: float):
    road.control(ctl, "POST", "/flows/file", {"path": "flows/soak-flow/main.flow", "text": json.dumps(SOAK_FLOW)})
    road.control(ctl, "POST", "/robot/send",
                 {"cmd": "run", "message": {"userID": road.USER, "workspaceID": "demo", "flowID": "soak-flow"}})
    t0 = time.monotonic()
    samples = []
    while True:
        t = time.monotonic() - t0
        if t > seconds:
            break
        if robot.p.poll() is not None:
            raise road.Fail("the robot ended during the soak")
        samples.append((t, rss_mb(robot.p.pid) * 1024.0))
        time.sleep(5.0)
    road.control(ctl, "POST", "/robot/send", {"cmd": "disconnect", "message": "soak done"})
    robot.p.wait(timeout=30)
    settled = [(t, k) for t, k in samples if t >= min(60.0, seconds / 2)]
    return samples, settled


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--robot", required=True)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--soak", type=float, default=0.0)
    args = ap.parse_args()
    if args.soak > 0:
        samples, settled = one_run(args.robot, args.soak)
        first, last = samples[0][1], samples[-1][1]
        print(f"soak of {args.soak:.0f} s: RSS {first / 1024.0:.1f} MB at the start of the flow, "
              f"{last / 1024.0:.1f} MB at the end, {len(samples)} samples")
        print(f"robot_soak_rss_slope_kb_s {slope_kb_per_s(settled):.2f} (after the first minute)")
        return 0
    print(f"{'run':<5}{'start->broker (ms)':>20}{'start->connected (s)':>22}{'idle RSS (MB)':>15}"
          f"{'events':>8}{'events/s':>10}{'ratio to 25/s':>15}")
    worst_listen, worst_rss = 0.0, 0.0
    for i in range(args.runs):
        listening, connected, rss, n, elapsed = one_run(args.robot)
        rate = n / elapsed if elapsed > 0 else 0.0
        worst_listen, worst_rss = max(worst_listen, listening * 1000.0), max(worst_rss, rss)
        print(f"{i + 1:<5}{listening * 1000.0:>20.1f}{connected:>22.3f}{rss:>15.1f}{n:>8}{rate:>10.1f}"
              f"{rate / PACE:>15.2f}")
    print(f"robot_start_to_broker_ms {worst_listen:.1f} (goal under {LISTEN_GOAL_MS:.0f})")
    print(f"robot_idle_rss_mb {worst_rss:.1f} (goal under {RSS_GOAL_MB:.0f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
