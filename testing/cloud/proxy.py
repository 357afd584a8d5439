"""The cloud's WebSocket proxy as the robot sees it: GET /robot (hosted workspaces) and /proxy/robot (own hosts).

The robot authenticates with "Authorization: Basic base64(<robot information>:<token>)"; the token must be one
that /v1/auth.login issued. Every frame the robot sends is recorded: responses {id, code, error, message} as they
are, event pushes {"message": base64} with the event decoded. Tests drive it through the control API:

  POST   /robot/send   {"cmd": ..., "message": ..., "id": n?}   send a command frame; answers {"id": n}
  POST   /robot/raw    {"text": ...}                             send a frame as it is
  GET    /robot/frames                                           recorded frames, oldest first
  DELETE /robot/frames                                           forget them
  GET    /robot/status                                           {"connected", "connections", "info", "refused"}
  POST   /robot/close                                            close frame to the robot
  POST   /robot/drop                                             drop the TCP connection without a close frame
  POST   /robot/refuse {"refuse": bool}                          refuse further handshakes with 401
"""

import base64
import binascii
import json

from aiohttp import WSMsgType, web


class RobotLink:
    def __init__(self):
        self.ws = None
        self.request = None
        self.frames = []
        self.connections = 0
        self.refused = 0
        self.refuse = False
        self.info = None
        self.next_id = 1


def link_of(state) -> RobotLink:
    if not hasattr(state, "robot_link"):
        state.robot_link = RobotLink()
    return state.robot_link


def _decode_frame(text: str) -> dict:
    try:
        obj = json.loads(text)
    except ValueError:
        return {"kind": "junk", "text": text}
    if isinstance(obj, dict) and set(obj) == {"message"} and isinstance(obj["message"], str):
        try:
            event = json.loads(base64.b64decode(obj["message"], validate=True))
        except (ValueError, binascii.Error):
            return {"kind": "junk", "text": text}
        return {"kind": "event", "event": event, "raw": text}
    return {"kind": "response", "response": obj, "raw": text}


async def robot_ws(request: web.Request) -> web.StreamResponse:
    state = request.app["state"]
    link = link_of(state)
    auth = request.headers.get("Authorization", "")
    info = token = None
    if auth.startswith("Basic "):
        try:
            info, _, token = base64.b64decode(auth[6:], validate=True).decode().partition(":")
        except (ValueError, binascii.Error, UnicodeDecodeError):
            pass
    if link.refuse or token is None or token not in state.tokens:
        link.refused += 1
        return web.json_response({"error": "unauthorized"}, status=401)
    ws = web.WebSocketResponse(autoping=True, max_msg_size=16 << 20)
    await ws.prepare(request)
    link.ws, link.request = ws, request
    link.connections += 1
    try:
        link.info = json.loads(base64.b64decode(info))
    except (ValueError, binascii.Error):
        link.info = info
    try:
        async for msg in ws:
            if msg.type in (WSMsgType.TEXT, WSMsgType.BINARY):
                text = msg.data if msg.type == WSMsgType.TEXT else msg.data.decode("utf-8", "replace")
                frame = _decode_frame(text)
                frame["frame_type"] = "text" if msg.type == WSMsgType.TEXT else "binary"
                link.frames.append(frame)
    finally:
        if link.ws is ws:
            link.ws = None
    return ws


def routes(prefix: str):
    return [web.get(prefix + "/robot", robot_ws)]


async def _send(request: web.Request) -> web.Response:
    link = link_of(request.app["state"])
    body = await request.json()
    if link.ws is None:
        return web.json_response({"error": "no robot connected"}, status=409)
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
        return web.json_response({"error": "no robot connected"}, status=409)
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
                              "info": link.info, "refused": link.refused})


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


def control_routes():
    return [
        web.post("/robot/send", _send),
        web.post("/robot/raw", _raw),
        web.get("/robot/frames", _frames),
        web.delete("/robot/frames", _clear_frames),
        web.get("/robot/status", _status),
        web.post("/robot/close", _close),
        web.post("/robot/drop", _drop),
        web.post("/robot/refuse", _refuse),
    ]
