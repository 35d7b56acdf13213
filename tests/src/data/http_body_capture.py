#!/usr/bin/env python3
"""Catches one whole HTTP request (head and Content-Length body) on 127.0.0.1 for the form tests.

http_body_capture.py OUT: prints "PORT <n>" once listening, reads one request, answers a small 200
with Connection: close, writes the request's bytes to OUT and prints "DONE". Ends by itself after
20 seconds without a client."""
import socket
import sys

srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
srv.bind(("127.0.0.1", 0))
srv.listen(1)
srv.settimeout(20)
print("PORT %d" % srv.getsockname()[1], flush=True)
conn, _ = srv.accept()
conn.settimeout(20)
data = b""
while b"\r\n\r\n" not in data:
    chunk = conn.recv(65536)
    if not chunk:
        break
    data += chunk
head, _, body = data.partition(b"\r\n\r\n")
length = 0
for line in head.split(b"\r\n")[1:]:
    name, _, value = line.partition(b":")
    if name.strip().lower() == b"content-length":
        length = int(value.strip())
while len(body) < length:
    chunk = conn.recv(65536)
    if not chunk:
        break
    body += chunk
conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")
conn.close()
with open(sys.argv[1], "wb") as f:
    f.write(head + b"\r\n\r\n" + body)
print("DONE", flush=True)
