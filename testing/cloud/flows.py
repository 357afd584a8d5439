"""Flow files: GET /v1/flows.files.get?path=<path>&etag=<etag>&type=<kind> (also under /api), which needs a
bearer token that /v1/auth.login issued, and GET /ext/files.get?path=<path>, the same files as a second host
without authentication would serve them.

Files come from the folder flows/ beside this module: the "path" names a file in it (flows/<flow id>/main.flow,
.../subflows/<id>.flow, .../images/<name>). In text files ending ".flow", "${API}" becomes "https://<the host the
request named>" and "${OTHER}" the same with the other loopback name (127.0.0.1 <-> localhost), so a flow can link
to this server under a second host name. The ETag is the MD5 of the bytes served, sent quoted; a request whose
first "etag" value equals it gets 304. A path outside the folder or a missing file gets 404.

Control API (see control.py), for tests:
  POST   /flows/token                     {"token": t}: a token as /v1/auth.login would issue it
  POST   /flows/file {"path", "text"?, "base64"?, "etag"?: bool, "status"?: int, "stall"?: bool}
         serve this content for that path instead of the folder's ("etag": false sends none; "status" answers
         that status with no body; "stall" sends the headers and one byte, then nothing for 3 s)
  DELETE /flows/file                      forget every such override
"""

import asyncio
import base64
import hashlib
import os
import secrets

from aiohttp import web

from robots import session_of

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "flows")


def _overrides(state) -> dict:
    if not hasattr(state, "flow_overrides"):
        state.flow_overrides = {}
    return state.flow_overrides


def _other_host(host: str) -> str:
    name, _, port = host.partition(":")
    other = "localhost" if name == "127.0.0.1" else "127.0.0.1"
    return other + (":" + port if port else "")


def _expand(data: bytes, host: str) -> bytes:
    return (data.replace(b"${API}", f"https://{host}".encode())
                .replace(b"${OTHER}", f"https://{_other_host(host)}".encode()))


def _normal(path: str):
    """The path ("flows/...") relative to this folder, or None when it leaves the flows folder."""
    full = os.path.normpath(os.path.join(HERE, path))
    if not full.startswith(ROOT + os.sep):
        return None
    return os.path.relpath(full, HERE)


async def _serve(request: web.Request) -> web.StreamResponse:
    state = request.app["state"]
    rel = _normal(request.query.get("path", ""))
    if rel is None:
        raise web.HTTPNotFound()
    override = _overrides(state).get(rel)
    send_etag = True
    if override is not None:
        if override.get("status"):
            return web.Response(status=int(override["status"]))
        if "base64" in override:
            data = base64.b64decode(override["base64"])
        else:
            data = override.get("text", "").encode()
        send_etag = override.get("etag", True)
        if override.get("stall"):
            resp = web.StreamResponse(status=200, headers={"Content-Length": str(len(data) + 1)})
            await resp.prepare(request)
            await resp.write(b"x")
            await asyncio.sleep(3)
            return resp
    else:
        full = os.path.join(HERE, rel)
        if not os.path.isfile(full):
            raise web.HTTPNotFound()
        with open(full, "rb") as f:
            data = f.read()
    if rel.endswith(".flow"):
        data = _expand(data, request.host)
    etag = hashlib.md5(data).hexdigest()
    headers = {"ETag": f'"{etag}"'} if send_etag else {}
    asked = request.query.getall("etag", [""])[0]
    if send_etag and asked == etag:
        return web.Response(status=304, headers=headers)
    return web.Response(status=200, body=data, headers=headers)


async def files_get(request: web.Request) -> web.StreamResponse:
    session_of(request)  # 401 without a valid token
    return await _serve(request)


async def ext_get(request: web.Request) -> web.StreamResponse:
    return await _serve(request)


async def mint_token(request: web.Request) -> web.Response:
    state = request.app["state"]
    token = secrets.token_hex(32)
    ws = state.workspaces[0] if state.workspaces else None
    state.tokens[token] = (ws, "flows-test")
    return web.json_response({"token": token})


async def set_file(request: web.Request) -> web.Response:
    body = await request.json()
    rel = _normal(body.get("path", "")) if isinstance(body, dict) else None
    if rel is None:
        return web.json_response({"error": "path outside the flow files"}, status=400)
    _overrides(request.app["state"])[rel] = body
    return web.json_response({"path": rel})


async def clear_files(request: web.Request) -> web.Response:
    _overrides(request.app["state"]).clear()
    return web.json_response({})


def routes(prefix: str):
    return [web.get(prefix + "/v1/flows.files.get", files_get)] + (
        [web.get("/ext/files.get", ext_get)] if prefix == "" else [])


def with_control(app: web.Application) -> web.Application:
    """Adds the control routes to the control application and returns it."""
    app.add_routes([
        web.post("/flows/token", mint_token),
        web.post("/flows/file", set_file),
        web.delete("/flows/file", clear_files),
    ])
    return app
