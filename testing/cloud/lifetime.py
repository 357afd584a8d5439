"""Start-up and end of a test server: the ready line, the optional ready file, and ending with its stdin."""

import asyncio
import os
import sys


def announce(fields: dict, ready_file: str | None):
    """Prints "ready k=v ..." and, when asked, writes the same line to ready_file (atomically)."""
    line = "ready " + " ".join(f"{k}={v}" for k, v in fields.items())
    print(line, flush=True)
    if ready_file:
        tmp = ready_file + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(line + "\n")
        os.replace(tmp, ready_file)


def stop_on_stdin_eof(stop: asyncio.Event):
    """Sets `stop` once standard input reaches its end, so a server started through a pipe ends with its owner."""
    loop = asyncio.get_running_loop()
    fd = sys.stdin.fileno()

    def readable():
        try:
            data = os.read(fd, 4096)
        except OSError:
            data = b""
        if not data:
            loop.remove_reader(fd)
            stop.set()

    loop.add_reader(fd, readable)
