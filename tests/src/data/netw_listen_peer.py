"""Client peers for the listening tests, from python3's standard library only.

usage: netw_listen_peer.py MODE HOST PORT [CAFILE SERVERNAME]
  tcp      connect, print our local port, send a line, print the line that comes back
  silent   connect, send nothing, print "eof" once the server closes the connection
  garbage  connect, send an HTTP request where a TLS ClientHello belongs, print "eof" at the end
  tls      TLS client verifying the server against CAFILE for SERVERNAME; send a line, print
           the reply, then wait for the server's close
  udp      send a datagram, print the reply datagram and the port we sent from
Every wait has a time limit, so the peer always ends by itself.
"""
import socket
import ssl
import sys

LIMIT = 20.0


def connect(host, port):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    s = socket.socket(family, socket.SOCK_STREAM)
    s.settimeout(LIMIT)
    s.connect((host, port))
    return s


def read_line(s):
    data = b""
    while not data.endswith(b"\n"):
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
    return data


def wait_eof(s):
    try:
        while s.recv(4096):
            pass
    except ConnectionResetError:
        pass
    print("eof", flush=True)


def main():
    mode, host, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if mode == "tcp":
        s = connect(host, port)
        print("port", s.getsockname()[1], flush=True)
        s.sendall(b"hello from python\n")
        print("reply", read_line(s).decode().strip(), flush=True)
        s.close()
    elif mode == "silent":
        s = connect(host, port)
        wait_eof(s)
    elif mode == "garbage":
        s = connect(host, port)
        s.sendall(b"GET / HTTP/1.0\r\n\r\n")
        wait_eof(s)
    elif mode == "tls":
        cafile, name = sys.argv[4], sys.argv[5]
        ctx = ssl.create_default_context(cafile=cafile)
        raw = connect(host, port)
        s = ctx.wrap_socket(raw, server_hostname=name)
        print("version", s.version(), flush=True)
        s.sendall(b"hello over tls\n")
        print("reply", read_line(s).decode().strip(), flush=True)
        try:
            while s.recv(4096):
                pass
            print("close_notify", flush=True)
        except ssl.SSLEOFError:
            print("eof without close_notify", flush=True)
    elif mode == "udp":
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        s = socket.socket(family, socket.SOCK_DGRAM)
        s.settimeout(LIMIT)
        s.bind((host, 0))
        print("port", s.getsockname()[1], flush=True)
        s.sendto(b"datagram from python", (host, port))
        data, _ = s.recvfrom(65536)
        print("reply", data.decode(), flush=True)
    else:
        sys.exit(2)


if __name__ == "__main__":
    main()
