#!/usr/bin/env python3
"""Writes binary seeds for the HPACK and HTTP/2 server fuzz targets into fuzz/corpus/<target>/gen_*
(remade by this script, not kept in the repository): the header blocks of the HPACK standard's
examples and HTTP/2 client byte streams built with struct."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "gen_" + name), "wb") as f:
        f.write(data)


def blocks(table_byte, *hex_blocks):
    out = bytes([table_byte])
    for h in hex_blocks:
        b = bytes.fromhex(h.replace(" ", ""))
        out += bytes([len(b)]) + b
    return out


REQ = ["828684410f7777772e6578616d706c652e636f6d", "828684be58086e6f2d6361636865",
       "828785bf400a637573746f6d2d6b65790c637573746f6d2d76616c7565"]
REQ_H = ["828684418cf1e3c2e5f23a6ba0ab90f4ff", "828684be5886a8eb10649cbf",
         "828785bf408825a849e95ba97d7f8925a849e95bb8e8b4bf"]
put("hpack", "requests", blocks(0, *REQ))
put("hpack", "requests_huffman", blocks(0, *REQ_H))
put("hpack", "responses_small_table", blocks(8, "4803333032580770726976617465", "4803333037c1c0bf", "20", "3fe11f82"))
put("hpack", "set_max", blocks(0, REQ[0]) + bytes([255, 2]) + blocks(0, REQ[1])[1:])


def frame(ftype, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + struct.pack(">BBI", ftype, flags, stream) + payload


GET = bytes([0x82, 0x86, 0x84]) + b"\x41\x09localhost"
POST = bytes([0x83, 0x86, 0x84])
# First byte: bit 0 adds the preface and SETTINGS, bits 1-2 the answer's body size, bits 3-7 the read size.
put("http2_server", "get", bytes([1]) + frame(1, 5, 1, GET))
put("http2_server", "post_big_answer", bytes([1 | 4]) + frame(1, 4, 1, POST) + frame(0, 0, 1, b"abc") +
    frame(0, 1, 1, b"") + frame(8, 0, 0, struct.pack(">I", 100000)) + frame(8, 0, 1, struct.pack(">I", 100000)))
put("http2_server", "continuation", bytes([1 | 2]) + frame(1, 0x28, 1, b"\x03" + b"\0" * 5 + GET[:2] + b"pad") +
    frame(9, 0, 1, GET[2:4]) + frame(9, 4, 1, GET[4:]) + frame(6, 0, 0, b"12345678") + frame(7, 0, 0, b"\0" * 8))
put("http2_server", "settings_window", bytes([1 | 0x18]) + frame(4, 0, 0, struct.pack(">HI", 4, 0)) +
    frame(1, 5, 3, GET) + frame(8, 0, 3, struct.pack(">I", 50)) + frame(3, 0, 3, struct.pack(">I", 8)))
put("http2_server", "raw_preface", bytes([0]) + b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + frame(4, 0, 0))

# Malformed requests (reset, the connection goes on), a header list past the bound (431) and a
# WINDOW_UPDATE of 0 on a stream.
UPPER = POST + b"\x00\x06Accept\x03*/*"
BIG = b"\x40\x05x-big\x7f\x1f" + b"A" * 158 + b"".join(b"\xbe" for _ in range(100))
put("http2_server", "malformed", bytes([1]) + frame(1, 5, 1, UPPER) + frame(1, 5, 3, GET))
put("http2_server", "list_bound", bytes([1]) + frame(1, 4, 1, GET + BIG) + frame(0, 1, 1, b"x") + frame(1, 5, 3, GET))
put("http2_server", "window_zero", bytes([1]) + frame(1, 4, 1, POST) + frame(8, 0, 1, struct.pack(">I", 0)) +
    frame(1, 5, 3, GET))

# A body past the heap's share (a mapping that then grows), and floods up to their bounds: trivial
# DATA between PINGs (answers), WINDOW_UPDATE(1) (idle frames), and header blocks naming one large
# entry again and again (inflated blocks, each answered 431).
put("http2_server", "mapped_body", bytes([1]) + frame(1, 4, 1, POST) + frame(0, 0, 1, b"m" * 16384) * 9 +
    frame(1, 5, 3, GET) + frame(0, 1, 1, b"end"))
put("http2_server", "answers_flood", bytes([1]) + frame(1, 4, 1, POST) +
    (frame(6, 0, 0, b"12345678") * 9 + frame(0, 0, 1, b"x")) * 100)
put("http2_server", "idle_flood", bytes([1]) + frame(8, 0, 0, struct.pack(">I", 1)) * 1001)
ENTRY = b"\x40\x05x-big\x7f\xa1\x1e" + b"A" * 4000
put("http2_server", "inflated", bytes([1]) + frame(1, 5, 1, GET + ENTRY) +
    b"".join(frame(1, 5, 2 * i + 3, GET + b"\xbe" * 300) for i in range(129)))
