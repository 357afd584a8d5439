"""Browsers and helpers of the robot as built, against the local test cloud and a real Chromium.

  /usr/bin/python3 browser_life.py --robot PATH

Runs a flow that opens a headless Chrome on a page that never finishes loading (a script that loops for
ever) and shows a message box with no display to show it on, then checks:
  1. "stop" ends the flow within a few seconds, and no driver or browser is left 2 s after it;
  2. the message box failed in the robot's own dialog helper (found beside the robot), not for want of it;
  3. the driver's log is kept in the file-log folder;
  4. after a SIGKILL of the robot during the next run, no driver or browser is left 2 s later;
  5. the profile folder that killed robot left behind is removed when the next robot starts.
Processes are told apart by a marker in the robot's environment, which its children inherit.
"""

import argparse
import base64
import glob
import http.server
import json
import os
import shutil
import signal
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import road  # noqa: E402  (the robot runner and the cloud's control calls)

FLOW = "browser-life"


def flow_text(page_url: str) -> str:
    return json.dumps({
        "name": "Browser life",
        "nodes": [
            {"id": "start", "type": "inject", "name": "Start", "OptOnce": True, "OptOnceDelay": 0.1,
             "InPayload": {"name": "go", "scope": "Custom"}, "OutPayload": {"name": "go", "scope": "Message"},
             "wires": [["open", "ask"]]},
            {"id": "open", "type": "browser-open", "name": "Open", "OptBrowser": "headlesschrome",
             "OutBrowserId": {"name": "browser", "scope": "Message"}, "wires": [["load"]]},
            {"id": "load", "type": "browser-open-url", "name": "Load a hanging page",
             "InBrowserId": {"name": "browser", "scope": "Message"},
             "InUrl": {"name": page_url, "scope": "Custom"},
             "OutPageId": {"name": "page", "scope": "Message"}, "OptTimeout": 300, "wires": [[]]},
            {"id": "ask", "type": "dialog-message-box", "name": "Ask", "OptType": "info",
             "InTitle": {"name": "t", "scope": "Custom"}, "InText": {"name": "m", "scope": "Custom"},
             "OutConfirmed": {"name": "ok", "scope": "Message"}, "wires": [[]]},
        ],
        "variables": [],
    })


def marked(marker: str):
    """(pid, name) of every process whose environment carries the marker."""
    found = []
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/environ", "rb") as f:
                if marker.encode() not in f.read():
                    continue
            with open(f"/proc/{d}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        state = stat[stat.rindex(")") + 2]
        if state != "Z":
            found.append((int(d), name))
    return found


def frames_text(ctl) -> str:
    """Everything the cloud received, flow errors decoded."""
    parts = []
    for f in road.control(ctl, "GET", "/robot/frames"):
        parts.append(json.dumps(f))
        e = f.get("event") or {}
        if e.get("error"):
            parts.append(base64.b64decode(e["error"]).decode("utf-8", "replace"))
    return "\n".join(parts)


def browsers(marker: str):
    return [p for p in marked(marker) if "chrom" in p[1]]


class Hang(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        body = b"<!doctype html><title>Hang</title><script>while (true) {}</script>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *a):
        pass


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--robot", required=True)
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="kv-browser-life-")
    home = os.path.join(work, "home")
    tmp = os.path.join(work, "tmp")
    os.makedirs(home)
    os.makedirs(tmp)
    certs = os.path.join(work, "certs")
    site = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Hang)
    site.daemon_threads = True
    threading.Thread(target=site.serve_forever, daemon=True).start()
    page = f"http://127.0.0.1:{site.server_address[1]}/hang.html"
    cloud = subprocess.Popen([road.PYTHON, os.path.join(road.CLOUD, "harness.py"), "--dir", certs, "cloud",
                              "--fixtures", os.path.join(HERE, "fixtures.json"), "--stdin-lifetime"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    robots = []
    problems = []
    marker = "KV_E2E_MARK=" + uuid.uuid4().hex

    def start_robot(api):
        env = dict(os.environ, HOME=home, TMPDIR=tmp, SSL_CERT_FILE=os.path.join(certs, "ca.pem"),
                   DISPLAY=":kv-no-display")
        env[marker.split("=")[0]] = marker.split("=")[1]
        r = road.Robot([args.robot, "connect", "-i", road.USER, "-w", f"127.0.0.1:{api}", "--stdin"], env)
        robots.append(r)
        road.wait_for(lambda: r.saw("connected") or r.p.poll() is not None, 60, "the robot to connect")
        if not r.saw("connected"):
            raise road.Fail(f"robot ended with {r.p.returncode}: {r.lines} {r.stderr}")
        return r

    def run_flow(ctl):
        road.control(ctl, "POST", "/robot/send", {"cmd": "run", "message": {
            "userID": road.USER, "workspaceID": "demo", "flowID": FLOW}})
        road.wait_for(lambda: len(browsers(marker)) >= 2, 60, "the browser to start")
        time.sleep(1)  # the page is loading (for ever) now

    def gone_within(seconds, what):
        end = time.time() + seconds
        while time.time() < end:
            if not browsers(marker):
                return
            time.sleep(0.05)
        problems.append(f"{what}: still running after {seconds} s: {browsers(marker)}")

    try:
        ready = cloud.stdout.readline().split()
        ports = dict(kv.split("=") for kv in ready[1:])
        api, ctl = int(ports["port"]), int(ports["control_port"])
        road.control(ctl, "POST", "/flows/file", {"path": f"flows/{FLOW}/main.flow", "text": flow_text(page)})

        robot = start_robot(api)
        run_flow(ctl)
        road.wait_for(lambda: "Core.Dialog.MessageBox" in frames_text(ctl), 30, "the message box's error")
        text = frames_text(ctl)
        if "executable file not found" in text or "dialog helper" not in text:
            problems.append("the message box did not fail in the dialog helper: " +
                            [l for l in text.split("\n") if "Dialog" in l][0][:400])
        began = time.time()
        road.control(ctl, "POST", "/robot/send", {"cmd": "stop"})
        road.wait_for(lambda: robot.saw("stopped"), 30, "the flow to stop")
        took = time.time() - began
        print(f"flow stop with a hanging page took {took:.1f} s")
        if took > 8:
            problems.append(f"the stop took {took:.1f} s")
        gone_within(2, "after flow stop")
        logs = glob.glob(os.path.join(home, ".local/state/kelvardine/logs/chromedriver-*.log"))
        if not logs:
            problems.append("no driver log in the file-log folder")

        run_flow(ctl)
        profiles = glob.glob(os.path.join(tmp, "kelvardine-browser-*"))
        robot.p.send_signal(signal.SIGKILL)
        robot.p.wait(timeout=10)
        gone_within(2, "after SIGKILL of the robot")
        if not profiles or not all(os.path.isdir(p) for p in profiles):
            problems.append(f"expected the killed robot's profile folder, found {profiles}")

        robot = start_robot(api)
        left = [p for p in profiles if os.path.exists(p)]
        if left:
            problems.append(f"stale profile folders kept by the next robot: {left}")
        road.control(ctl, "POST", "/robot/send", {"cmd": "disconnect", "message": "done"})
        status = robot.p.wait(timeout=30)
        if status != 0:
            problems.append(f"exit status {status}")
        if problems:
            raise road.Fail("; ".join(problems))
        print("browser life checked: 1 passed, 0 failed")
        return 0
    except road.Fail as e:
        print("FAILED:", e, file=sys.stderr)
        for r in robots:
            print("robot lines:", *r.lines[-20:], sep="\n  ", file=sys.stderr)
            print("robot stderr:", *r.stderr[-20:], sep="\n  ", file=sys.stderr)
        return 1
    finally:
        for r in robots:
            if r.p.poll() is None:
                r.p.kill()
                r.p.wait(timeout=10)
        for pid, _ in marked(marker):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        cloud.stdin.close()
        cloud.wait(timeout=10)
        site.shutdown()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
