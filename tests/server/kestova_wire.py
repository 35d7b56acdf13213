"""The game protocol's wire forms, written from their layouts alone: the message byte form (three
counts, big-endian ints, doubles and length-prefixed strings) and the frame that carries it over
TCP or TLS (state word, length, payload; zlib or LZ4 payloads behind a 4-byte size prefix; the
lone quit word). Standard library only, but for LZ4, which needs python3-lz4 (Debian's
/usr/bin/python3)."""
import struct
import zlib

try:
    import lz4.block
except ImportError:
    lz4 = None

RUN, QUIT = 64, 128
ZLIB, LZ4 = 0x10000, 0x20000
MAX_FRAME = 0x40000000
COMPRESS_MIN = 255          # payloads up to this size are never compressed
COMPRESS_MAX_PERCENT = 90   # a compressed form is kept only at this size or below


class WireError(Exception):
    pass


def msg_bytes(ints=(), dbls=(), strs=()):
    """The byte form of a message: each string given as bytes (or str, sent as UTF-8)."""
    strs = [s.encode() if isinstance(s, str) else bytes(s) for s in strs]
    out = struct.pack('>III', len(ints), len(dbls), len(strs))
    out += b''.join(struct.pack('>i', i) for i in ints)
    out += b''.join(struct.pack('>d', d) for d in dbls)
    out += b''.join(struct.pack('>II', len(s) + 1, len(s)) + s for s in strs)
    return out


def parse_msg(data):
    """(ints, doubles, strings as bytes) of a byte form; WireError when it breaks its own counts."""
    if len(data) < 12:
        raise WireError('message too short: %d bytes' % len(data))
    nb_int, nb_flt, nb_str = struct.unpack_from('>III', data, 0)
    at = 12
    if len(data) - at < 4 * nb_int + 8 * nb_flt:
        raise WireError('message claims %d ints and %d doubles beyond its %d bytes' % (nb_int, nb_flt, len(data)))
    ints = list(struct.unpack_from('>%di' % nb_int, data, at))
    at += 4 * nb_int
    dbls = list(struct.unpack_from('>%dd' % nb_flt, data, at))
    at += 8 * nb_flt
    strs = []
    for k in range(nb_str):
        if len(data) - at < 8:
            raise WireError('string %d/%d: no header' % (k, nb_str))
        length, written = struct.unpack_from('>II', data, at)
        at += 8
        if length == 0 or written >= length or length > MAX_FRAME:
            raise WireError('string %d/%d: length %d, written %d' % (k, nb_str, length, written))
        if len(data) - at < written:
            raise WireError('string %d/%d: %d bytes beyond the message' % (k, nb_str, written))
        strs.append(bytes(data[at:at + written]))
        at += written
    return ints, dbls, strs


def zlib_payload(data, prefix=None):
    """The zlib payload form: the size prefix (the sender's buffer size, the data length plus one
    by default, as the library's own strings carry it) and one zlib stream."""
    return struct.pack('>I', len(data) + 1 if prefix is None else prefix) + zlib.compress(data)


def unzlib_payload(payload):
    if len(payload) < 4:
        raise WireError('compressed payload too short')
    size, = struct.unpack_from('>I', payload, 0)
    plain = zlib.decompress(payload[4:])
    if len(plain) > size:
        raise WireError('zlib prefix %d below the %d bytes inflated' % (size, len(plain)))
    return plain


def frame(payload, compression=None, state=RUN):
    """One frame; compression 'zlib' or 'lz4' applies the library's rule (more than 255 bytes,
    kept when it is at most 90 % of the payload)."""
    flag = 0
    if compression and len(payload) > COMPRESS_MIN:
        if compression == 'lz4':
            if lz4 is None:
                raise WireError('python3 has no lz4 module')
            packed = struct.pack('>I', len(payload)) + lz4.block.compress(payload, store_size=False)
            candidate = LZ4
        else:
            packed = zlib_payload(payload)
            candidate = ZLIB
        if len(payload) * COMPRESS_MAX_PERCENT >= len(packed) * 100:
            payload, flag = packed, candidate
    return struct.pack('>II', state | flag, len(payload)) + payload


def quit_word():
    return struct.pack('>I', QUIT)


def read_exact(sock, n):
    buf = b''
    while len(buf) < n:
        part = sock.recv(n - len(buf))
        if not part:
            raise EOFError('stream ended after %d of %d bytes' % (len(buf), n))
        buf += part
    return buf


def read_frame(sock):
    """(state, payload) with the payload decompressed; payload None for the quit word."""
    state, = struct.unpack('>I', read_exact(sock, 4))
    if state == QUIT:
        return state, None
    length, = struct.unpack('>I', read_exact(sock, 4))
    if length > MAX_FRAME:
        raise WireError('frame length %d above the limit' % length)
    return state, inflate(state, read_exact(sock, length))


def inflate(state, payload):
    if state & LZ4:
        if lz4 is None:
            raise WireError('python3 has no lz4 module')
        size, = struct.unpack_from('>I', payload, 0)
        return lz4.block.decompress(payload[4:], uncompressed_size=size)
    if state & ZLIB:
        return unzlib_payload(payload)
    return payload
