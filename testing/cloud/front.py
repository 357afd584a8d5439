"""The API's public TCP port: forwards each connection to the TLS site on an inner port, or, in the mode
"tls_internal_error", answers the TLS ClientHello with a fatal "internal error" alert and closes (asyncio's own
TLS layer drops such an alert unsent, so it is written here by hand)."""

import asyncio

# TLS record: content type alert (21), version 3.3, length 2, level fatal (2), description internal_error (80).
INTERNAL_ERROR_ALERT = bytes([0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x50])


async def _pipe(src: asyncio.StreamReader, dst: asyncio.StreamWriter) -> None:
    try:
        while True:
            data = await src.read(65536)
            if not data:
                break
            dst.write(data)
            await dst.drain()
    except (ConnectionError, OSError):
        pass
    finally:
        dst.close()


async def start(state, host: str, port: int, inner_port: int) -> asyncio.base_events.Server:
    async def handle(reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
        if state.mode == "tls_internal_error":
            try:
                await reader.read(16384)  # the ClientHello
                writer.write(INTERNAL_ERROR_ALERT)
                await writer.drain()
            except (ConnectionError, OSError):
                pass
            writer.close()
            return
        try:
            inner_reader, inner_writer = await asyncio.open_connection("127.0.0.1", inner_port)
        except OSError:
            writer.close()
            return
        await asyncio.gather(_pipe(reader, inner_writer), _pipe(inner_reader, writer))

    return await asyncio.start_server(handle, host, port)
