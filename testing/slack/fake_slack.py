#!/usr/bin/python3
"""A stand-in for the Slack Web API methods the robot's chat nodes call, on 127.0.0.1 only.

Written from the Web API's protocol, independent of the robot's code. Methods under /api/:
  chat.postMessage (JSON body, "Authorization: Bearer <token>"), auth.test and files.upload (form or
  multipart, "token" field). The only good token is "xoxb-fake-good"; the channel "nowhere" is unknown.
  /api/status500 answers 500 with an error body for transport tests.
GET /_requests lists what arrived ({"method","auth","body"} with files as {"filename","content"});
DELETE /_requests forgets it.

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

    async def requests_view(self, request):
        if request.method == "DELETE":
            self.requests.clear()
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
        else:
            body = dict(await request.post())
        self.requests.append({"method": name, "auth": auth, "body": body})
        token = auth[7:] if auth.startswith("Bearer ") else body.get("token", "")
        if name == "status500":
            return web.json_response({"error_type": "server", "error_code": 7, "error_description": "broken"},
                                     status=500)
        if token != GOOD:
            return web.json_response({"ok": False, "error": "invalid_auth"})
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
    runner = web.AppRunner(app)
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", 0)
    await site.start()
    port = site._server.sockets[0].getsockname()[1]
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
