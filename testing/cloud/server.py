"""The test cloud: the REST API the robot logs into, over HTTPS, with a plain-HTTP control API for tests.

  /usr/bin/python3 server.py --port 0 --fixtures fixtures.json --cert server.pem --key server.key
prints "ready port=<api port> control_port=<control port>" once both listen on 127.0.0.1.

The API answers under "/v1/..." (hosted workspaces) and "/api/v1/..." (own hosts); see auth.py, robots.py and
control.py for the endpoints, state.py for the failure modes.
"""

import sys

sys.dont_write_bytecode = True  # keep the source folder clean

import argparse
import asyncio
import ssl
import time

from aiohttp import web

import agent_proxy
import auth
import control
import flows
import front
import plugins
import proxy
import robots
import vaults
from lifetime import announce, stop_on_stdin_eof
from state import MODES, State


@web.middleware
async def recorder(request: web.Request, handler):
    state = request.app["state"]
    body = await request.read()
    state.record({
        "time": time.time(),
        "method": request.method,
        "path": request.path,
        "query": request.query_string,
        "headers": {k: v for k, v in request.headers.items()},
        "body": body.decode("utf-8", "replace"),
    })
    if state.mode == "unreachable" and request.transport is not None:
        request.transport.abort()
        raise web.HTTPServiceUnavailable()
    return await handler(request)


def make_api(state: State) -> web.Application:
    app = web.Application(middlewares=[recorder])
    app["state"] = state
    app["vaults"] = vaults.Store(state)
    MODES.update(vaults.MODES)
    for prefix in ("", "/api"):
        app.add_routes(auth.routes(prefix))
        app.add_routes(robots.routes(prefix))
        app.add_routes(vaults.routes(prefix))
        app.add_routes(flows.routes(prefix))
        app.add_routes(plugins.routes(prefix))
    app.add_routes(proxy.routes("") + proxy.routes("/proxy"))
    app.add_routes(agent_proxy.routes("") + agent_proxy.routes("/proxy"))
    return app


def tls_context(cert: str, key: str) -> ssl.SSLContext:
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(cert, key)
    return ctx


async def serve(args) -> None:
    state = State.load(args.fixtures)
    stop = asyncio.Event()

    api = web.AppRunner(make_api(state), access_log=None)
    await api.setup()
    # The TLS site listens on an inner port; the public port is front.py's forwarder.
    site = web.TCPSite(api, "127.0.0.1", 0, ssl_context=tls_context(args.cert, args.key))
    await site.start()
    inner_port = site._server.sockets[0].getsockname()[1]
    public = await front.start(state, args.host, args.port, inner_port)
    control_app = plugins.with_control(flows.with_control(control.make_app(state, stop)))
    ctl = web.AppRunner(agent_proxy.with_control(control_app), access_log=None)
    await ctl.setup()
    ctl_site = web.TCPSite(ctl, "127.0.0.1", args.control_port)
    await ctl_site.start()

    port = public.sockets[0].getsockname()[1]
    control_port = ctl_site._server.sockets[0].getsockname()[1]
    announce({"port": port, "control_port": control_port}, args.ready_file)
    if args.stdin_lifetime:
        stop_on_stdin_eof(stop)
    await stop.wait()
    public.close()
    await api.cleanup()
    await ctl.cleanup()


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0, help="API port (0: a free one)")
    p.add_argument("--control-port", type=int, default=0, help="control API port on 127.0.0.1 (0: a free one)")
    p.add_argument("--fixtures", required=True, help="JSON file with workspaces, users and robots")
    p.add_argument("--cert", required=True, help="server certificate chain (PEM)")
    p.add_argument("--key", required=True, help="server private key (PEM)")
    p.add_argument("--ready-file", help="also write the ready line to this file")
    p.add_argument("--stdin-lifetime", action="store_true", help="end when standard input is closed")
    args = p.parse_args()
    asyncio.run(serve(args))
    return 0


if __name__ == "__main__":
    sys.exit(main())
