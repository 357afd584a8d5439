"""Plug-ins in Go and Java on the robot as built, against the local test cloud and a git server.

  /usr/bin/python3 plugin_langs.py --robot PATH

Serves, over TLS on 127.0.0.1 (git's smart HTTP protocol through "git http-backend", and plain downloads),
the plug-ins of testing/e2e/plugins: a git "go" plug-in (built with `go build -o bin/plugin`, run with
`go run main.go`), a git "java" plug-in (`mvn compile`, then `mvn exec:java ...`), and the same programs
prebuilt by this test: a Go executable and a "java" plugin.jar, each in a .tar.gz. One flow has a node of
each; every plug-in must install, report "started", answer its node's creation request and answer the
message its node gets (the debug node behind it shows the message with the plug-in's mark). Then a git
plug-in of each language with a compile error must fail its run with "plugin", a console line naming it,
and the compiler's message in the file log. No process may outlive the robot.

The tool chains never touch the network or anything outside the test's folder: Go's build cache and module
folder are under the test's HOME (GOPROXY=off, GOTOOLCHAIN=local), and Maven reads a settings file under
that HOME (made the user's home with MAVEN_OPTS=-Duser.home=...) that names Debian's local repository
/usr/share/maven-repo as the mirror of every repository and keeps its local repository under HOME.
"""

import argparse
import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import road  # noqa: E402  (the robot runner and the cloud's control calls)
from browser_life import marked  # noqa: E402

SOURCES = os.path.join(HERE, "plugins")
TAG = "1.0.0"

# The plug-ins of the good flow: namespace, language, how it is served, its version. Prebuilt plug-ins of
# one server folder are installed by version, so each has a version of its own.
PLUGINS = [
    ("GoGit", "go", "git", TAG),
    ("JavaGit", "java", "git", TAG),
    ("GoBin", "go", "prebuilt", "2.0.0"),
    ("JavaBin", "java", "prebuilt", "3.0.0"),
]
# Git plug-ins that do not compile: namespace, language, what the compiler says (in the file log).
BROKEN = [
    ("GoBad", "go", "undefined: frobnicate"),
    ("JavaBad", "java", "cannot find symbol"),
]

MAVEN_SETTINGS = """<settings>
  <localRepository>{home}/.m2/repository</localRepository>
  <mirrors>
    <mirror><id>debian</id><mirrorOf>*</mirrorOf><url>file:///usr/share/maven-repo</url></mirror>
  </mirrors>
  <!-- Debian's repository has no checksum files. -->
  <profiles>
    <profile>
      <id>debian</id>
      <repositories>
        <repository><id>central</id><url>file:///usr/share/maven-repo</url>
          <releases><checksumPolicy>ignore</checksumPolicy></releases><snapshots><enabled>false</enabled></snapshots>
        </repository>
      </repositories>
      <pluginRepositories>
        <pluginRepository><id>central</id><url>file:///usr/share/maven-repo</url>
          <releases><checksumPolicy>ignore</checksumPolicy></releases><snapshots><enabled>false</enabled></snapshots>
        </pluginRepository>
      </pluginRepositories>
    </profile>
  </profiles>
  <activeProfiles><activeProfile>debian</activeProfile></activeProfiles>
</settings>
"""


def tool_env(home: str, tmp: str) -> dict:
    """The environment of the robot (and so of the tool chains it runs) and of this test's own builds."""
    env = dict(os.environ, HOME=home, TMPDIR=tmp, GOCACHE=os.path.join(home, ".cache", "go-build"),
               GOPATH=os.path.join(home, "go"), GOPROXY="off", GOTOOLCHAIN="local", GOFLAGS="",
               GOENV=os.path.join(home, ".config", "go", "env"), MAVEN_OPTS=f"-Duser.home={home}")
    env.pop("GOROOT", None)
    return env


def plugin_tree(lang: str, namespace: str, dest: str, broken: bool = False) -> None:
    """The plug-in's source tree for `namespace` at dest; with `broken`, one that does not compile."""
    shutil.copytree(os.path.join(SOURCES, lang), dest)
    main = os.path.join(dest, "main.go") if lang == "go" else \
        os.path.join(dest, "src", "main", "java", "com", "zunq", "app", "Plugin.java")
    with open(main, encoding="utf-8") as f:
        text = f.read().replace("@NAMESPACE@", namespace)
    if broken and lang == "go":
        text += "\nfunc broken() int { return frobnicate() }\n"
    if broken and lang == "java":
        cut = text.rindex("}")
        text = text[:cut] + "  static int broken() {\n    return frobnicate();\n  }\n}\n"
    with open(main, "w", encoding="utf-8") as f:
        f.write(text)


def git_repo(work: str, bare: str, tree_of) -> None:
    """A bare repository at `bare` whose tag TAG holds the tree that tree_of(folder) writes."""
    src = tempfile.mkdtemp(prefix="repo-", dir=work)
    os.rmdir(src)
    tree_of(src)
    git = ["git", "-c", "user.name=t", "-c", "user.email=t@example.org", "-C", src]
    subprocess.run(git + ["init", "-q"], check=True)
    subprocess.run(git + ["add", "."], check=True)
    subprocess.run(git + ["commit", "-q", "-m", "plug-in"], check=True)
    subprocess.run(git + ["tag", TAG], check=True)
    subprocess.run(["git", "clone", "-q", "--bare", src, bare], check=True)


def prebuilt(work: str, lang: str, namespace: str, archive: str, env: dict) -> float:
    """Builds the plug-in as its author would ship it and packs it into archive; the seconds it took."""
    began = time.monotonic()
    tree = os.path.join(work, "prebuilt-" + namespace)
    plugin_tree(lang, namespace, tree)
    if lang == "go":
        name, path = "plugin", os.path.join(tree, "plugin")
        subprocess.run(["go", "build", "-o", path, "."], cwd=tree, env=env, check=True)
    else:
        classes = os.path.join(tree, "classes")
        subprocess.run(["javac", "-d", classes, "src/main/java/com/zunq/app/Plugin.java"], cwd=tree, env=env,
                       check=True)
        name, path = "plugin.jar", os.path.join(tree, "plugin.jar")
        subprocess.run(["jar", "--create", "--file", path, "--main-class", "com.zunq.app.Plugin", "-C", classes,
                        "."], cwd=tree, env=env, check=True)
    with tarfile.open(archive, "w:gz") as tar:
        tar.add(path, arcname=name)
    return time.monotonic() - began


def start_git_server(work: str):
    """plugin_cloud.py serving <dir>/git and <dir>/files; returns the server (port in .port, folder in .dir)."""
    gdir = os.path.join(work, "git-server")
    os.makedirs(os.path.join(gdir, "git"))
    os.makedirs(os.path.join(gdir, "files"))
    with open(os.path.join(gdir, "gituser"), "w") as f:
        f.write(f"{road.GIT_USER}:{road.GIT_PASSWORD}")
    server = subprocess.Popen([road.PYTHON, road.PLUGIN_SERVER, gdir], stdout=subprocess.PIPE, text=True)
    line = server.stdout.readline()
    if not line.startswith("ready port="):
        raise road.Fail("the git server did not start")
    server.port = int(line.split("=")[1])
    server.dir = gdir
    return server


def entry(namespace: str, lang: str, repo: str) -> dict:
    return {"id": "p-" + namespace, "created_at": None, "updated_at": None, "workspace_id": "demo",
            "creator_id": road.USER, "namespace": namespace, "schema": "e30=", "document": "e30=", "repo": repo,
            "lang": lang}


def flow(name: str, plugins) -> str:
    """inject -> one node of each plug-in (namespace, version) -> one debug node."""
    nodes = [{"id": "start", "type": "inject", "name": "Start", "OptOnce": True, "OptOnceDelay": 0.1,
              "InPayload": {"name": "to the plug-ins", "scope": "Custom"},
              "OutPayload": {"name": "payload", "scope": "Message"},
              "wires": [[f"node-{ns}" for ns, _ in plugins]]},
             {"id": "show", "type": "debug", "name": "Show", "OptActive": True, "wires": [[]]}]
    for ns, version in plugins:
        nodes.append({"id": f"node-{ns}", "type": f"{ns}.echo", "name": f"{ns} echo", "version": version,
                      "wires": [["show"]]})
    return json.dumps({"name": name, "nodes": nodes, "variables": []})


def file_log(home: str) -> str:
    """Every file of the robot's log folder, read together."""
    text = ""
    for path in glob.glob(os.path.join(home, ".local", "state", "kelvardine", "logs", "**"), recursive=True):
        if os.path.isfile(path):
            with open(path, encoding="utf-8", errors="replace") as f:
                text += f.read()
    return text


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--robot", required=True)
    args = ap.parse_args()
    for tool in ("go", "mvn", "java", "javac", "jar"):
        if not shutil.which(tool):
            print(f"FAILED: {tool} is not installed (scripts/setup installs it)", file=sys.stderr)
            return 1

    work = tempfile.mkdtemp(prefix="kv-plugin-langs-")
    home = os.path.join(work, "home")
    tmp = os.path.join(work, "tmp")
    os.makedirs(os.path.join(home, ".m2"))
    os.makedirs(tmp)
    with open(os.path.join(home, ".m2", "settings.xml"), "w") as f:
        f.write(MAVEN_SETTINGS.format(home=home))
    env = tool_env(home, tmp)
    certs = os.path.join(work, "certs")
    marker = uuid.uuid4().hex
    cloud = subprocess.Popen([road.PYTHON, os.path.join(road.CLOUD, "harness.py"), "--dir", certs, "cloud",
                              "--fixtures", os.path.join(HERE, "fixtures.json"), "--stdin-lifetime"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    git_server = None
    robot = None
    try:
        ready = cloud.stdout.readline().split()
        ports = dict(kv.split("=") for kv in ready[1:])
        api, ctl = int(ports["port"]), int(ports["control_port"])
        git_server = start_git_server(work)
        base = f"https://127.0.0.1:{git_server.port}"

        listed = []
        for ns, lang, kind, _ in PLUGINS:
            if kind == "git":
                git_repo(work, os.path.join(git_server.dir, "git", ns.lower() + ".git"),
                         lambda d, lang=lang, ns=ns: plugin_tree(lang, ns, d))
                listed.append(entry(ns, lang, f"{base}/git/{ns.lower()}.git"))
            else:
                archive = ns.lower() + ".tar.gz"
                took = prebuilt(work, lang, ns, os.path.join(git_server.dir, "files", archive), env)
                print(f"prebuilt {ns} ({lang}) in {took:.1f} s")
                listed.append(entry(ns, lang, f"{base}/files/{archive}"))
        for ns, lang, _ in BROKEN:
            git_repo(work, os.path.join(git_server.dir, "git", ns.lower() + ".git"),
                     lambda d, lang=lang, ns=ns: plugin_tree(lang, ns, d, broken=True))
            listed.append(entry(ns, lang, f"{base}/git/{ns.lower()}.git"))
        road.control(ctl, "POST", "/plugins/list", {"plugins": listed})
        road.control(ctl, "POST", "/flows/file", {"path": "flows/plugins/main.flow", "text": flow(
            "Plug-ins in Go and Java", [(ns, version) for ns, _, _, version in PLUGINS])})
        for ns, _, _ in BROKEN:
            road.control(ctl, "POST", "/flows/file", {"path": f"flows/{ns.lower()}/main.flow",
                                                      "text": flow(f"{ns} does not compile", [(ns, TAG)])})

        bundle = os.path.join(work, "ca-bundle.pem")
        with open(bundle, "w") as out:
            for ca in (os.path.join(certs, "ca.pem"), os.path.join(git_server.dir, "ca.pem")):
                with open(ca) as f:
                    out.write(f.read())
        robot_env = dict(env, SSL_CERT_FILE=bundle, KV_E2E_MARK=marker)
        robot = road.Robot([args.robot, "connect", "-i", road.USER, "-w", f"127.0.0.1:{api}", "--stdin"],
                           robot_env)
        road.wait_for(lambda: robot.saw("connected") or robot.p.poll() is not None, 60, "the robot to connect")
        if not robot.saw("connected"):
            raise road.Fail(f"robot ended with {robot.p.returncode}: {robot.lines} {robot.stderr}")

        frames = lambda: road.control(ctl, "GET", "/robot/frames")
        answer = lambda cmd_id: next((f["response"] for f in frames()
                                      if f["kind"] == "response" and f["response"].get("id") == cmd_id), None)

        def run(flow_id: str, limit: float):
            began = time.monotonic()
            run_id = road.control(ctl, "POST", "/robot/send", {"cmd": "run", "message": {
                "userID": road.USER, "workspaceID": "demo", "flowID": flow_id}})["id"]
            road.wait_for(lambda: answer(run_id), limit, f"the answer to run {flow_id}")
            return answer(run_id), time.monotonic() - began

        def stop():
            stop_id = road.control(ctl, "POST", "/robot/send", {"cmd": "stop"})["id"]
            road.wait_for(lambda: answer(stop_id), 30, "the answer to stop")

        problems = []
        got, took = run("plugins", 240)
        print(f"installed, built and started {len(PLUGINS)} plug-ins in {took:.1f} s: {got}")
        if got.get("code") != 0:
            problems.append(f"the run answered {got}")
        for ns, _, _, _ in PLUGINS:
            if not robot.saw("started", f"{ns} ready"):
                problems.append(f"{ns} did not report started")

        def answered():
            """Namespace -> the debug record of the message that its plug-in sent on."""
            marks = {}
            for f in frames():
                e = f.get("event") or {}
                if e.get("type") != "debug" or e.get("nodeid") != "show":
                    continue
                payload = e.get("payload")
                shown = json.loads(payload) if isinstance(payload, str) else payload
                if isinstance(shown, dict) and shown.get("payload") == "to the plug-ins":
                    marks.setdefault(shown.get("plugin"), shown)
            return marks

        if got.get("code") == 0:
            try:
                road.wait_for(lambda: len(answered()) == len(PLUGINS), 30, "every plug-in's answer")
            except road.Fail:
                pass
            for ns, shown in sorted(answered().items(), key=lambda kv: str(kv[0])):
                print(f"  the debug node showed {json.dumps(shown)}")
            missing = [ns for ns, _, _, _ in PLUGINS if ns not in answered()]
            if missing:
                problems.append(f"no answer from {missing}")
        stop()

        for ns, lang, compiler_says in BROKEN:
            got, took = run(ns.lower(), 240)
            print(f"{ns} ({lang}) failed in {took:.1f} s: {got}")
            if got.get("code") != -1 or got.get("error") != "plugin":
                problems.append(f"the run of {ns} answered {got}")
            line = f"{ns} cannot be built: exit status "  # the compiler's own status follows
            if not any(l.get("level") == "error" and l.get("msg", "").startswith(line) for l in robot.lines):
                problems.append(f"no console line {line!r}...")
            stop()

        road.control(ctl, "POST", "/robot/send", {"cmd": "disconnect", "message": "done"})
        status = robot.p.wait(timeout=60)
        if status != 0:
            problems.append(f"exit status {status}")
        logged = file_log(home)
        for ns, _, compiler_says in BROKEN:
            if compiler_says not in logged:
                problems.append(f"the file log lacks {ns}'s compiler message {compiler_says!r}")
        time.sleep(0.5)
        left = marked("KV_E2E_MARK=" + marker)
        if left:
            problems.append(f"processes left after the robot ended: {left}")
        if problems:
            raise road.Fail("; ".join(problems))
        print("plug-ins in Go and Java checked: 1 passed, 0 failed")
        return 0
    except (road.Fail, subprocess.CalledProcessError) as e:
        print("FAILED:", e, file=sys.stderr)
        if robot is not None:
            print("robot lines:", *robot.lines[-60:], sep="\n  ", file=sys.stderr)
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
        if git_server is not None:
            git_server.terminate()
            git_server.wait(timeout=10)
        cloud.stdin.close()
        cloud.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
