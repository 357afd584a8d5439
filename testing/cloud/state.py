"""Everything the test cloud remembers: fixtures, the failure mode, open challenges, tokens, recorded requests."""

import hashlib
import hmac
import json
import secrets

import srp

# Failure modes a test can switch on through the control API.
MODES = {
    "normal": "everything works",
    "wrong_password": "the challenge uses a verifier of another password, so the proof fails",
    "challenge_not_ok": 'auth.challenge answers "ok": false',
    "login_not_ok": 'auth.login answers "ok": false',
    "bad_m2": "auth.login answers a server proof with one byte changed",
    "b_zero": "auth.challenge sends B = 0",
    "b_n": "auth.challenge sends B = N",
    "b_leading_zero": "auth.challenge sends B with a leading zero byte (the proofs use it as sent)",
    "b_upper": "auth.challenge sends salt and B in upper-case hex",
    "robots_not_ok": 'robots.list answers "ok": false',
    "unreachable": "API connections are dropped without an answer",
    "tls_internal_error": 'the TLS handshake is answered with the alert "internal error"',
}


class User:
    def __init__(self, username: str, password: str, salt: bytes):
        self.username = username
        self.password = password
        self.salt = salt
        self.v = srp.verifier(salt, username.encode(), password.encode())


class Workspace:
    def __init__(self, entry: dict):
        self.domain = entry.get("domain", "*")
        self.users = {}
        for u in entry.get("users", []):
            salt = bytes.fromhex(u["salt"]) if "salt" in u else hashlib.sha256(u["username"].encode()).digest()[:16]
            self.users[u["username"]] = User(u["username"], u["password"], salt)
        self.robots = [{"id": r["id"], "name": r["name"]} for r in entry.get("robots", [])]


class State:
    def __init__(self, fixtures: dict):
        self.fixtures = fixtures
        self.workspaces = [Workspace(w) for w in fixtures.get("workspaces", [])]
        self.mode = "normal"
        self.challenges = {}  # (domain, username) -> (srp.Session, salt)
        self.tokens = {}  # token -> (workspace, username)
        self.requests = []
        self.secret = secrets.token_bytes(32)

    @staticmethod
    def load(path: str) -> "State":
        with open(path, encoding="utf-8") as f:
            return State(json.load(f))

    def workspace(self, domain: str):
        """The workspace named `domain`, or one whose domain is "*" (any name)."""
        for w in self.workspaces:
            if w.domain == domain:
                return w
        for w in self.workspaces:
            if w.domain == "*":
                return w
        return None

    def fake_salt(self, username: str) -> bytes:
        """A stable salt for a user that does not exist, so a challenge does not tell who has an account."""
        return hmac.new(self.secret, username.encode(), hashlib.sha256).digest()[:16]

    def record(self, entry: dict):
        self.requests.append(entry)
