"""The cloud's WebSocket proxy as the desktop agent sees it: GET /agent (hosted workspaces) and /proxy/agent
(own hosts).

The agent authenticates with "Authorization: Basic base64(<machine information>:<token>)"; the token must be one
that /v1/auth.login issued, and the machine information is base64 of a JSON object. The cloud sends requests
{"id", "cmd", "message"}; every frame the agent sends is recorded, decoded when it is JSON. Tests drive it
through the control API:

  POST   /agent/send   {"cmd": ..., "message": ..., "id": n?}   send a request; answers {"id": n}
  POST   /agent/raw    {"text": ...}                             send a frame as it is
  GET    /agent/frames                                           recorded frames, oldest first
  DELETE /agent/frames                                           forget them
  GET    /agent/status   {"connected", "connections", "info", "refused", "closed"}
  POST   /agent/close                                            close frame to the agent
  POST   /agent/drop                                             drop the TCP connection without a close frame
  POST   /agent/refuse {"refuse": bool}                          refuse further handshakes with 401

"closed" counts connections that ended, by either side.
"""

import base64
import binascii
import json

from aiohttp import WSMsgType, web


class AgentLink:
    def __init__(self):
        self.ws = None
        self.request = None
        self.frames = []
        self.connections = 0
        self.closed = 0
        self.refused = 0
        self.refuse = False
        self.info = None
        self.next_id = 1


def link_of(state) -> AgentLink:
    if not hasattr(state, "agent_link"):
        state.agent_link = AgentLink()
    return state.agent_link


def _credentials(header: str):
    """(machine information text, token) from a basic authorization header, or (None, None)."""
    if not header.startswith("Basic "):
        return None, None
    try:
        text = base64.b64decode(header[6:], validate=True).decode()
    except (ValueError, binascii.Error, UnicodeDecodeError):
        return None, None
    info, sep, token = text.partition(":")
    if not sep:
        return None, None
    return info, token


def _machine_info(info: str):
    try:
        decoded = json.loads(base64.b64decode(info, validate=True))
    except (ValueError, binascii.Error, UnicodeDecodeError):
        return None
    return decoded if isinstance(decoded, dict) else None


async def agent_ws(request: web.Request) -> web.StreamResponse:
    state = request.app["state"]
    link = link_of(state)
    info, token = _credentials(request.headers.get("Authorization", ""))
    machine = _machine_info(info) if info is not None else None
    if link.refuse or token is None or token not in state.tokens or machine is None:
        link.refused += 1
        return web.json_response({"error": "unauthorized"}, status=401)
    ws = web.WebSocketResponse(autoping=True, max_msg_size=64 << 20)
    await ws.prepare(request)
    link.ws, link.request = ws, request
    link.connections += 1
    link.info = machine
    try:
        async for msg in ws:
            if msg.type in (WSMsgType.TEXT, WSMsgType.BINARY):
                text = msg.data if msg.type == WSMsgType.TEXT else msg.data.decode("utf-8", "replace")
                try:
                    frame = {"kind": "response", "response": json.loads(text)}
                except ValueError:
                    frame = {"kind": "junk", "text": text}
                frame["frame_type"] = "text" if msg.type == WSMsgType.TEXT else "binary"
                link.frames.append(frame)
    finally:
        link.closed += 1
        if link.ws is ws:
            link.ws = None
    return ws


def routes(prefix: str):
    return [web.get(prefix + "/agent", agent_ws)]


async def _send(request: web.Request) -> web.Response:
    link = link_of(request.app["state"])
    body = await request.json()
    if link.ws is None:
        return web.json_response({"error": "no agent connected"}, status=409)
    frame = dict(body)
    if "id" not in frame:
        frame["id"] = link.next_id
        link.next_id += 1
    await link.ws.send_str(json.dumps(frame))
    return web.json_response({"id": frame["id"]})


async def _raw(request: web.Request) -> web.Response:
    link = link_of(request.app["state"])
    body = await request.json()
    if link.ws is None:
        return web.json_response({"error": "no agent connected"}, status=409)
    await link.ws.send_str(body["text"])
    return web.json_response({})


async def _frames(request: web.Request) -> web.Response:
    return web.json_response(link_of(request.app["state"]).frames)


async def _clear_frames(request: web.Request) -> web.Response:
    link_of(request.app["state"]).frames.clear()
    return web.json_response({})


async def _status(request: web.Request) -> web.Response:
    link = link_of(request.app["state"])
    return web.json_response({"connected": link.ws is not None, "connections": link.connections,
                              "info": link.info, "refused": link.refused, "closed": link.closed})


async def _close(request: web.Request) -> web.Response:
    link = link_of(request.app["state"])
    if link.ws is not None:
        await link.ws.close()
    return web.json_response({})


async def _drop(request: web.Request) -> web.Response:
    link = link_of(request.app["state"])
    if link.request is not None and link.request.transport is not None:
        link.request.transport.abort()
    return web.json_response({})


async def _refuse(request: web.Request) -> web.Response:
    body = await request.json()
    link_of(request.app["state"]).refuse = bool(body.get("refuse", True))
    return web.json_response({})


def with_control(app: web.Application) -> web.Application:
    """Adds the agent's control routes to the control application and returns it."""
    app.add_routes([
        web.post("/agent/send", _send),
        web.post("/agent/raw", _raw),
        web.get("/agent/frames", _frames),
        web.delete("/agent/frames", _clear_frames),
        web.get("/agent/status", _status),
        web.post("/agent/close", _close),
        web.post("/agent/drop", _drop),
        web.post("/agent/refuse", _refuse),
    ])
    return app
