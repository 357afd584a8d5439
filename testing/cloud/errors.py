"""Error answers in the cloud's error-body form {"error_type", "error_code", "error_description"}."""

import json

from aiohttp import web


def error(status: int, kind: str, code: int, description: str) -> web.HTTPException:
    body = json.dumps({"error_type": kind, "error_code": code, "error_description": description})
    cls = {400: web.HTTPBadRequest, 401: web.HTTPUnauthorized, 404: web.HTTPNotFound}.get(status, web.HTTPBadRequest)
    return cls(text=body, content_type="application/json")


def bad_request(description: str) -> web.HTTPException:
    return error(400, "invalid_request", 1, description)


def bad_token() -> web.HTTPException:
    return error(401, "unauthorized", 12, "bad token")
