"""The tray's life on a desktop, end to end: the real tray, robot and agent under a private X display with a
system tray (Debian's trayer).

  /usr/bin/python3 tray_life.py --tray PATH --robot PATH --agent PATH --end term|kill
  /usr/bin/python3 tray_life.py --tray PATH --memory

--end: starts the test cloud, fills the tray's connect form and answers its robot prompts as a person would
(xdotool), waits until the robot and the agent are connected, then ends the tray with SIGTERM (a session's
end, `kill`) or SIGKILL, and checks that no robot or agent is left 3 s later (10 s after a SIGKILL, the
robot's own bound for ending on the SIGTERM the kernel then sends it) (and that a SIGTERM ends the tray
with status 0, as its Quit does).

--memory: the tray runs a stand-in robot that writes 10,000 console lines, then 90,000 more; the tray's
resident memory after the 10,000 and after the 100,000 lines must stay within a bound that a log view
holding every line exceeds several times over.

The harness makes itself the subreaper of what it starts, so a child the tray leaves behind is seen (and
reaped) here instead of vanishing under init. Prints "N passed, N failed" at the end.
"""

import argparse
import ctypes
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
CLOUD = os.path.join(HERE, "..", "cloud")
STAND_IN = os.path.join(HERE, "..", "..", "tray", "testdata", "stand_in_child.py")
LSAN_SUPP = os.path.join(HERE, "..", "..", "tray", "testdata", "lsan.supp")
PYTHON = "/usr/bin/python3"
USER = "alice@example.com"
PASSWORD = "correct horse battery"
VAULT_SECRET_KEY = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA="
PR_SET_CHILD_SUBREAPER = 36
LEFT_AFTER = 3.0  # seconds the tray's children have to be gone after the tray's end
# After a SIGKILL the kernel sends the children SIGTERM, and the robot ends as on any SIGTERM: it closes its
# WebSocket politely, which it may take up to 10 s for (a sanitized robot on two loaded cores took over 3).
LEFT_AFTER_KILL = 10.0

# The resident memory the 90,000 lines after the first 10,000 may add: a view that keeps every line took
# 124 MB more in a sanitizer build; the bounded view took 0.5 MB.
MEMORY_GROWTH_LIMIT_KB = 16 * 1024


class Fail(Exception):
    pass


def wait_for(pred, timeout: float, what: str):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        v = pred()
        if v:
            return v
        time.sleep(0.05)
    raise Fail(f"timed out waiting for {what}")


def control(port: int, path: str):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=10) as r:
        return json.loads(r.read() or b"null")


class Desktop:
    """Xvfb on a free display, with trayer as its system tray."""

    def __init__(self, work: str):
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24", "-r",
                                      "-nolisten", "tcp"], pass_fds=[write], stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            raise Fail("Xvfb did not start")
        self.display = ":" + number
        self.env = dict(os.environ, DISPLAY=self.display)
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.trayer = subprocess.Popen(["trayer", "--edge", "top", "--width", "10"], env=self.env,
                                       stderr=subprocess.DEVNULL)

    def xdotool(self, *args: str) -> str:
        p = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True, timeout=20)
        return p.stdout.strip()

    def window(self, name: str, timeout: float = 30) -> str:
        """The first visible window whose title is `name` exactly."""
        return wait_for(lambda: self.xdotool("search", "--onlyvisible", "--name", f"^{name}$").split("\n")[0],
                        timeout, f"the window {name!r}")

    def click(self, window: str, x: int, y: int):
        self.xdotool("mousemove", "--window", window, str(x), str(y), "click", "1")

    def type_into(self, window: str, *keys):
        """Clicks `window` and types into it: without a window manager a window takes the keyboard once it is
        clicked. The keys go through the X test extension, as a keyboard's would."""
        self.xdotool("windowfocus", "--sync", window, "mousemove", "--window", window, "5", "5", "click", "1")
        for k in keys:
            # `type` takes every argument after it as text: one call each.
            self.xdotool("key", k[4:]) if k.startswith("key:") else self.xdotool("type", "--delay", "20", k)

    def close(self):
        for p in (self.trayer, self.xvfb):
            p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def children_of(pid: int):
    """The processes whose parent is `pid`, as {pid: program name}."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) == pid and fields[0] != "Z":
            found[int(entry)] = name
    return found


def alive(pid: int) -> bool:
    """True while `pid` runs; a child of this harness that ended is reaped here."""
    try:
        done, _ = os.waitpid(pid, os.WNOHANG)
        if done == pid:
            return False
    except ChildProcessError:
        pass
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] != "Z"


def rss_kb(pid: int) -> int:
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise Fail(f"no resident size for {pid}")


def tray_env(desktop: Desktop, work: str, **extra) -> dict:
    env = dict(desktop.env, HOME=os.path.join(work, "home"), TMPDIR=os.path.join(work, "tmp"),
               QT_QPA_PLATFORM="xcb", QT_XCB_GL_INTEGRATION="none",
               LSAN_OPTIONS=f"suppressions={LSAN_SUPP}", **extra)
    os.makedirs(env["HOME"], exist_ok=True)
    os.makedirs(env["TMPDIR"], exist_ok=True)
    return env


def open_connect_form(desktop: Desktop, tray: subprocess.Popen) -> str:
    """Clicks the tray icon (the only icon in trayer) until the connect form shows."""
    trayer = wait_for(lambda: desktop.xdotool("search", "--onlyvisible", "--class", "trayer").split("\n")[0],
                      30, "the trayer window")

    def shown():
        if tray.poll() is not None:
            raise Fail(f"the tray ended with status {tray.returncode}")
        desktop.click(trayer, 10, 10)
        return desktop.xdotool("search", "--onlyvisible", "--name", "^Kelvardine Connect$").split("\n")[0]

    return wait_for(shown, 30, "the connect form")


def connect(desktop: Desktop, tray: subprocess.Popen, workspace: str):
    form = open_connect_form(desktop, tray)
    desktop.type_into(form, workspace, "key:Tab", USER, "key:Tab", PASSWORD, "key:Return")


def answer_prompts(desktop: Desktop, ctl: int, what: str):
    """Answers the prompt dialogs of the robot and then of the agent until `what` says connected: the vault's
    secret key, and the robot choice (in a list of robots the typed key picks one, or none, and Return takes
    what is chosen; any robot of the workspace will do)."""
    answered = set()

    def done():
        if control(ctl, what).get("connected"):
            return True
        for box in desktop.xdotool("search", "--onlyvisible", "--name", "^Kelvardine$").split():
            if box not in answered:
                answered.add(box)
                desktop.type_into(box, VAULT_SECRET_KEY, "key:Return")
        return False

    wait_for(done, 90, f"{what} to say connected")


def end_run(args) -> int:
    work = tempfile.mkdtemp(prefix="kv-tray-life-")
    desktop = Desktop(work)
    certs = os.path.join(work, "certs")
    cloud = subprocess.Popen([PYTHON, os.path.join(CLOUD, "harness.py"), "--dir", certs, "cloud", "--fixtures",
                              os.path.join(HERE, "fixtures.json")],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    tray = None
    left = {}
    try:
        ready = cloud.stdout.readline().split()
        ports = dict(kv.split("=") for kv in ready[1:])
        api, ctl = int(ports["port"]), int(ports["control_port"])
        env = tray_env(desktop, work, SSL_CERT_FILE=os.path.join(certs, "ca.pem"),
                       KELVARDINE_ROBOT=os.path.abspath(args.robot), KELVARDINE_AGENT=os.path.abspath(args.agent))
        for k in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"):
            env.pop(k, None)
        tray = subprocess.Popen([args.tray], env=env)
        connect(desktop, tray, f"127.0.0.1:{api}")
        answer_prompts(desktop, ctl, "/robot/status")
        answer_prompts(desktop, ctl, "/agent/status")
        kids = children_of(tray.pid)
        names = sorted(os.path.basename(n) for n in kids.values())
        print(f"tray {tray.pid} runs {kids}")
        # The kernel's program names are cut to 15 characters.
        if not any(n.startswith("kelvardine-vant") for n in names) or "kelvardine-agen" not in names:
            raise Fail(f"the tray's children are {names}, not the robot and the agent")

        sig = signal.SIGTERM if args.end == "term" else signal.SIGKILL
        tray.send_signal(sig)
        ended_at = time.monotonic()
        status = tray.wait(timeout=30)
        allowed = LEFT_AFTER if sig == signal.SIGTERM else LEFT_AFTER_KILL
        deadline = ended_at + allowed
        while time.monotonic() < deadline and any(alive(p) for p in kids):
            time.sleep(0.05)
        left = {p: n for p, n in kids.items() if alive(p)}
        print(f"tray ended by {sig.name} with status {status}; left after {allowed:.0f} s: {left or 'nothing'}")
        problems = []
        if left:
            problems.append(f"left running: {left}")
        if sig == signal.SIGTERM and status != 0:
            problems.append(f"the tray ended with status {status} on SIGTERM")
        if problems:
            raise Fail("; ".join(problems))
        print(f"tray {args.end} checked: 1 passed, 0 failed")
        return 0
    except Fail as e:
        print("FAILED:", e, file=sys.stderr)
        print("tray end checked: 0 passed, 1 failed")
        return 1
    finally:
        if tray is not None and tray.poll() is None:
            tray.kill()
            tray.wait()
        for pid in left:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        cloud.stdin.close()
        cloud.wait(timeout=10)
        desktop.close()
        shutil.rmtree(work, ignore_errors=True)


def memory_run(args) -> int:
    work = tempfile.mkdtemp(prefix="kv-tray-memory-")
    desktop = Desktop(work)
    tray = None
    try:
        # Lines as long as a connected robot's node-step lines; each prompt opens a dialog once every line
        # before it has reached the log view, and its answer lets the next batch go.
        line = json.dumps({"level": "info", "msg": "node step " + "x" * 120, "time": "2024-05-01T10:00:00+02:00"})
        prompt = json.dumps({"level": "info", "msg": "Continue", "status": "waiting_input", "time": "T"})
        connected = json.dumps({"level": "info", "msg": "Connected", "status": "connected", "time": "T"})
        script = os.path.join(work, "robot.py")
        with open(script, "w") as f:
            f.write("import sys\n"
                    f"line, prompt, connected = {line!r} + '\\n', {prompt!r} + '\\n', {connected!r} + '\\n'\n"
                    "out = sys.stdout\n"
                    "out.write(connected)\n"
                    "for count in (10000, 90000):\n"
                    "    for _ in range(count):\n"
                    "        out.write(line)\n"
                    "    out.write(prompt)\n"
                    "    out.flush()\n"
                    "    sys.stdin.readline()\n"
                    "import time\n"
                    "while True:\n"
                    "    time.sleep(1)\n")
        robot = os.path.join(work, "robot.sh")
        with open(robot, "w") as f:
            f.write(f"#!/bin/sh\nexec {PYTHON} {script}\n")
        os.chmod(robot, 0o755)
        agent = os.path.join(work, "agent.sh")
        with open(agent, "w") as f:
            f.write(f"#!/bin/sh\nexec {PYTHON} {STAND_IN} {os.path.join(work, 'agent-record')} wait\n")
        os.chmod(agent, 0o755)
        # The sanitizers hold freed memory back for a while; a small quarantine keeps that out of the measure.
        asan = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=4"]))
        env = tray_env(desktop, work, KELVARDINE_ROBOT=robot, KELVARDINE_AGENT=agent, ASAN_OPTIONS=asan)
        tray = subprocess.Popen([args.tray], env=env)
        connect(desktop, tray, "acme.example.org")
        sizes = []
        answered = set()
        for batch in ("10,000", "100,000"):
            # Each prompt is a new dialog window.
            box = wait_for(lambda: next((w for w in desktop.xdotool("search", "--onlyvisible", "--name",
                                                                     "^Kelvardine$").split("\n")
                                         if w and w not in answered), None), 120, f"the prompt after {batch} lines")
            sizes.append(rss_kb(tray.pid))
            answered.add(box)
            desktop.type_into(box, "go", "key:Return")
        growth = sizes[1] - sizes[0]
        print(f"tray resident memory: {sizes[0]} kB after 10,000 lines, {sizes[1]} kB after 100,000 "
              f"(+{growth} kB; at most +{MEMORY_GROWTH_LIMIT_KB} kB)")
        if growth > MEMORY_GROWTH_LIMIT_KB:
            raise Fail(f"the tray grew by {growth} kB over 90,000 log lines")
        tray.send_signal(signal.SIGTERM)
        tray.wait(timeout=30)
        print("tray memory checked: 1 passed, 0 failed")
        return 0
    except Fail as e:
        print("FAILED:", e, file=sys.stderr)
        print("tray memory checked: 0 passed, 1 failed")
        return 1
    finally:
        if tray is not None and tray.poll() is None:
            tray.kill()
            tray.wait()
        for pid in children_of(os.getpid()):
            if pid not in (desktop.xvfb.pid, desktop.trayer.pid):
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
        desktop.close()
        shutil.rmtree(work, ignore_errors=True)


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--tray", required=True)
    ap.add_argument("--robot")
    ap.add_argument("--agent")
    ap.add_argument("--end", choices=["term", "kill"])
    ap.add_argument("--memory", action="store_true")
    args = ap.parse_args()
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    if args.memory:
        return memory_run(args)
    if not (args.end and args.robot and args.agent):
        ap.error("--end needs --robot and --agent")
    return end_run(args)


if __name__ == "__main__":
    sys.exit(main())
