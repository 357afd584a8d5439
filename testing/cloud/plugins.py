"""The plug-in list: GET /plugins.list (also under /api), which needs a bearer token that /v1/auth.login issued,
answers {"ok": true, "plugins": [...]} with the entries the control API set (none at start).

Control API (see control.py), for tests:
  POST   /plugins/list  {"plugins": [...]}   the entries to list from now on
"""

from aiohttp import web

from robots import session_of


async def list_plugins(request: web.Request) -> web.Response:
    session_of(request)  # 401 without a valid token
    return web.json_response({"ok": True, "plugins": getattr(request.app["state"], "plugins", [])})


async def set_list(request: web.Request) -> web.Response:
    body = await request.json()
    request.app["state"].plugins = list(body.get("plugins", [])) if isinstance(body, dict) else []
    return web.json_response({})


def routes(prefix: str):
    return [web.get(prefix + "/plugins.list", list_plugins)]


def with_control(app: web.Application) -> web.Application:
    """Adds the control routes to the control application and returns it."""
    app.add_routes([web.post("/plugins/list", set_list)])
    return app
