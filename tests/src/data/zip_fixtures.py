#!/usr/bin/env python3
"""Archives for the ZIP reader's tests, made at test time.

  zip_fixtures.py build DIR     writes the archives into DIR (Info-ZIP's zip where installed,
                                python3's zipfile, and hand-made ones with struct), prints nothing
  zip_fixtures.py read ARCHIVE MEMBER   writes zipfile's read() of the member to standard output
  zip_fixtures.py names ARCHIVE         the member names in central-directory order, one a line
  zip_fixtures.py stored_bound N...     for each n: the length of a stored-block zlib stream of n
                                bytes built by hand (checked to decompress), and the length of
                                zlib.compress(data, 0); "n hand compress" a line
"""
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import zipfile
import zlib


def contents():
    rnd = random.Random(48)
    words = [b"kestova", b"tile", b"sprite", b"quest", b"\x00", b"map", b"chunk"]
    text = b" ".join(rnd.choice(words) for _ in range(120000))  # several 256 KiB chunks
    noise = rnd.randbytes(300000)
    return {"text.txt": text, "noise.bin": noise, "empty": b"", "dir/small.txt": b"hello, archive\n"}


def write_members(folder, members):
    for name, data in members.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def info_zip(out, src, names, *flags, stdin=None):
    subprocess.run(["zip", "-q", "-X", *flags, out, *names], cwd=src, check=True, input=stdin)


class Pipe(io.RawIOBase):
    """A write-only stream without tell or seek: zipfile then writes data descriptors."""

    def __init__(self):
        self.buf = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.buf += b
        return len(b)


def local_header(name, method, crc, csize, usize, extra=b"", flags=0):
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, 0, 0, crc, csize, usize,
                       len(name), len(extra)) + name + extra


def central_header(name, method, crc, csize, usize, offset, extra=b"", comment=b""):
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, method, 0, 0, crc, csize, usize,
                       len(name), len(extra), len(comment), 0, 0, 0, offset) + name + extra + comment


def end_record(count, cd_size, cd_offset, comment=b""):
    return struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, cd_size, cd_offset, len(comment)) + comment


def raw_deflate(data, level=6):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def hand_zip(members, comment=b"", trailing=b""):
    """members: dicts with name, data (the stored bytes), method, crc, usize and optional
    local_extra, central_extra. Returns the archive bytes."""
    out = bytearray()
    cd = bytearray()
    for m in members:
        off = len(out)
        name = m["name"].encode()
        out += local_header(m.get("local_name", name), m["method"], m["crc"], len(m["data"]), m["usize"],
                            m.get("local_extra", b""))
        out += m["data"]
        cd += central_header(name, m["method"], m["crc"], m.get("csize", len(m["data"])), m["usize"], off,
                             m.get("central_extra", b""))
    cd_off = len(out)
    out += cd
    out += end_record(len(members), len(cd), cd_off, comment)
    return bytes(out) + trailing


def stored(name, data, **kw):
    m = {"name": name, "data": data, "method": 0, "crc": zlib.crc32(data), "usize": len(data)}
    m.update(kw)
    return m


def deflated(name, data, **kw):
    m = {"name": name, "data": raw_deflate(data), "method": 8, "crc": zlib.crc32(data), "usize": len(data)}
    m.update(kw)
    return m


def build(folder):
    os.makedirs(folder, exist_ok=True)
    members = contents()
    src = os.path.join(folder, "src")
    write_members(src, members)
    names = list(members)

    def put(name, data):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)

    if shutil.which("zip"):
        info_zip(os.path.join(folder, "infozip_stored.zip"), src, names, "-0")
        info_zip(os.path.join(folder, "infozip_best.zip"), src, names, "-9")
        # -z reads the comment from a piped standard input, stores each line end as CR LF and drops
        # the last one: 256 lines of 253 + 2 bytes and one of 255 make the longest comment, 65535.
        comment = (b"c" * 253 + b"\n") * 256 + b"c" * 255 + b"\n"
        info_zip(os.path.join(folder, "infozip_comment.zip"), src, names[:2], "-z", stdin=comment)
        info_zip(os.path.join(folder, "infozip_crypt.zip"), src, names[:2], "-P", "secret")
        info_zip(os.path.join(folder, "infozip_zip64.zip"), src, names[:2], "-fz")

    with zipfile.ZipFile(os.path.join(folder, "py_deflated.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        for n in names:
            z.writestr(n, members[n])
    with zipfile.ZipFile(os.path.join(folder, "py_bzip2.zip"), "w", zipfile.ZIP_BZIP2) as z:
        z.writestr("text.txt", members["text.txt"])
    with zipfile.ZipFile(os.path.join(folder, "py_lzma.zip"), "w", zipfile.ZIP_LZMA) as z:
        z.writestr("text.txt", members["text.txt"])
    pipe = Pipe()
    with zipfile.ZipFile(pipe, "w", zipfile.ZIP_DEFLATED) as z:
        for n in names:
            with z.open(n, "w") as w:
                w.write(members[n])
    put("py_pipe.zip", bytes(pipe.buf))
    with zipfile.ZipFile(os.path.join(folder, "py_force_zip64.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        for n in names:
            with z.open(n, "w", force_zip64=True) as w:
                w.write(members[n])

    # Suffix search: the first in directory order wins, whatever the order of the names.
    with zipfile.ZipFile(os.path.join(folder, "suffix.zip"), "w") as z:
        for n in ["model/extra_data.pkl", "archive/data.pkl", "data.pkl", "other/data.pkl"]:
            z.writestr(n, n)

    text = b"the member's bytes " * 50
    # The local header carries a longer name and a 9-byte extra field: the data start behind them.
    put("local_lengths.zip", hand_zip([stored("a.txt", text, local_name=b"a-much-longer-name.txt",
                                              local_extra=b"\x99\x99\x05\x00hello"),
                                       deflated("b.txt", text, local_extra=b"\x00" * 40)]))
    put("empty_member.zip", hand_zip([stored("empty", b"")]))
    put("usize_ffffffff.zip", hand_zip([stored("big", text, usize=0xFFFFFFFF)]))
    put("csize_ffffffff.zip", hand_zip([stored("big", text, csize=0xFFFFFFFF)]))
    altered = hand_zip([stored("a.txt", text)])
    pos = altered.index(text) + 7
    put("altered.zip", altered[:pos] + b"X" + altered[pos + 1:])
    # 16 MiB of zeros declared as 1000 bytes
    bomb = b"\x00" * (16 << 20)
    put("bomb.zip", hand_zip([{"name": "bomb", "data": raw_deflate(bomb, 9), "method": 8,
                              "crc": zlib.crc32(bomb[:1000]), "usize": 1000}]))
    # the declared size is one less than what comes out, a second member after it
    put("one_more.zip", hand_zip([deflated("a.txt", text, usize=len(text) - 1), stored("b.txt", text)]))
    put("truncated_deflate.zip", hand_zip([{"name": "cut", "data": raw_deflate(text)[:-5], "method": 8,
                                            "crc": zlib.crc32(text), "usize": len(text)}]))

    two = hand_zip([stored("A", b"first"), stored("B", b"second")])
    cd_b = two.index(b"PK\x01\x02", two.index(b"PK\x01\x02") + 1)
    cd_end = two.index(b"PK\x05\x06")
    # A second end record inside the comment, nearer the end of the file, sees only member B.
    fake = end_record(1, cd_end - cd_b, cd_b)
    put("two_ends.zip", two[:-2] + struct.pack("<H", len(fake) + 3) + b"xyz" + fake)
    # The longest comment, and the same archive with one byte of trailing garbage more.
    body = hand_zip([stored("A", b"first")], comment=b"k" * 65535)
    put("comment_max.zip", body)
    put("comment_garbage.zip", body + b"!")
    put("cd_beyond.zip", two[:-6] + struct.pack("<IH", cd_b + 1000, 0))
    put("cd_ffffffff.zip", two[:-6] + struct.pack("<IH", 0xFFFFFFFF, 0))
    bad_sig = bytearray(two)
    bad_sig[cd_b] = ord("Q")
    put("bad_central_signature.zip", bytes(bad_sig))
    bad_local = bytearray(two)
    bad_local[0] = ord("Q")
    put("bad_local_signature.zip", bytes(bad_local))
    put("tiny.zip", end_record(0, 0, 0)[:21])
    put("no_archive.zip", b"not an archive at all, just text " * 10)


def stored_stream(data, block=16384):
    out = bytearray(b"\x78\x01")
    blocks = [data[i:i + block] for i in range(0, len(data), block)] or [b""]
    for i, p in enumerate(blocks):
        final = 1 if i == len(blocks) - 1 else 0
        out += struct.pack("<BHH", final, len(p), len(p) ^ 0xFFFF) + p
    out += struct.pack(">I", zlib.adler32(data))
    return bytes(out)


def main():
    cmd = sys.argv[1]
    if cmd == "build":
        build(sys.argv[2])
    elif cmd == "read":
        with zipfile.ZipFile(sys.argv[2]) as z:
            sys.stdout.buffer.write(z.read(sys.argv[3]))
    elif cmd == "names":
        with zipfile.ZipFile(sys.argv[2]) as z:
            for n in z.namelist():
                print(n)
    elif cmd == "stored_bound":
        for arg in sys.argv[2:]:
            n = int(arg)
            data = random.Random(n).randbytes(n)
            hand = stored_stream(data)
            assert zlib.decompress(hand) == data
            print(n, len(hand), len(zlib.compress(data, 0)))


if __name__ == "__main__":
    main()
