"""A scriptable local HTTP server for tests of HTTP clients (not part of the cloud's API).

  /usr/bin/python3 plain.py [--cert server.pem --key server.key]
prints "ready port=<http port>" (and "tls_port=<https port>" with a certificate). Any method on:
  /status/<code>?body=<text>&type=<content type>   answers <code> with that body (default: empty, text/plain)
  /echo                                            answers 200 with what arrived: {"method", "target", "host",
                                                   "headers", "body"}; a proxied request shows its absolute target
  /redirect?to=<url>&code=<3xx>                    answers a redirect (default 302) to <url>
  /loop/<n>                                        redirects n times (to /loop/<n-1>), then answers as /echo
"""

import sys

sys.dont_write_bytecode = True  # keep the source folder clean

import argparse
import asyncio
import ssl

from aiohttp import web

from lifetime import announce, stop_on_stdin_eof


async def status(request: web.Request) -> web.Response:
    code = int(request.match_info["code"])
    body = request.query.get("body", "")
    ctype = request.query.get("type", "text/plain")
    if code in (204, 304):
        return web.Response(status=code)
    return web.Response(status=code, body=body.encode(), headers={"Content-Type": ctype})


async def echo(request: web.Request) -> web.Response:
    body = await request.read()
    return web.json_response({
        "method": request.method,
        "target": request.raw_path,
        "host": request.headers.get("Host", ""),
        "headers": {k: v for k, v in request.headers.items()},
        "body": body.decode("utf-8", "replace"),
    })


async def redirect(request: web.Request) -> web.Response:
    code = int(request.query.get("code", "302"))
    return web.Response(status=code, headers={"Location": request.query["to"]})


async def loop(request: web.Request) -> web.Response:
    n = int(request.match_info["n"])
    if n <= 0:
        return await echo(request)
    return web.Response(status=302, headers={"Location": f"/loop/{n - 1}"})


async def serve(args) -> None:
    app = web.Application()
    app.add_routes([
        web.route("*", "/status/{code}", status),
        web.route("*", "/echo", echo),
        web.route("*", "/redirect", redirect),
        web.route("*", "/loop/{n}", loop),
    ])
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", args.port)
    await site.start()
    fields = {"port": site._server.sockets[0].getsockname()[1]}
    if args.cert:
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(args.cert, args.key)
        tls = web.TCPSite(runner, "127.0.0.1", args.tls_port, ssl_context=ctx)
        await tls.start()
        fields["tls_port"] = tls._server.sockets[0].getsockname()[1]
    stop = asyncio.Event()
    announce(fields, args.ready_file)
    if args.stdin_lifetime:
        stop_on_stdin_eof(stop)
    await stop.wait()
    await runner.cleanup()


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--tls-port", type=int, default=0)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--ready-file")
    p.add_argument("--stdin-lifetime", action="store_true")
    asyncio.run(serve(p.parse_args()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
