#!/usr/bin/env python3
"""An independent peer of the network frame, written from the wire layout alone.

Usage: netw_frame_peer.py PORT MODE   (MODE 0 none, 1 zlib, 2 LZ4)

Connects to 127.0.0.1:PORT, reads the four frames the test sends, checks their state words,
lengths, compression and payloads (the first one against its own struct encoding of the message
byte form), then sends four frames of its own (a message byte form, a payload compressed with
MODE's codec, an empty payload and a frame whose state word carries both compression bits) and
the quit word, and waits for the test's quit word. Prints what is wrong and exits 1, else 0.
"""
import os
import socket
import struct
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'server'))
from kestova_wire import LZ4, QUIT, RUN, ZLIB, WireError, frame, lz4, msg_bytes, read_frame, zlib_payload  # noqa: E402


def lcg_bytes(n, seed):
    out = bytearray()
    x = seed
    for _ in range(n):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out.append((x >> 16) & 0xFF)
    return bytes(out)


# What the test sends and what it expects back; the test holds the same values.
TO_PEER_MSG = msg_bytes([144, 1, 12, -7, 0], [0.5, -1234.5678], [b'tile', b''])
TO_PEER_BIG = b'k' * 1000
TO_PEER_NOISE = lcg_bytes(300, 7)
FROM_PEER_MSG = msg_bytes([16, 79, -1], [2.25], [b'manifest', bytes(range(256))])
FROM_PEER_BIG = (b'entity 42 moves north; ' * 100)[:2000]
FROM_PEER_BOTH = lcg_bytes(500, 3) + b'z' * 500

problems = []


def compress(mode, data):
    if mode == 1:
        return ZLIB, zlib_payload(data)
    if mode == 2:
        return LZ4, struct.pack('>I', len(data)) + lz4.block.compress(data, store_size=False)
    return 0, data


def main():
    port, mode = int(sys.argv[1]), int(sys.argv[2])
    if mode == 2 and lz4 is None:
        print('python3 has no lz4 module')
        return 1
    sock = socket.create_connection(('127.0.0.1', port), timeout=20)
    big_flag = {0: 0, 1: ZLIB, 2: LZ4}[mode]
    expected = [('message', TO_PEER_MSG, 0), ('big', TO_PEER_BIG, big_flag), ('empty', b'', 0),
                ('noise', TO_PEER_NOISE, 0)]
    for name, want, flag in expected:
        try:
            state, plain = read_frame(sock)
        except WireError as e:
            problems.append('%s: %s' % (name, e))
            break
        if plain is None:
            problems.append('%s: quit word instead of a frame' % name)
            break
        if state != RUN | flag:
            problems.append('%s: state word %#x, expected %#x' % (name, state, RUN | flag))
        if plain != want:
            problems.append('%s: payload differs (%d bytes, expected %d)' % (name, len(plain), len(want)))

    out = frame(state=RUN, payload=FROM_PEER_MSG)
    flag, packed = compress(mode, FROM_PEER_BIG)
    out += frame(state=RUN | flag, payload=packed)
    out += frame(state=RUN, payload=b'')
    if lz4 is not None:
        both = struct.pack('>I', len(FROM_PEER_BOTH)) + lz4.block.compress(FROM_PEER_BOTH, store_size=False)
        out += frame(state=RUN | ZLIB | LZ4, payload=both)
    else:
        out += frame(state=RUN, payload=FROM_PEER_BOTH)
    out += struct.pack('>I', QUIT)
    sock.sendall(out)

    state, payload = read_frame(sock)
    if state != QUIT or payload is not None:
        problems.append('expected the quit word, got state %#x' % state)
    sock.close()
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
