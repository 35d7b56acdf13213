#!/usr/bin/env python3
"""Writes binary seeds for the codec readers' fuzz targets into fuzz/corpus/<target>/gen_*
(ignored by git: they are remade by this script). Run it before fuzzing by hand; the committed
corpus folders hold only text seeds."""
import io
import os
import struct
import sys
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "gen_" + name), "wb") as f:
        f.write(data)


def zip_bytes(method, members, **kw):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method) as z:
        for name, data in members:
            if kw.get("force_zip64"):
                with z.open(name, "w", force_zip64=True) as w:
                    w.write(data)
            else:
                z.writestr(name, data)
    return buf.getvalue()


def zip_seeds():
    put("zip_archive", "stored.zip", zip_bytes(zipfile.ZIP_STORED, [("a.txt", b"hello"), ("b", b"")]))
    put("zip_archive", "deflated.zip", zip_bytes(zipfile.ZIP_DEFLATED, [("x/data.pkl", b"abc" * 100)]))
    put("zip_archive", "zip64.zip", zip_bytes(zipfile.ZIP_DEFLATED, [("z", b"zz" * 50)], force_zip64=True))
    put("zip_archive", "empty.zip", zip_bytes(zipfile.ZIP_STORED, []))


def tiff_seeds():
    sys.path.insert(0, os.path.join(HERE, "..", "tests", "src", "data"))
    import tiff_fixtures
    for order, tag in (("<", "II"), (">", "MM")):
        put("tiff", "types_%s.tif" % tag, tiff_fixtures.every_type(order).build())
        put("tiff", "offset_%s.tif" % tag, tiff_fixtures.every_type(order).build(ifd_offset=40))


def icc_seeds():
    sys.path.insert(0, os.path.join(HERE, "..", "tests", "src", "data"))
    import icc_fixtures as f
    small = f.synthetic_small()
    three = f.split(small, 3)
    put("icc", "jpeg.jpg", f.jpeg([f.app2(2, 3, three[1]), f.app2(1, 3, three[0]), f.app2(3, 3, three[2])]))
    put("icc", "png.png", f.png([f.iccp(small)]))
    put("icc", "webp.webp", f.webp([f.VP8X, f.riff_chunk(b"ICCP", small), f.VP8L]))
    head, _ = f.tiff("<", small)
    put("icc", "tiff.tif", head + small)


def pth_seeds():
    sys.path.insert(0, os.path.join(HERE, "..", "tests", "src", "data"))
    import pickle
    import pth_fixtures as f
    state = f.main_state()
    # the fuzz target's archive holds storage keys 0 to 3
    for protocol in (2, 4):
        buf = io.BytesIO()
        f.Pickler(buf, protocol=protocol).dump(state)
        put("pth_pickle", "state_p%d.pkl" % protocol, buf.getvalue())
    st = f.storage_pid("FloatStorage", "0", b"K\x10")
    put("pth_pickle", "view.pkl", f.one_tensor_pickle(f.tensor_op(st, b"K\x01", b"K\x03K\x02", b"K\x01K\x03")))


SEEDS = {"zip_archive": zip_seeds, "tiff": tiff_seeds, "icc": icc_seeds, "pth_pickle": pth_seeds}

if __name__ == "__main__":
    for target in sys.argv[1:] or SEEDS:
        SEEDS[target]()
