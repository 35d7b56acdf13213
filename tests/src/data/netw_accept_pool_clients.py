"""Clients of the accept pool tests, from python3's standard library only.

usage: netw_accept_pool_clients.py plain HOST PORT COUNT
       netw_accept_pool_clients.py tls HOST PORT COUNT CAFILE
           COUNT clients at once, each on its own thread: connect (TLS: verify the server
           against CAFILE for HOST), send "hello N\n", expect "ok N\n" back; prints "served N"
           for each and "all COUNT" when every one was served
       netw_accept_pool_clients.py silent HOST PORT
           connect and send nothing; prints "connected", then "closed" once the server drops
           the connection
Every wait has a time limit, so the clients always end by themselves.
"""
import socket
import ssl
import sys
import threading

LIMIT = 30.0


def read_line(s):
    data = b""
    while not data.endswith(b"\n"):
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
    return data.decode(errors="replace").strip()


def client(n, host, port, context, results):
    try:
        raw = socket.create_connection((host, port), timeout=LIMIT)
        s = context.wrap_socket(raw, server_hostname=host) if context else raw
        with s:
            s.sendall(b"hello %d\n" % n)
            if read_line(s) == "ok %d" % n:
                results[n] = True
    except (OSError, ssl.SSLError) as e:
        print("client %d: %s" % (n, e), flush=True)


def main():
    mode, host, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if mode == "silent":
        s = socket.create_connection((host, port), timeout=LIMIT)
        print("connected", flush=True)
        try:
            while s.recv(4096):
                pass
        except (ConnectionResetError, socket.timeout):
            pass
        print("closed", flush=True)
        return
    count = int(sys.argv[4])
    context = None
    if mode == "tls":
        context = ssl.create_default_context(cafile=sys.argv[5])
    results = [False] * count
    threads = [threading.Thread(target=client, args=(n, host, port, context, results)) for n in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for n in range(count):
        if results[n]:
            print("served", n, flush=True)
    if all(results):
        print("all", count, flush=True)


if __name__ == "__main__":
    main()
