"""Client byte streams for the HTTP/2 server's connection and stream errors, built with struct.

Run as a program it prints a JSON object {"connection": {name: hex}, "stream": {name: hex}} of
everything the client sends. A connection case is a valid preface and SETTINGS (unless the case
is about those) followed by the offending frames. A stream case breaks stream 1 and then sends a
good GET on stream 3, which must still be answered. h2_hostile.py sends the same cases over a
socket.
"""
import json
import struct

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
DATA, HEADERS, PRIORITY, RST, SETTINGS, PUSH, PING, GOAWAY, WINDOW, CONT = range(10)
END_STREAM, END_HEADERS, PADDED, PRIO = 0x1, 0x4, 0x8, 0x20


def frame(ftype, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + struct.pack(">BBI", ftype, flags, stream & 0x7FFFFFFF) + payload


def start(*frames):
    return PREFACE + frame(SETTINGS, 0, 0) + b"".join(frames)


GET = bytes([0x82, 0x86, 0x84]) + b"\x41\x09localhost"  # :method GET, :scheme http, :path /, :authority
POST = bytes([0x83, 0x86, 0x84]) + b"\x41\x09localhost"


def lit(name, value):
    """A literal field without indexing, new name, raw strings (lengths below 127)."""
    return b"\x00" + bytes([len(name)]) + name + bytes([len(value)]) + value


def window(n):
    return struct.pack(">I", n)


cases = {
    "bad preface": PREFACE[:5] + b"X" + PREFACE[6:] + frame(SETTINGS, 0, 0),
    "closed before the preface": PREFACE[:10],
    "closed before the client SETTINGS": PREFACE + frame(SETTINGS, 0, 0)[:5],
    "first frame not SETTINGS": PREFACE + frame(PING, 0, 0, b"\0" * 8),
    "first frame a SETTINGS ACK": PREFACE + frame(SETTINGS, 1, 0),
    "interleaved inside a header block": start(frame(HEADERS, END_STREAM, 1, GET[:2]), frame(PING, 0, 0, b"\0" * 8)),
    "CONTINUATION of another stream": start(frame(HEADERS, END_STREAM, 1, GET[:2]), frame(CONT, END_HEADERS, 3, GET[2:])),
    "frame over 16384 bytes": start(frame(DATA, 0, 1, b"x" * 16385)),
    "bad padded DATA": start(frame(HEADERS, END_HEADERS, 1, GET), frame(DATA, PADDED, 1)),
    "DATA padding too large": start(frame(HEADERS, END_HEADERS, 1, GET), frame(DATA, PADDED, 1, b"\x05abcd")),
    "HEADERS on stream 0": start(frame(HEADERS, END_HEADERS | END_STREAM, 0, GET)),
    "HEADERS on stream 2": start(frame(HEADERS, END_HEADERS | END_STREAM, 2, GET)),
    "HEADERS padding too large": start(frame(HEADERS, END_HEADERS | PADDED, 1, b"\x20" + GET)),
    "HEADERS PRIORITY cut short": start(frame(HEADERS, END_HEADERS | PRIO, 1, b"\0\0\0")),
    "HEADERS PADDED and PRIORITY cut short": start(frame(HEADERS, END_HEADERS | PRIO | PADDED, 1, b"\0\0\0\0\0")),
    "HEADERS reopening a closed stream": start(frame(HEADERS, END_HEADERS, 5, GET), frame(HEADERS, END_HEADERS, 3, GET)),
    "SETTINGS of 7 bytes": start(frame(SETTINGS, 0, 0, b"\0" * 7)),
    "INITIAL_WINDOW_SIZE 0x80000000": start(frame(SETTINGS, 0, 0, struct.pack(">HI", 4, 0x80000000))),
    "PUSH_PROMISE": start(frame(PUSH, END_HEADERS, 1, b"\0\0\0\2" + GET)),
    "PING of 7 bytes": start(frame(PING, 0, 0, b"\0" * 7)),
    "WINDOW_UPDATE of 3 bytes": start(frame(WINDOW, 0, 0, b"\0\0\1")),
    "CONTINUATION without a block": start(frame(CONT, END_HEADERS, 3, GET)),
    "CONTINUATION on stream 0 without a block": start(frame(CONT, END_HEADERS, 0, GET)),
    "HPACK index 0": start(frame(HEADERS, END_HEADERS | END_STREAM, 1, b"\x80")),
    "HPACK Huffman zero byte": start(frame(HEADERS, END_HEADERS | END_STREAM, 1, b"\x00\x82\xff\xc7\x01b")),
    "header block over 64 KiB": start(frame(HEADERS, 0, 1, b"\0" * 16384),
                                      *[frame(CONT, 0, 1, b"\0" * 16384) for _ in range(4)]),
    "DATA on stream 0": start(frame(DATA, 0, 0, b"x")),
    "DATA on an idle stream": start(frame(DATA, 0, 7, b"x")),
    "SETTINGS on a stream": start(frame(SETTINGS, 0, 1)),
    "SETTINGS ACK with a payload": start(frame(SETTINGS, 1, 0, struct.pack(">HI", 3, 1))),
    "ENABLE_PUSH 2": start(frame(SETTINGS, 0, 0, struct.pack(">HI", 2, 2))),
    "MAX_FRAME_SIZE 16383": start(frame(SETTINGS, 0, 0, struct.pack(">HI", 5, 16383))),
    "WINDOW_UPDATE of 0 on the connection": start(frame(WINDOW, 0, 0, window(0))),
    "connection window past 2^31-1": start(frame(WINDOW, 0, 0, window(0x7FFFFFFF))),
    "stream window past 2^31-1 by SETTINGS": start(frame(HEADERS, END_HEADERS, 1, GET),
                                                   frame(WINDOW, 0, 1, window(0x7FFF0000)),
                                                   frame(SETTINGS, 0, 0, struct.pack(">HI", 4, 0x7FFFFFFF))),
    "WINDOW_UPDATE on an idle stream": start(frame(WINDOW, 0, 9, window(1))),
    "RST_STREAM on stream 0": start(frame(RST, 0, 0, window(8))),
    "RST_STREAM on an idle stream": start(frame(RST, 0, 9, window(8))),
    "RST_STREAM of 3 bytes": start(frame(HEADERS, END_HEADERS, 1, GET), frame(RST, 0, 1, b"\0\0\x08")),
    "PRIORITY on stream 0": start(frame(PRIORITY, 0, 0, b"\0\0\0\1\x10")),
    "PING on a stream": start(frame(PING, 0, 1, b"\0" * 8)),
    "GOAWAY on a stream": start(frame(GOAWAY, 0, 1, b"\0" * 8)),
    "GOAWAY of 7 bytes": start(frame(GOAWAY, 0, 0, b"\0" * 7)),
    "HPACK size update after a field": start(frame(HEADERS, END_HEADERS | END_STREAM, 1, GET + b"\x20")),
    # Floods: one frame past each per-connection bound.
    "empty CONTINUATION flood": start(frame(HEADERS, END_STREAM, 1, GET[:2]), *[frame(CONT, 0, 1)] * 1025),
    "PING flood": start(*[frame(PING, 0, 0, b"\0" * 8)] * 1001),
    "SETTINGS flood": start(*[frame(SETTINGS, 0, 0)] * 1001),
    "HEADERS and RST_STREAM churn": start(*[frame(HEADERS, END_HEADERS, 2 * i + 1, POST) + frame(RST, 0, 2 * i + 1, window(8))
                                            for i in range(1001)]),
}

GOOD = frame(HEADERS, END_HEADERS | END_STREAM, 3, GET)


def broken(*frames):
    return start(*frames, GOOD)


def request(*fields, end=True):
    return frame(HEADERS, END_HEADERS | (END_STREAM if end else 0), 1, b"".join(fields))


M, S, P, A = (lit(b":method", b"GET"), lit(b":scheme", b"http"), lit(b":path", b"/"),
              lit(b":authority", b"localhost"))
stream_cases = {
    "no :method": broken(request(S, P, A)),
    "no :scheme": broken(request(M, P, A)),
    "no :path": broken(request(M, S, A)),
    "empty :path": broken(request(M, S, lit(b":path", b""), A)),
    "a :path not starting with /": broken(request(M, S, lit(b":path", b"x"), A)),
    "two :path": broken(request(M, S, P, P, A)),
    "a pseudo-header after a field": broken(request(M, S, lit(b"accept", b"*/*"), P)),
    "an unknown pseudo-header": broken(request(M, S, P, lit(b":protocol", b"websocket"))),
    "a :status in a request": broken(request(M, S, P, lit(b":status", b"200"))),
    "an upper-case name": broken(request(M, S, P, lit(b"Accept", b"*/*"))),
    "a name with a blank": broken(request(M, S, P, lit(b"x y", b"1"))),
    "a value with a line feed": broken(request(M, S, P, lit(b"x-a", b"1\n2"))),
    "a value with a leading blank": broken(request(M, S, P, lit(b"x-a", b" 1"))),
    "connection": broken(request(M, S, P, lit(b"connection", b"keep-alive"))),
    "transfer-encoding": broken(request(M, S, P, lit(b"transfer-encoding", b"chunked"))),
    "te other than trailers": broken(request(M, S, P, lit(b"te", b"gzip"))),
    "CONNECT with a :path": broken(request(lit(b":method", b"CONNECT"), P, A)),
    "content-length not digits": broken(request(M, S, P, lit(b"content-length", b"1x"))),
    "content-length above the body": broken(frame(HEADERS, END_HEADERS, 1, POST + lit(b"content-length", b"5")),
                                            frame(DATA, END_STREAM, 1, b"abc")),
    "content-length below the body": broken(frame(HEADERS, END_HEADERS, 1, POST + lit(b"content-length", b"2")),
                                            frame(DATA, END_STREAM, 1, b"abc")),
    "trailers without END_STREAM": broken(frame(HEADERS, END_HEADERS, 1, POST), frame(DATA, 0, 1, b"abc"),
                                          frame(HEADERS, END_HEADERS, 1, lit(b"x-t", b"1"))),
    "a pseudo-header in trailers": broken(frame(HEADERS, END_HEADERS, 1, POST),
                                          frame(HEADERS, END_HEADERS | END_STREAM, 1, P)),
    "WINDOW_UPDATE of 0 on a stream": broken(frame(HEADERS, END_HEADERS, 1, POST), frame(WINDOW, 0, 1, window(0))),
    "a stream window past 2^31-1": broken(frame(HEADERS, END_HEADERS, 1, POST), frame(WINDOW, 0, 1, window(0x7FFFFFFF))),
    "PRIORITY of 4 bytes": broken(frame(HEADERS, END_HEADERS, 1, POST), frame(PRIORITY, 0, 1, b"\0\0\0\3")),
    "a PRIORITY frame making a stream depend on itself": broken(frame(HEADERS, END_HEADERS, 1, POST),
                                                                 frame(PRIORITY, 0, 1, struct.pack(">IB", 1, 16))),
    "DATA on a stream the client reset": broken(frame(HEADERS, END_HEADERS, 1, POST), frame(RST, 0, 1, window(8)),
                                                frame(DATA, 0, 1, b"late")),
    "a stream depending on itself": broken(frame(HEADERS, END_HEADERS | END_STREAM | PRIO, 1, b"\0\0\0\1\x10" + GET)),
    "a header list over 16 KiB": broken(request(M, S, P, *[lit(b"x-filler", b"f" * 120) for _ in range(110)])),
}

if __name__ == "__main__":
    print(json.dumps({"connection": {k: v.hex() for k, v in cases.items()},
                      "stream": {k: v.hex() for k, v in stream_cases.items()}}))
