"""Client byte streams for the HTTP/2 server's connection errors, built with struct.

Prints a JSON object: case name -> hex of everything the client sends. Each case is a valid
preface and SETTINGS (unless the case is about those) followed by the offending frames.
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
}
print(json.dumps({k: v.hex() for k, v in cases.items()}))
