#!/usr/bin/python3
"""A stand-in for the Slack Web API methods the robot's chat nodes call, on 127.0.0.1 only.

Written from the Web API's protocol, independent of the robot's code. Methods under /api/:
  chat.postMessage (JSON body, "Authorization: Bearer <token>"), auth.test and files.upload (form or
  multipart, "token" field). The only good token is "xoxb-fake-good"; the channel "nowhere" is unknown.
  /api/status500 answers 500 with an error body for transport tests.
  rtm.start (GET or POST; token as the "token" query or form parameter, or as a bearer token) answers
  {"ok":false,"error":"not_authed"} without a token, "invalid_auth" for a wrong one, else
  {"ok":true,"self":{"id":"UBOT","name":"kvbot"},"team":{...},"url":"ws://127.0.0.1:N/rtm/<n>",...}.
GET /_requests lists what arrived ({"method","auth","query","body"} with files as {"filename","content"});
DELETE /_requests forgets it (and the real-time record below).

The real-time endpoint /rtm/<n> is a WebSocket that sends {"type":"hello"} first, answers {"type":"ping"}
with a pong and records every other text frame it receives as a reply. Test controls:
  POST /_rtm/send   a JSON event or a list of them, sent in order to every open real-time connection
  POST /_rtm/drop   closes every open real-time connection's TCP connection without a close frame
  GET  /_rtm        {"open","opened","closed","origins","replies"}; with ?replies=N, ?opened=N or
                    ?closed=N it first waits (up to 10 s) until that count is reached, with ?idle until none is open

Usage: fake_slack.py --dir DIR. Writes DIR/ready ("ready port=N") and ends when its standard input closes.
"""
import argparse
import asyncio
import json
import os
import sys
import threading

from aiohttp import web

GOOD = "xoxb-fake-good"


class Fake:
    def __init__(self):
        self.requests = []
        self.port = 0
        self.sockets = []
        self.opened = 0
        self.closed = 0
        self.origins = []
        self.replies = []
        self.changed = asyncio.Condition()

    async def note(self):
        async with self.changed:
            self.changed.notify_all()

    def rtm_state(self):
        return {"open": len(self.sockets), "opened": self.opened, "closed": self.closed,
                "origins": self.origins, "replies": self.replies}

    async def rtm_view(self, request):
        want = {k: int(request.query[k]) for k in ("replies", "opened", "closed") if k in request.query}

        def reached():
            st = self.rtm_state()
            if "idle" in request.query and st["open"]:
                return False
            return all((len(st[k]) if k == "replies" else st[k]) >= n for k, n in want.items())

        async with self.changed:
            try:
                await asyncio.wait_for(self.changed.wait_for(reached), 10)
            except asyncio.TimeoutError:
                pass
        return web.json_response(self.rtm_state())

    async def rtm_send(self, request):
        events = json.loads(await request.read())
        if not isinstance(events, list):
            events = [events]
        for ws in list(self.sockets):
            for ev in events:
                await ws.send_str(json.dumps(ev))
        return web.json_response({"sent": len(self.sockets)})

    async def rtm_drop(self, request):
        n = len(self.sockets)
        for ws in list(self.sockets):
            ws._req.transport.close()
        return web.json_response({"dropped": n})

    async def rtm_socket(self, request):
        ws = web.WebSocketResponse(autoping=True)
        await ws.prepare(request)
        ws._req = request
        self.sockets.append(ws)
        self.opened += 1
        self.origins.append(request.headers.get("Origin", ""))
        await self.note()
        try:
            await ws.send_str(json.dumps({"type": "hello"}))
            async for msg in ws:
                if msg.type != web.WSMsgType.TEXT:
                    continue
                frame = json.loads(msg.data)
                if frame.get("type") == "ping":
                    await ws.send_str(json.dumps({"type": "pong", "reply_to": frame.get("id")}))
                    continue
                self.replies.append(frame)
                await ws.send_str(json.dumps({"ok": True, "reply_to": frame.get("id"), "ts": "9.%06d" % len(self.replies),
                                              "text": frame.get("text", "")}))
                await self.note()
        except (ConnectionResetError, RuntimeError):
            pass
        finally:
            self.sockets.remove(ws)
            self.closed += 1
            await self.note()
        return ws

    async def requests_view(self, request):
        if request.method == "DELETE":
            self.requests.clear()
            self.replies.clear()
            self.origins.clear()
            self.opened = self.closed = 0
            return web.json_response({})
        return web.json_response(self.requests)

    async def method(self, request):
        name = request.match_info["name"]
        auth = request.headers.get("Authorization", "")
        body = {}
        if request.content_type == "application/json":
            body = json.loads(await request.read())
        elif request.content_type.startswith("multipart/"):
            reader = await request.multipart()
            async for part in reader:
                data = await part.read()
                if part.filename is not None:
                    body[part.name] = {"filename": part.filename, "content": data.decode(errors="replace")}
                else:
                    body[part.name] = data.decode()
        elif request.method == "POST":
            body = dict(await request.post())
        query = dict(request.query)
        self.requests.append({"method": name, "auth": auth, "query": query, "body": body})
        token = auth[7:] if auth.startswith("Bearer ") else body.get("token", query.get("token", ""))
        if name == "status500":
            return web.json_response({"error_type": "server", "error_code": 7, "error_description": "broken"},
                                     status=500)
        if name == "rtm.start" and not token:
            return web.json_response({"ok": False, "error": "not_authed"})
        if token != GOOD:
            return web.json_response({"ok": False, "error": "invalid_auth"})
        if name == "rtm.start":
            return web.json_response({
                "ok": True,
                "url": "ws://127.0.0.1:%d/rtm/%d" % (self.port, self.opened + 1),
                "self": {"id": "UBOT", "name": "kvbot", "created": 1500000000, "manual_presence": "active"},
                "team": {"id": "T1", "name": "Fake Team", "domain": "fake"},
                "users": [], "channels": [], "groups": [], "ims": [], "bots": []})
        if name == "auth.test":
            return web.json_response({"ok": True, "user_id": "UBOT", "team": "T"})
        if name == "chat.postMessage":
            if body.get("channel") == "nowhere":
                return web.json_response({"ok": False, "error": "channel_not_found"})
            return web.json_response({"ok": True, "channel": body.get("channel"), "ts": "1.2"})
        if name == "files.upload":
            if body.get("channels") == "nowhere":
                return web.json_response({"ok": False, "error": "channel_not_found"})
            if "file" not in body:
                return web.json_response({"ok": False, "error": "no_file_data"})
            return web.json_response({"ok": True, "file": {"id": "F1"}})
        return web.json_response({"ok": False, "error": "unknown_method"})


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    args = ap.parse_args()
    fake = Fake()
    app = web.Application(client_max_size=64 << 20)
    app.router.add_route("*", "/_requests", fake.requests_view)
    app.router.add_post("/api/{name}", fake.method)
    app.router.add_get("/api/{name}", fake.method)
    app.router.add_get("/_rtm", fake.rtm_view)
    app.router.add_post("/_rtm/send", fake.rtm_send)
    app.router.add_post("/_rtm/drop", fake.rtm_drop)
    app.router.add_get("/rtm/{n}", fake.rtm_socket)
    runner = web.AppRunner(app)
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", 0)
    await site.start()
    port = site._server.sockets[0].getsockname()[1]
    fake.port = port
    with open(os.path.join(args.dir, "ready.tmp"), "w") as f:
        f.write("ready port=%d\n" % port)
    os.rename(os.path.join(args.dir, "ready.tmp"), os.path.join(args.dir, "ready"))
    done = asyncio.Event()
    loop = asyncio.get_running_loop()
    threading.Thread(target=lambda: (sys.stdin.read(), loop.call_soon_threadsafe(done.set)), daemon=True).start()
    await done.wait()
    await runner.cleanup()


if __name__ == "__main__":
    asyncio.run(main())
