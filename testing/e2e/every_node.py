"""Every registered node type on the robot as built, against the local test cloud, under a private Xvfb display.

  /usr/bin/python3 every_node.py --robot PATH [--source DIR]

Runs, through the cloud's "run" command, a flow with one node of every type the robot registers, each with a
minimal configuration: the inject node starts one message and is wired to every other node. Node types that
need peers that are not here (a browser, a mail or FTP server, the Slack and Google fakes) may fail their work
with an error event; what must hold is that each node is created and receives its message. The test fails when
a type is not created ("On create error", "No answer from node type"), when the run's events show a node that
never received its message, when the table below misses a registered type (the list of the registry's own
test, src/nodes/init_test.cpp) or names one that is not registered, or when the robot leaves a process behind.
"""

import argparse
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import road  # noqa: E402  (the robot runner and the cloud's control calls)
from browser_life import marked  # noqa: E402

FLOW = "every-node"


def M(name: str) -> dict:
    """A value reference to a member of the message."""
    return {"name": name, "scope": "Message"}


def C(value) -> dict:
    """A value reference to a constant."""
    return {"name": value, "scope": "Custom"}


def REGIONS(action: str) -> list:
    """An anchor and one target in it, as the designer draws them (percentages of the reference image)."""
    return [{"X": 10, "Y": 10, "Width": 30, "Height": 30, "Guid": "anchor"},
            {"X": 20, "Y": 20, "Width": 5, "Height": 5, "Guid": "target",
             "Data": {"Namespace": action, "Label": "target", "Parent": "anchor", "Properties": "{}"}}]


# A service-account key in the test cloud's vault (written by service_account_item below).
GOOGLE = {"vaultId": "vault-office", "itemId": "google-key"}

# One node of every registered type, with the configuration it needs to be created. "inject" starts the run
# and is wired to every other node; it receives its own message first.
TYPES = {
    "inject": {"OptOnce": True, "OptOnceDelay": 0.2, "InPayload": C("every node"), "OutPayload": M("payload")},
    "timer": {"OptSecond": 0, "OptMinute": 0, "OptHour": 3, "OptDay": 1, "OptMonth": 1},  # once a year
    "catch": {},
    "chat-in": {},
    "chat-out": {},
    "chat-message": {},
    "Core.Assistant.ChatUpload": {},
    "application-start-process": {},
    "application-kill-process": {},
    "application-get-processes": {},
    "desktop-set-text": {},
    "desktop-get-text": {},
    "desktop-set-selection": {},
    "desktop-get-selection": {},
    "desktop-click-element": {},
    "desktop-get-label": {},
    "desktop-set-checkbox": {},
    "desktop-get-checkbox": {},
    "desktop-screenshot": {},
    "csv-read": {},
    "csv-write": {},
    "csv-append": {},
    "keyboard-sendkeys": {},
    "keyboard-typetext": {},
    "mouse-click": {},
    "mouse-drag": {},
    "mouse-hover": {},
    "mouse-scroll": {},
    "image-capture": {},
    "image-find": {},
    "image-wait": {},
    "image-click": {},
    "image-select-copy": {"Regions": REGIONS("select")},
    "image-click-type": {},
    "image-actions": {"Regions": REGIONS("click")},
    "browser-open": {},
    "browser-open-url": {},
    "browser-close": {},
    "browser-type-text": {},
    "browser-wait-element": {},
    "browser-send-keys": {},
    "browser-click": {},
    "browser-select": {},
    "browser-set-value": {},
    "browser-get-value": {},
    "browser-switch-window": {},
    "browser-go-back": {},
    "browser-go-forward": {},
    "browser-refresh": {},
    "browser-screenshot": {},
    "browser-run-script": {},
    "Core.Browser.SaveImage": {},
    "Core.Browser.Alert": {},
    "Core.Browser.SwitchFrame": {},
    "fs-list": {},
    "fs-create": {},
    "fs-exists": {},
    "fs-copy": {},
    "fs-delete": {},
    "fs-read": {},
    "fs-write": {},
    "Core.FileSystem.Move": {},
    "Core.FileSystem.WaitFile": {},
    "clipboard-get": {},
    "clipboard-set": {},
    "dialog-message-box": {},
    "dialog-input-box": {},
    "flow-log": {},
    # It waits before it stops the flow (the test's own stop ends the wait), so that every node gets its
    # message first.
    "flow-stop": {"DelayBefore": 300},
    "flow-subflow": {},
    "Core.Flow.Begin": {},
    "Core.Flow.End": {},
    "Core.Flow.GoTo": {},
    "Core.Flow.Label": {},
    "debug": {},
    "sleep": {},
    "function": {},
    "switch": {},
    "loop": {},
    "Core.Programming.XmlToJson": {},
    "http-request": {},
    "http-in": {"OptMethod": "get", "OptUrl": "/every-node"},
    "http-out": {},
    "Core.Net.HttpTemplate": {},
    "excel-open": {},
    "excel-save": {},
    "excel-switch-sheet": {},
    "excel-set-active-cell": {},
    "excel-set-cell-value": {},
    "excel-get-cell-value": {},
    "excel-delete-row": {},
    "excel-delete-column": {},
    "excel-get-row": {},
    "excel-get-column": {},
    "excel-delete-cell": {},
    "excel-get-range": {},
    "excel-set-range": {},
    "Core.Excel.CreateSheet": {},
    "Core.Excel.Create": {},
    "Core.Excel.Close": {},
    "Core.Excel.InsertRow": {},
    "Core.Excel.SetFormula": {},
    "Core.Excel.SetStyle": {},
    "ftp-connect": {},
    "ftp-disconnect": {},
    "ftp-fileexists": {},
    "ftp-createdir": {},
    "ftp-listdir": {},
    "ftp-removedir": {},
    "ftp-removefile": {},
    "ftp-upload": {},
    "ftp-download": {},
    "mail-send": {},
    "mail-get": {},
    "mail-search": {},
    "mail-save-attachments": {},
    "Core.Mail.Delete": {},
    "text-translate": {"OptCredentials": GOOGLE},
    "detect-intent": {"OptCredentials": GOOGLE},
    "text-analyze": {"OptCredentials": GOOGLE},
    "text-to-speech": {"OptCredentials": GOOGLE},
    "speech-to-text": {"OptCredentials": GOOGLE},
    "ocr-detect-text": {"OptCredentials": GOOGLE},
    "ocr-get-text": {"OptCredentials": GOOGLE},
    "ocr-click-text": {"OptCredentials": GOOGLE},
    "ocr-text-exists": {"OptCredentials": GOOGLE},
    "ocr-actions": {"Regions": REGIONS("click"), "OptCredentials": GOOGLE},
    "vault-get-item": {},
}


def registered_types(source: str):
    """The type names the registry's own test expects, in registration order."""
    with open(os.path.join(source, "src", "nodes", "init_test.cpp"), encoding="utf-8") as f:
        text = f.read()
    body = re.search(r"RegisteredNodeTypes\(\),\s*\(std::vector<std::string>\{(.*?)\}\)", text, re.S)
    if not body:
        raise road.Fail("no list of registered types in src/nodes/init_test.cpp")
    return re.findall(r'"([^"]+)"', body.group(1))


def node_id(node_type: str) -> str:
    return "n-" + re.sub(r"[^A-Za-z0-9]+", "-", node_type)


def flow_text() -> str:
    nodes = []
    for node_type, config in TYPES.items():
        node = {"id": node_id(node_type), "type": node_type, "name": node_type, **config, "wires": [[]]}
        if node_type == "inject":
            node["wires"] = [[node_id(t) for t in TYPES if t != "inject"]]
        nodes.append(node)
    return json.dumps({"name": "Every node type", "nodes": nodes, "variables": []})


def service_account_item(token_port: int) -> dict:
    """A document item holding a service-account key made afresh, whose token address is a closed port on
    127.0.0.1: the Google node types are created with it, and their work fails at the token request."""
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric import rsa
    pem = rsa.generate_private_key(public_exponent=65537, key_size=2048).private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()).decode()
    key = {"type": "service_account", "project_id": "every-node", "private_key_id": "k1", "private_key": pem,
           "client_email": "robot@every-node.example.org", "token_uri": f"https://127.0.0.1:{token_port}/token"}
    return {"id": GOOGLE["itemId"], "category": 6, "name": "Google key",
            "data": {"filename": "key.json", "content": json.dumps(key)}}


def write_fixtures(path: str, closed_port: int) -> None:
    """The main road's fixtures with the service-account key added to its vault."""
    with open(os.path.join(HERE, "fixtures.json"), encoding="utf-8") as f:
        fixtures = json.load(f)
    vault = next(v for u in fixtures["workspaces"][0]["users"] for v in u.get("vaults", [])
                 if v["id"] == GOOGLE["vaultId"])
    vault["items"].append(service_account_item(closed_port))
    with open(path, "w", encoding="utf-8") as f:
        json.dump(fixtures, f)


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_xvfb():
    """A private X display; returns (process, display name)."""
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    with os.fdopen(r) as f:
        number = f.readline().strip()
    if not number:
        raise road.Fail("Xvfb did not start")
    return xvfb, ":" + number


def show_outcomes(lines, ids) -> None:
    """One line a node type: how its handling of the message ended, as the robot's console says."""
    outcome = {}
    for line in lines:
        msg = line.get("msg", "")
        for suffix in (" on message finished", " on message failed: "):
            name, found, rest = msg.partition(suffix)
            if found and name in ids.values():
                outcome.setdefault(name, "finished" if not rest else "failed: " + rest[:100])
    for t in sorted(ids.values()):
        print(f"  {t:<28} {outcome.get(t, 'still at work at the stop')}")


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--robot", required=True)
    ap.add_argument("--source", default=os.path.join(HERE, "..", ".."))
    ap.add_argument("--workdir", help="work here and keep it, with the robot's lines and the cloud's frames")
    args = ap.parse_args()

    work = args.workdir or tempfile.mkdtemp(prefix="kv-every-node-")
    home = os.path.join(work, "home")
    tmp = os.path.join(work, "tmp")
    os.makedirs(os.path.join(home, ".config", "kelvardine"))
    os.makedirs(tmp)
    with open(os.path.join(home, ".config", "kelvardine", "config.properties"), "w") as f:
        f.write(f"core.net.httpin.ip=127.0.0.1\ncore.net.httpin.port={free_port()}\n")
    certs = os.path.join(work, "certs")
    marker = uuid.uuid4().hex
    xvfb, display = start_xvfb()
    # Nothing may leave the machine: every HTTP client of the robot (and of the browsers it starts) that
    # honours the proxy variables goes to a closed port, except for the cloud on 127.0.0.1.
    closed = free_port()
    fixtures = os.path.join(work, "fixtures.json")
    write_fixtures(fixtures, closed)
    cloud = subprocess.Popen([road.PYTHON, os.path.join(road.CLOUD, "harness.py"), "--dir", certs, "cloud",
                              "--fixtures", fixtures, "--stdin-lifetime"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    robot = None
    ctl = 0
    try:
        want = registered_types(args.source)
        missing = [t for t in want if t not in TYPES]
        extra = [t for t in TYPES if t not in want]
        if missing or extra:
            raise road.Fail(f"the table misses registered types {missing} and names unregistered ones {extra}")

        ready = cloud.stdout.readline().split()
        ports = dict(kv.split("=") for kv in ready[1:])
        api, ctl = int(ports["port"]), int(ports["control_port"])
        road.control(ctl, "POST", "/flows/file", {"path": f"flows/{FLOW}/main.flow", "text": flow_text()})
        env = dict(os.environ, HOME=home, TMPDIR=tmp, SSL_CERT_FILE=os.path.join(certs, "ca.pem"),
                   DISPLAY=display, KV_E2E_MARK=marker)
        proxy = f"http://127.0.0.1:{closed}"
        env.update(http_proxy=proxy, https_proxy=proxy, HTTP_PROXY=proxy, HTTPS_PROXY=proxy,
                   no_proxy="127.0.0.1,localhost", NO_PROXY="127.0.0.1,localhost")
        robot = road.Robot([args.robot, "connect", "-i", road.USER, "-w", f"127.0.0.1:{api}", "--stdin"], env)
        road.wait_for(lambda: robot.saw("connected") or robot.p.poll() is not None, 60, "the robot to connect")
        if not robot.saw("connected"):
            raise road.Fail(f"robot ended with {robot.p.returncode}: {robot.lines} {robot.stderr}")

        began = time.time()
        run_id = road.control(ctl, "POST", "/robot/send", {"cmd": "run", "message": {
            "userID": road.USER, "workspaceID": "demo", "flowID": FLOW}})["id"]
        frames = lambda: road.control(ctl, "GET", "/robot/frames")
        answer = lambda: next((f["response"] for f in frames()
                               if f["kind"] == "response" and f["response"].get("id") == run_id), None)
        road.wait_for(answer, 120, "the answer to run")
        print(f"run answered {answer()} after {time.time() - began:.1f} s")

        def received():
            return {f["event"].get("nodeid") for f in frames()
                    if f["kind"] == "event" and f["event"].get("type") == "event"
                    and f["event"].get("payload") == "receive"}

        ids = {node_id(t): t for t in TYPES}
        try:
            road.wait_for(lambda: set(ids) <= received(), 90, "every node to receive its message")
        except road.Fail:
            pass
        print(f"{len(received() & set(ids))} of {len(ids)} nodes received their message after "
              f"{time.time() - began:.1f} s")
        problems = []
        if answer().get("code") != 0:
            problems.append(f"run answered {answer()}")
        for line in robot.lines:
            msg = line.get("msg", "")
            if (msg.startswith("On create error") or msg.startswith("No answer from node type")
                    or msg.startswith("[Recovery]")):
                problems.append(msg)
        never = sorted(ids[i] for i in set(ids) - received())
        if never:
            problems.append(f"never received a message: {never}")

        stop_id = road.control(ctl, "POST", "/robot/send", {"cmd": "stop"})["id"]
        road.wait_for(lambda: any(f["kind"] == "response" and f["response"].get("id") == stop_id
                                  for f in frames()), 60, "the answer to stop")
        road.control(ctl, "POST", "/robot/send", {"cmd": "disconnect", "message": "done"})
        status = robot.p.wait(timeout=60)
        show_outcomes(robot.lines, ids)
        if status != 0:
            problems.append(f"exit status {status}")
        time.sleep(0.5)
        left = marked("KV_E2E_MARK=" + marker)
        if left:
            problems.append(f"processes left after the robot ended: {left}")
        if problems:
            raise road.Fail("; ".join(problems))
        print("every node type checked: 1 passed, 0 failed")
        return 0
    except road.Fail as e:
        print("FAILED:", e, file=sys.stderr)
        if robot is not None:
            print("robot lines:", *robot.lines[-40:], sep="\n  ", file=sys.stderr)
            print("robot stderr:", *robot.stderr, sep="\n  ", file=sys.stderr)
        return 1
    finally:
        if robot is not None and robot.p.poll() is None:
            robot.p.kill()
            robot.p.wait(timeout=10)
        for pid, _ in marked("KV_E2E_MARK=" + marker):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        if args.workdir:
            try:
                with open(os.path.join(work, "frames.json"), "w") as f:
                    json.dump(road.control(ctl, "GET", "/robot/frames"), f, indent=1)
            except Exception:  # noqa: BLE001  (the cloud may be gone already)
                pass
        cloud.stdin.close()
        cloud.wait(timeout=10)
        xvfb.terminate()
        xvfb.wait(timeout=10)
        if args.workdir:
            with open(os.path.join(work, "robot-lines.json"), "w") as f:
                json.dump({"lines": robot.lines if robot else [], "stderr": robot.stderr if robot else []}, f,
                          indent=1)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
