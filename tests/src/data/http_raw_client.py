#!/usr/bin/env python3
"""A raw HTTP/1.1 client for the server tests, independent of the library.

Reads one JSON plan from standard input:
  {"port": P, "bind": "127.0.0.1" (optional source address),
   "steps": [["send", "<base64>"], ["sleep", seconds],
             ["responses", count, "GET"|"HEAD"],
             ["read", byte_count, timeout], ["read_close", timeout]]}
and prints one JSON object: {"responses": [...], "reads": [base64...], "closed": bool,
"elapsed": seconds of the last read_close, "error": text or null}.

Responses are parsed by http.client from one buffered stream, so pipelined answers that arrive
together are read in order without losing bytes between them."""
import base64
import http.client
import json
import socket
import sys
import time


class KeptOpen:
    """The shared stream as one response sees it: closing a response must not close it."""

    def __init__(self, fp):
        self._fp = fp

    def __getattr__(self, name):
        return getattr(self._fp, name)

    def close(self):
        pass


class SharedFile:
    """What HTTPResponse takes for a socket: it only calls makefile()."""

    def __init__(self, fp):
        self.fp = fp

    def makefile(self, *args, **kwargs):
        return KeptOpen(self.fp)


def main():
    plan = json.load(sys.stdin)
    out = {"responses": [], "reads": [], "closed": False, "elapsed": None, "error": None}
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if plan.get("bind"):
        sock.bind((plan["bind"], 0))
    sock.settimeout(20)
    sock.connect(("127.0.0.1", plan["port"]))
    fp = sock.makefile("rb")
    try:
        for step in plan["steps"]:
            kind = step[0]
            if kind == "send":
                sock.sendall(base64.b64decode(step[1]))
            elif kind == "sleep":
                time.sleep(step[1])
            elif kind == "responses":
                for _ in range(step[1]):
                    r = http.client.HTTPResponse(SharedFile(fp), method=step[2])
                    r.begin()
                    body = r.read()
                    out["responses"].append({
                        "status": r.status, "reason": r.reason, "version": r.version,
                        "headers": [[k, v] for k, v in r.getheaders()],
                        "body": base64.b64encode(body).decode(), "will_close": bool(r.will_close)})
            elif kind == "read":
                sock.settimeout(step[2])
                got = fp.read(step[1]) or b""
                out["reads"].append(base64.b64encode(got).decode())
            elif kind == "read_close":
                sock.settimeout(step[1])
                start = time.monotonic()
                data = b""
                try:
                    while True:
                        chunk = fp.read1(65536)
                        if not chunk:
                            out["closed"] = True
                            break
                        data += chunk
                except (socket.timeout, TimeoutError):
                    pass
                except ConnectionResetError:
                    out["closed"] = True
                out["elapsed"] = time.monotonic() - start
                out["reads"].append(base64.b64encode(data).decode())
    except Exception as e:  # reported to the test, which decides
        out["error"] = "%s: %s" % (type(e).__name__, e)
    print(json.dumps(out))


main()
