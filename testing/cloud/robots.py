"""/v1/robots.list: the robots of the token's workspace."""

from aiohttp import web

from errors import bad_token


def session_of(request: web.Request):
    """The (workspace, username) of the request's bearer token; a missing or unknown token is a 401."""
    header = request.headers.get("Authorization", "")
    if not header.startswith("Bearer "):
        raise bad_token()
    found = request.app["state"].tokens.get(header[len("Bearer "):])
    if found is None:
        raise bad_token()
    return found


async def robots_list(request: web.Request) -> web.Response:
    workspace, _ = session_of(request)
    if request.app["state"].mode == "robots_not_ok":
        return web.json_response({"ok": False, "code": "robots_unavailable"})
    return web.json_response({"ok": True, "robots": workspace.robots})


def routes(prefix: str):
    return [web.get(prefix + "/v1/robots.list", robots_list)]
