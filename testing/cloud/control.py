"""Control API for tests, served over plain HTTP on 127.0.0.1 beside the cloud's TLS port:

  GET  /mode                 {"mode": ..., "modes": {name: description}}
  POST /mode {"mode": name}  switch the failure mode ("normal" ends it)
  GET  /requests             the recorded API requests, oldest first
  DELETE /requests           forget them
  POST /shutdown             end the server
"""

import asyncio

from aiohttp import web

import proxy
from state import MODES


async def get_mode(request: web.Request) -> web.Response:
    return web.json_response({"mode": request.app["state"].mode, "modes": MODES})


async def set_mode(request: web.Request) -> web.Response:
    body = await request.json()
    mode = body.get("mode") if isinstance(body, dict) else None
    if mode not in MODES:
        return web.json_response({"error": f"unknown mode {mode!r}"}, status=400)
    request.app["state"].mode = mode
    return web.json_response({"mode": mode})


async def get_requests(request: web.Request) -> web.Response:
    return web.json_response(request.app["state"].requests)


async def clear_requests(request: web.Request) -> web.Response:
    request.app["state"].requests.clear()
    return web.json_response({})


async def shutdown(request: web.Request) -> web.Response:
    request.app["stop"].set()
    return web.json_response({})


def make_app(state, stop: asyncio.Event) -> web.Application:
    app = web.Application()
    app["state"] = state
    app["stop"] = stop
    app.add_routes([
        web.get("/mode", get_mode),
        web.post("/mode", set_mode),
        web.get("/requests", get_requests),
        web.delete("/requests", clear_requests),
        web.post("/shutdown", shutdown),
    ] + proxy.control_routes())
    return app
