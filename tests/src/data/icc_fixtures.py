#!/usr/bin/env python3
"""Images with embedded colour profiles for the ICC extraction tests, made at test time.

  icc_fixtures.py build DIR   writes into DIR:
    small.icc   a profile of icc-profiles-free (sRGB.icc) or, without the package, a synthetic one
    big.icc     a synthetic profile over 64 KiB: small.icc's header and tags plus one private tag
    tool_*      images embedding them, made by ImageMagick (-profile), webpmux (-set icc) and
                exiftool ("-icc_profile<=..."), where the tools are installed
    *.jpg/png/webp/tif   hand-made containers (struct) for the edge cases, listed by the test
"""
import os
import shutil
import struct
import subprocess
import sys
import zlib

SYSTEM_PROFILE = "/usr/share/color/icc/sRGB.icc"


def synthetic_small():
    """A minimal valid profile: 128-byte header, one 'desc'-like tag."""
    tag_data = b"text\0\0\0\0" + b"kestova synthetic profile\0"
    body = struct.pack(">I", 1) + struct.pack(">4sII", b"cprt", 144, len(tag_data)) + tag_data
    size = 128 + len(body)
    header = bytearray(128)
    struct.pack_into(">I4sI", header, 0, size, b"none", 0x02100000)
    header[12:24] = b"mntrRGB XYZ "
    header[36:40] = b"acsp"
    return bytes(header) + body


def grow(profile, extra_len):
    """The profile with one more tag ('kbig', extra_len bytes) behind its data; offsets shifted."""
    (count,) = struct.unpack_from(">I", profile, 128)
    tags = [struct.unpack_from(">4sII", profile, 132 + 12 * i) for i in range(count)]
    shift = 12
    data = profile[132 + 12 * count:]
    new_count = count + 1
    table_end = 132 + 12 * new_count
    big_off = table_end + len(data)
    big_off += (-big_off) % 4
    table = struct.pack(">I", new_count)
    for sig, off, ln in tags:
        table += struct.pack(">4sII", sig, off + shift, ln)
    table += struct.pack(">4sII", b"kbig", big_off, extra_len)
    out = bytearray(profile[:128]) + table + data
    out += b"\0" * (big_off - len(out))
    out += bytes((i * 7) & 0xFF for i in range(extra_len))
    struct.pack_into(">I", out, 0, len(out))
    return bytes(out)


# --- hand-made containers ---

def jpeg(segments, tail=b"\xff\xda\x00\x02" + b"\x00" * 10 + b"\xff\xd9"):
    out = b"\xff\xd8"
    for marker, body in segments:
        out += struct.pack(">BBH", 0xFF, marker, len(body) + 2) + body
    return out + tail


def app2(seq, total, payload):
    return (0xE2, b"ICC_PROFILE\0" + bytes([seq, total]) + payload)


def split(profile, n):
    step = -(-len(profile) // n)
    return [profile[i:i + step] for i in range(0, len(profile), step)]


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png(chunks):
    ihdr = png_chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0))
    idat = png_chunk(b"IDAT", zlib.compress(b"\0\0\0\0"))
    body = b"".join(chunks)
    return b"\x89PNG\r\n\x1a\n" + ihdr + body + idat + png_chunk(b"IEND", b"")


def iccp(profile, name=b"icc", method=0):
    return png_chunk(b"iCCP", name + b"\0" + bytes([method]) + zlib.compress(profile))


def riff_chunk(kind, body):
    return kind + struct.pack("<I", len(body)) + body + (b"\0" if len(body) % 2 else b"")


def webp(chunks):
    body = b"WEBP" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


VP8X = riff_chunk(b"VP8X", bytes([0x20, 0, 0, 0]) + b"\0\0\0\0\0\0")
VP8L = riff_chunk(b"VP8L", b"\x2f\0\0\0\0" + b"\0" * 5)


def tiff(order, profile, typ=7, image=0, image_first=True):
    """A TIFF header and one directory; the profile (tag 34675) lies behind image bytes of the
    given length (zeros, written sparse by the caller when large)."""
    o = order
    entries = [(256, 3, 1, 1), (257, 3, 1, 1)]
    n = len(entries) + 1
    dir_off = 8
    data_off = dir_off + 2 + 12 * n + 4
    prof_off = data_off + (image if image_first else 0)
    head = (b"II" if o == "<" else b"MM") + struct.pack(o + "HI", 42, dir_off)
    d = struct.pack(o + "H", n)
    for tag, t, c, v in entries:
        d += struct.pack(o + "HHIHH", tag, t, c, v, 0)
    count = len(profile) if typ != 4 else len(profile) // 4
    d += struct.pack(o + "HHII", 34675, typ, count, prof_off) + struct.pack(o + "I", 0)
    return head + d, prof_off


def build(folder):
    os.makedirs(folder, exist_ok=True)

    def put(name, data):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)

    small = open(SYSTEM_PROFILE, "rb").read() if os.path.exists(SYSTEM_PROFILE) else synthetic_small()
    big = grow(small, 70000)
    put("small.icc", small)
    put("big.icc", big)

    def run(*args):
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=folder)

    if shutil.which("convert"):
        run("convert", "-size", "16x16", "gradient:red-blue", "plain.png")
        for which in ("small", "big"):
            for ext in ("jpg", "png", "tif", "webp"):
                run("convert", "plain.png", "-profile", which + ".icc", "tool_im_%s.%s" % (which, ext))
        run("convert", "plain.png", "plain.jpg")
        if shutil.which("exiftool"):
            for which in ("small", "big"):
                shutil.copy(os.path.join(folder, "plain.jpg"), os.path.join(folder, "tool_exif_%s.jpg" % which))
                run("exiftool", "-q", "-overwrite_original", "-icc_profile<=%s.icc" % which, "tool_exif_%s.jpg" % which)
        if shutil.which("cwebp") and shutil.which("webpmux"):
            run("cwebp", "-quiet", "-lossless", "plain.png", "-o", "plain.webp")
            for which in ("small", "big"):
                run("webpmux", "-set", "icc", which + ".icc", "plain.webp", "-o", "tool_mux_%s.webp" % which)

    three = split(big, 3)
    put("jpeg_order_213.jpg", jpeg([(0xE0, b"JFIF\0\1\1\0\0\1\0\1\0\0"), app2(2, 3, three[1]), app2(1, 3, three[0]),
                                    (0xFE, b"a comment"), app2(3, 3, three[2])]))
    put("jpeg_duplicate.jpg", jpeg([app2(1, 2, three[0]), app2(1, 2, three[1])]))
    put("jpeg_totals_differ.jpg", jpeg([app2(1, 2, three[0]), app2(2, 3, three[1])]))
    put("jpeg_seq_zero.jpg", jpeg([app2(0, 2, three[0])]))
    put("jpeg_seq_above.jpg", jpeg([app2(3, 2, three[0])]))
    two_of_three = jpeg([app2(1, 3, three[0]), app2(2, 3, three[1])])
    put("jpeg_two_of_three.jpg", two_of_three)
    full = jpeg([app2(1, 3, three[0]), app2(2, 3, three[1]), app2(3, 3, three[2])])
    put("jpeg_cut_in_third.jpg", full[:full.index(three[2]) + 100])
    put("jpeg_no_profile.jpg", jpeg([(0xE0, b"JFIF\0\1\1\0\0\1\0\1\0\0")]))
    put("jpeg_no_profile_cut.jpg", jpeg([(0xE0, b"JFIF\0\1\1\0\0\1\0\1\0\0"), (0xE1, b"x" * 500)])[:300])
    put("jpeg_not_a_profile.jpg", jpeg([app2(1, 1, b"\0" * 200)]))
    put("jpeg_restart_fill.jpg", b"\xff\xd8\xff\xff\xd0" + jpeg([app2(1, 1, small)])[2:])
    # 262144 bytes that end inside a segment: undecidable at every read
    seg = struct.pack(">BBH", 0xFF, 0xE1, 65535) + b"e" * 65533
    put("jpeg_262144.jpg", (b"\xff\xd8" + seg * 5)[:262144])
    # the early profile of a large JPEG: the test makes the file sparse up to 200 MB
    put("jpeg_early.jpg", jpeg([app2(1, 1, small)]))

    put("png_small.png", png([iccp(small)]))
    put("png_big.png", png([iccp(big)]))
    put("png_idat_first.png", png([]).replace(b"IEND", b"XEND")[:-12] + iccp(small) + png_chunk(b"IEND", b""))
    put("png_name80.png", png([iccp(small, name=b"n" * 80)]))
    put("png_name79.png", png([iccp(small, name=b"n" * 79)]))
    put("png_name0.png", png([iccp(small, name=b"")]))
    put("png_method1.png", png([iccp(small, method=1)]))
    put("png_empty_iccp.png", png([png_chunk(b"iCCP", b"")]))
    put("png_not_a_profile.png", png([png_chunk(b"iCCP", b"icc\0\0" + zlib.compress(b"\0" * 300))]))
    put("png_cut_stream.png", png([png_chunk(b"iCCP", b"icc\0\0" + zlib.compress(small)[:-30])]))
    put("png_chunk_past_end.png", png([iccp(small)])[:60])

    put("webp_vp8x_iccp.webp", webp([VP8X, riff_chunk(b"ICCP", small), VP8L]))
    put("webp_vp8_first.webp", webp([riff_chunk(b"VP8 ", b"\0" * 11), riff_chunk(b"ICCP", small)]))
    odd = small + b"!" if len(small) % 2 == 0 else small
    put("webp_odd_chunk.webp", webp([riff_chunk(b"XTRA", b"odd"), riff_chunk(b"ICCP", odd), VP8L]))
    p600 = bytearray(small[:600].ljust(700, b"\0"))
    struct.pack_into(">I", p600, 0, 600)
    put("webp_600_in_700.webp", webp([VP8X, riff_chunk(b"ICCP", bytes(p600)), VP8L]))
    put("webp_bad_profile.webp", webp([VP8X, riff_chunk(b"ICCP", b"\0" * 200), VP8L]))
    put("webp_chunk_past_end.webp", webp([VP8X, riff_chunk(b"ICCP", small)])[:100])

    for order, tag in (("<", "II"), (">", "MM")):
        head, off = tiff(order, small)
        put("tiff_%s.tif" % tag, head + small)
    head, off = tiff("<", small, typ=4)
    put("tiff_long.tif", head + small)
    head, off = tiff("<", small, typ=1)
    put("tiff_byte.tif", head + small)
    bad = bytearray(small)
    bad[36:40] = b"xxxx"
    head, off = tiff("<", small)
    put("tiff_not_a_profile.tif", head + bytes(bad))
    put("tiff_cut_profile.tif", head + small[:200])
    # the profile lies behind 100 MB of image data: the test makes the gap sparse
    head, off = tiff("<", small, image=100 << 20)
    put("tiff_far_profile.head", head)
    put("tiff_far_profile.offset", str(off).encode())


if __name__ == "__main__":
    if sys.argv[1] == "build":
        build(sys.argv[2])
