"""Login endpoints: /api/version, /v1/auth.challenge and /v1/auth.login (also under /api)."""

import secrets

from aiohttp import web

import srp
from errors import bad_request


async def version(request: web.Request) -> web.Response:
    return web.json_response({"version": "test-cloud"})


async def read_json(request: web.Request) -> dict:
    try:
        body = await request.json()
    except ValueError:
        raise bad_request("request body is not JSON")
    if not isinstance(body, dict):
        raise bad_request("request body is not a JSON object")
    return body


def text_field(body: dict, key: str) -> str:
    value = body.get(key, "")
    if not isinstance(value, str):
        raise bad_request(f'"{key}" must be a string')
    return value


async def challenge(request: web.Request) -> web.Response:
    state = request.app["state"]
    body = await read_json(request)
    domain, username = text_field(body, "domain"), text_field(body, "username")
    if state.mode == "challenge_not_ok":
        return web.json_response({"ok": False, "code": "challenge_refused"})
    ws = state.workspace(domain)
    if ws is None:
        return web.json_response({"ok": False, "code": "workspace_not_found"})

    user = ws.users.get(username)
    if user is None:
        # Answer like for a real user; the proof then fails as for a wrong password.
        salt, v = state.fake_salt(username), secrets.randbelow(srp.N - 2) + 2
    elif state.mode == "wrong_password":
        salt, v = user.salt, srp.verifier(user.salt, username.encode(), (user.password + "-other").encode())
    else:
        salt, v = user.salt, user.v

    session = srp.Session(v)
    b_hex = session.B_sent.hex()
    salt_hex = salt.hex()
    if state.mode == "b_zero":
        b_hex = "00"
    elif state.mode == "b_n":
        b_hex = srp.minimal(srp.N).hex()
    elif state.mode == "b_leading_zero":
        session.B_sent = b"\x00" + session.B_sent
        b_hex = session.B_sent.hex()
    elif state.mode == "b_upper":
        b_hex, salt_hex = b_hex.upper(), salt_hex.upper()
    state.challenges[(domain, username)] = (session, user is not None)
    return web.json_response({"ok": True, "salt": salt_hex, "b": b_hex})


async def login(request: web.Request) -> web.Response:
    state = request.app["state"]
    body = await read_json(request)
    domain, username = text_field(body, "domain"), text_field(body, "username")
    if state.mode == "login_not_ok":
        return web.json_response({"ok": False, "code": "login_refused"})
    pending = state.challenges.pop((domain, username), None)
    if pending is None:
        return web.json_response({"ok": False, "code": "no_challenge"})
    session, known = pending
    try:
        a = bytes.fromhex(text_field(body, "a"))
        m1 = bytes.fromhex(text_field(body, "m1"))
    except ValueError:
        return web.json_response({"ok": False, "code": "invalid_request"})
    proof = session.verify(a, m1) if known else None
    if proof is None:
        return web.json_response({"ok": False, "code": "invalid_credentials"})
    m2, _ = proof
    if state.mode == "bad_m2":
        m2 = bytes([m2[0] ^ 0x01]) + m2[1:]
    token = secrets.token_hex(32)
    state.tokens[token] = (state.workspace(domain), username)
    return web.json_response({"ok": True, "m2": m2.hex(), "token": token})


def routes(prefix: str):
    return [
        web.get(prefix + "/version", version),
        web.post(prefix + "/v1/auth.challenge", challenge),
        web.post(prefix + "/v1/auth.login", login),
    ]
