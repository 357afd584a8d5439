"""Vault endpoints: /v1/vaults.challenge, /v1/vaults.open, /v1/vaults.list, /v1/vaults.items.get (also under /api).

A user entry of the fixtures may carry "vaults":
  {"id", "name", "description", "secret_key": base64 of the secret the user holds (16, 24 or 32 bytes),
   "items": [{"id", "category", "name", and one of
              "data": a JSON value (its JSON text is the item),
              "data_text": the item as text,
              "plain_hex": the exact plaintext bytes, encrypted without filler (whole 16-byte blocks)}]}

For such a user the cloud keeps what it would keep for real, with keys made afresh at each start:
  - an SRP verifier for opening the vaults: its own salt, the user name as identity, the user's password;
  - the user's RSA key pair (2048 bits): the public key as PKIX PEM, the private key as PKCS #1 PEM encrypted
    with AES-256-CBC under the master key mk and the user's iv (PKCS #7 filler), where
      mk = PBKDF2-HMAC-SHA256(password, hex(HKDF-SHA256(ikm=identity, salt=login salt, info="")), 100000, 32);
  - per vault a random share as long as the secret, RSA-OAEP-SHA256 encrypted for the user ("enc_vault_key");
    the vault key is secret XOR share; the verifier is AES-CBC(vault key, iv, hex(share) + PKCS #7 filler);
  - items as hex of AES-CBC(vault key, iv, item + PKCS #7 filler). One iv serves every ciphertext of a user.
"""

import base64
import hashlib
import json
import secrets

from aiohttp import web
from cryptography.hazmat.primitives import hashes, padding, serialization
from cryptography.hazmat.primitives.asymmetric import padding as asym
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

import srp
from robots import session_of

MODES = {
    "vaults_challenge_not_ok": 'vaults.challenge answers "ok": false',
    "vaults_open_not_ok": 'vaults.open answers "ok": false with code "vaults_refused"',
    "vaults_bad_m2": "vaults.open answers a server proof with one byte changed",
    "vaults_list_not_ok": 'vaults.list answers "ok": false',
    "vault_item_not_ok": 'vaults.items.get answers "ok": false',
}


def cbc_encrypt(key: bytes, iv: bytes, data: bytes, pad: bool = True) -> bytes:
    if pad:
        p = padding.PKCS7(128).padder()
        data = p.update(data) + p.finalize()
    enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return enc.update(data) + enc.finalize()


def master_key(identity: bytes, login_salt: bytes, password: bytes) -> bytes:
    derived = HKDF(algorithm=hashes.SHA256(), length=32, salt=login_salt or None, info=b"").derive(identity)
    return hashlib.pbkdf2_hmac("sha256", password, derived.hex().encode(), 100_000, 32)


OAEP = asym.OAEP(mgf=asym.MGF1(algorithm=hashes.SHA256()), algorithm=hashes.SHA256(), label=None)


class UserVaults:
    def __init__(self, user, entries: list):
        self.salt = hashlib.sha256(b"vaults:" + user.username.encode()).digest()[:16]
        self.v = srp.verifier(self.salt, user.username.encode(), user.password.encode())
        self.iv = secrets.token_bytes(16)
        key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        self.public_key = key.public_key()
        pub_pem = self.public_key.public_bytes(serialization.Encoding.PEM,
                                               serialization.PublicFormat.SubjectPublicKeyInfo).decode()
        priv_pem = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.TraditionalOpenSSL,
                                     serialization.NoEncryption())
        mk = master_key(user.username.encode(), user.salt, user.password.encode())
        self.keys = {"pub_key": "\n" + pub_pem + "\n", "enc_priv_key": cbc_encrypt(mk, self.iv, priv_pem).hex(),
                     "iv": self.iv.hex()}
        self.vaults = {}  # id -> (listed entry, vault key, {item id: (item, ciphertext)})
        for e in entries:
            secret = base64.b64decode(e["secret_key"])
            share = secrets.token_bytes(len(secret))
            vault_key = bytes(a ^ b for a, b in zip(secret, share))
            listed = {"id": e["id"], "name": e.get("name", ""), "description": e.get("description", ""),
                      "verifier": base64.b64encode(
                          cbc_encrypt(vault_key, self.iv, share.hex().encode())).decode(),
                      "items": len(e.get("items", [])),
                      "enc_vault_key": base64.b64encode(self.public_key.encrypt(share, OAEP)).decode()}
            items = {}
            for it in e.get("items", []):
                if "plain_hex" in it:
                    data = cbc_encrypt(vault_key, self.iv, bytes.fromhex(it["plain_hex"]), pad=False)
                elif "data_text" in it:
                    data = cbc_encrypt(vault_key, self.iv, it["data_text"].encode())
                else:
                    data = cbc_encrypt(vault_key, self.iv, json.dumps(it.get("data", {})).encode())
                items[it["id"]] = ({"id": it["id"], "category": it.get("category", 0), "name": it.get("name", "")},
                                   data)
            self.vaults[e["id"]] = (listed, vault_key, items)
        self.challenge = None  # srp.Session of the pending vaults.challenge


class Store:
    """The vault records of every fixture user that has "vaults", keyed by (workspace domain, username)."""

    def __init__(self, state):
        self.users = {}
        fixtures = getattr(state, "fixtures", {}) or {}
        for ws_entry, ws in zip(fixtures.get("workspaces", []), state.workspaces):
            for u in ws_entry.get("users", []):
                if "vaults" in u:
                    self.users[(ws.domain, u["username"])] = UserVaults(ws.users[u["username"]], u["vaults"])

    def of(self, request: web.Request) -> UserVaults:
        workspace, username = session_of(request)
        found = self.users.get((workspace.domain, username))
        if found is None:
            raise web.HTTPNotFound(text=json.dumps({"error_type": "not_found", "error_code": 4,
                                                    "error_description": "no vaults"}),
                                   content_type="application/json")
        return found


def _store(request: web.Request) -> Store:
    return request.app["vaults"]


async def challenge(request: web.Request) -> web.Response:
    uv = _store(request).of(request)
    if request.app["state"].mode == "vaults_challenge_not_ok":
        return web.json_response({"ok": False, "code": "challenge_refused"})
    uv.challenge = srp.Session(uv.v)
    return web.json_response({"ok": True, "salt": uv.salt.hex(), "b": uv.challenge.B_sent.hex()})


async def open_vaults(request: web.Request) -> web.Response:
    uv = _store(request).of(request)
    mode = request.app["state"].mode
    if mode == "vaults_open_not_ok":
        return web.json_response({"ok": False, "code": "vaults_refused"})
    session, uv.challenge = uv.challenge, None
    if session is None:
        return web.json_response({"ok": False, "code": "no_challenge"})
    try:
        body = await request.json()
        a = bytes.fromhex(body.get("a", ""))
        m1 = bytes.fromhex(body.get("m1", ""))
    except (ValueError, AttributeError):
        return web.json_response({"ok": False, "code": "invalid_request"})
    proof = session.verify(a, m1)
    if proof is None:
        return web.json_response({"ok": False, "code": "invalid_credentials"})
    m2, _ = proof
    if mode == "vaults_bad_m2":
        m2 = bytes([m2[0] ^ 0x01]) + m2[1:]
    return web.json_response({"ok": True, "m2": m2.hex(), "keys": uv.keys})


async def list_vaults(request: web.Request) -> web.Response:
    uv = _store(request).of(request)
    if request.app["state"].mode == "vaults_list_not_ok":
        return web.json_response({"ok": False, "code": "vaults_unavailable"})
    return web.json_response({"ok": True, "vaults": [v[0] for v in uv.vaults.values()]})


async def get_item(request: web.Request) -> web.Response:
    uv = _store(request).of(request)
    if request.app["state"].mode == "vault_item_not_ok":
        return web.json_response({"ok": False, "code": "item_unavailable"})
    vault = uv.vaults.get(request.query.get("vault_id", ""))
    found = vault[2].get(request.query.get("item_id", "")) if vault else None
    if found is None:
        return web.json_response({"ok": False, "code": "item_not_found"})
    item, data = found
    return web.json_response({"ok": True, "item": item, "data": data.hex()})


def routes(prefix: str):
    return [
        web.get(prefix + "/v1/vaults.challenge", challenge),
        web.post(prefix + "/v1/vaults.open", open_vaults),
        web.get(prefix + "/v1/vaults.list", list_vaults),
        web.get(prefix + "/v1/vaults.items.get", get_item),
    ]
