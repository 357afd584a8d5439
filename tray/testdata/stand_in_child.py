#!/usr/bin/env python3
# A stand-in for the robot or the agent in the tray's tests. Usage:
#   stand_in_child.py RECORD STEP... [-- ARGS...]
# It appends what it experiences to RECORD, one JSON object a line: {"args": [...]} at start, {"read": text}
# or {"eof": true} for each answer line, {"signal": "TERM"} when asked to end. Steps, in order:
#   say:TEXT   write TEXT to standard output (backslash escapes such as \n decoded) and flush
#   err:TEXT   the same on standard error
#   read       read one line from standard input and record it
#   sleep:MS   pause
#   await:PATH wait until PATH exists (the test's go-ahead)
#   wait       block until the termination signal
#   exit:N     end with status N
#   inspect    record what the process inherited: {"fds": [open descriptors], "blocked": [signal numbers],
#              "ignored": [signal numbers], "deathsig": the death signal tied to the parent (0: none)}
# After the last step it ends with status 0. The termination signal always ends it with status 0.
import ctypes
import json
import os
import signal
import sys
import time

record_path = sys.argv[1]
rest = sys.argv[2:]
steps, args = (rest[: rest.index("--")], rest[rest.index("--") + 1 :]) if "--" in rest else (rest, [])


def record(entry):
    with open(record_path, "a", encoding="utf-8") as f:
        # Closing the file is enough for the test to read it; an fsync would only make the child wait on
        # a busy disk before it ends.
        f.write(json.dumps(entry) + "\n")


def on_term(signum, frame):
    record({"signal": "TERM"})
    os._exit(0)


signal.signal(signal.SIGTERM, on_term)
record({"args": args})


def inspect():
    fds = []
    for fd in range(1024):
        try:
            os.fstat(fd)
            fds.append(fd)
        except OSError:
            pass
    masks = {}
    with open("/proc/self/status", encoding="ascii") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("SigBlk", "SigIgn"):
                bits = int(value.strip(), 16)
                masks[key] = [n for n in range(1, 65) if bits & (1 << (n - 1))]
    deathsig = ctypes.c_int(0)
    PR_GET_PDEATHSIG = 2
    ctypes.CDLL(None, use_errno=True).prctl(PR_GET_PDEATHSIG, ctypes.byref(deathsig), 0, 0, 0)
    record({"fds": fds, "blocked": masks["SigBlk"], "ignored": masks["SigIgn"], "deathsig": deathsig.value})


def decode(text):
    return text.encode("utf-8").decode("unicode_escape").encode("latin-1")


for step in steps:
    kind, _, value = step.partition(":")
    if kind == "say":
        sys.stdout.buffer.write(decode(value))
        sys.stdout.buffer.flush()
    elif kind == "err":
        sys.stderr.buffer.write(decode(value))
        sys.stderr.buffer.flush()
    elif kind == "read":
        line = sys.stdin.buffer.readline()
        if not line:
            record({"eof": True})
        else:
            record({"read": line.decode("utf-8", "replace").rstrip("\n")})
    elif kind == "sleep":
        time.sleep(int(value) / 1000)
    elif kind == "await":
        while not os.path.exists(value):
            time.sleep(0.01)
    elif kind == "wait":
        # Not signal.pause(): a signal landing between Python's check for pending signals and the pause
        # itself would leave the pause waiting for another one. A short sleep is interrupted by the
        # signal, and ends by itself if the signal came just before it.
        while True:
            time.sleep(0.05)
    elif kind == "inspect":
        inspect()
    elif kind == "exit":
        sys.exit(int(value))
sys.exit(0)
