#!/usr/bin/env python3
"""Catches one HTTP request head on 127.0.0.1 for the head parser tests.

Prints "PORT <n>" once listening, accepts connections until one brings a head, reads until the empty line that ends
the head, answers a small 200 with Connection: close, and prints one JSON line: the head bytes
(base64) and what http.client.parse_headers makes of them (method, target, version, headers in
order with duplicates). Ends by itself after 20 seconds without a client."""
import base64
import http.client
import io
import json
import socket
import sys

srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
srv.bind(("127.0.0.1", 0))
srv.listen(1)
srv.settimeout(20)
print("PORT %d" % srv.getsockname()[1], flush=True)
# Some clients (wrk) open and close a first connection before the real one: wait for a head.
while True:
    conn, _ = srv.accept()
    conn.settimeout(20)
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            break
        data += chunk
    if b"\r\n\r\n" in data:
        break
    conn.close()
head = data[: data.index(b"\r\n\r\n") + 4]
conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")
conn.close()
srv.close()
line, rest = head.split(b"\r\n", 1)
method, target, version = line.decode("latin-1").split(" ")
msg = http.client.parse_headers(io.BytesIO(rest))
print(json.dumps({"head": base64.b64encode(head).decode(), "method": method, "target": target,
                  "version": version, "headers": [[k, v] for k, v in msg.items()]}), flush=True)
