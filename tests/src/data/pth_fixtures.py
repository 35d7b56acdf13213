#!/usr/bin/env python3
"""Tensor checkpoints for the checkpoint loader's tests, made at test time.

  pth_fixtures.py build DIR   writes NAME.pt archives (zipfile) and NAME.want files.

The state dictionaries are pickled by python3's pickle through stand-in `torch` and
`torch._utils` modules (the real library is not needed): storages go out as persistent ids
('storage', <storage class>, key, 'cpu', element count), tensors reduce to
torch._utils._rebuild_tensor_v2. pickletools checks that only the opcodes the loader reads occur.
A .want file has one line per tensor the load must give, in order:
  name <TAB> ndim size... <TAB> the floats' bit patterns in hexadecimal
computed here with struct; an empty .want means the load must fail.
"""
import collections
import io
import itertools
import os
import pickle
import pickletools
import struct
import sys
import types
import zipfile

READ_OPCODES = {
    "PROTO", "FRAME", "MARK", "NONE", "NEWTRUE", "NEWFALSE", "BININT", "BININT1", "BININT2", "LONG1",
    "BINFLOAT", "SHORT_BINSTRING", "SHORT_BINUNICODE", "BINSTRING", "BINUNICODE", "BINUNICODE8",
    "SHORT_BINBYTES", "BINBYTES", "BINBYTES8", "EMPTY_TUPLE", "EMPTY_LIST", "EMPTY_DICT", "TUPLE", "LIST",
    "TUPLE1", "TUPLE2", "TUPLE3", "DICT", "APPEND", "APPENDS", "SETITEM", "SETITEMS", "POP", "POP_MARK",
    "BUILD", "GLOBAL", "STACK_GLOBAL", "BINPUT", "LONG_BINPUT", "MEMOIZE", "BINGET", "LONG_BINGET",
    "BINPERSID", "REDUCE", "NEWOBJ", "STOP",
}

# --- stand-ins for the modules a checkpoint names ---
torch = types.ModuleType("torch")
utils = types.ModuleType("torch._utils")
torch._utils = utils
sys.modules["torch"] = torch
sys.modules["torch._utils"] = utils

for _name in ("FloatStorage", "HalfStorage", "BFloat16Storage", "DoubleStorage", "LongStorage"):
    _cls = type(_name, (), {"__module__": "torch"})
    setattr(torch, _name, _cls)


def _rebuild_tensor_v2(*args):
    raise RuntimeError("never called: the loader reads the pickle without running it")


def _rebuild_parameter(*args):
    raise RuntimeError("never called")


_rebuild_tensor_v2.__module__ = _rebuild_parameter.__module__ = "torch._utils"
utils._rebuild_tensor_v2 = _rebuild_tensor_v2
utils._rebuild_parameter = _rebuild_parameter

FORMATS = {"float32": ("f", 4, torch.FloatStorage), "float64": ("d", 8, torch.DoubleStorage),
           "float16": ("e", 2, torch.HalfStorage), "bfloat16": ("H", 2, torch.BFloat16Storage),
           "int64": ("q", 8, torch.LongStorage)}


class Storage:
    """raw: the member's bytes; values: what they hold, for the expected floats."""

    def __init__(self, key, dtype, values=None, raw=None, count=None):
        code, size, cls = FORMATS[dtype]
        self.key, self.dtype, self.cls = key, dtype, cls
        if raw is None:
            raw = b"".join(struct.pack("<" + code, v) for v in values)
        self.raw = raw
        self.count = len(raw) // size if count is None else count


class Tensor:
    def __init__(self, storage, offset, size, stride):
        self.storage, self.offset, self.size, self.stride = storage, offset, tuple(size), tuple(stride)

    def __reduce_ex__(self, protocol):
        return (utils._rebuild_tensor_v2,
                (self.storage, self.offset, self.size, self.stride, False, collections.OrderedDict()))


class Parameter:
    def __init__(self, tensor):
        self.tensor = tensor

    def __reduce_ex__(self, protocol):
        return (utils._rebuild_parameter, (self.tensor, True, collections.OrderedDict()))


def contiguous(storage, shape, offset=0):
    stride, acc = [], 1
    for s in reversed(shape):
        stride.insert(0, acc)
        acc *= s
    return Tensor(storage, offset, shape, stride)


class Pickler(pickle.Pickler):
    def persistent_id(self, obj):
        if isinstance(obj, Storage):
            return ("storage", obj.cls, obj.key, "cpu", obj.count)
        return None


def f32_bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def element_bits(storage, index):
    code, size, _ = FORMATS[storage.dtype]
    raw = storage.raw[index * size:(index + 1) * size]
    if storage.dtype == "bfloat16":
        return struct.unpack("<H", raw)[0] << 16
    if storage.dtype == "float16":
        (h,) = struct.unpack("<H", raw)
        if (h >> 10) & 0x1F == 0x1F and h & 0x3FF:  # NaN: kept with its sign and payload
            return ((h >> 15) << 31) | 0x7F800000 | ((h & 0x3FF) << 13)
    return f32_bits(struct.unpack("<" + code, raw)[0])


def expected(name, tensor):
    shape = tensor.size
    bits = []
    for coord in itertools.product(*[range(s) for s in shape]):
        index = tensor.offset + sum(c * st for c, st in zip(coord, tensor.stride))
        bits.append(element_bits(tensor.storage, index))
    return "%s\t%s\t%s" % (name, " ".join(str(x) for x in (len(shape),) + shape), " ".join("%08x" % b for b in bits))


def walk(obj, name, out):
    if isinstance(obj, dict):
        for k, v in obj.items():
            if isinstance(k, str):
                walk(v, (name + "." if name else "") + k, out)
    elif isinstance(obj, Parameter):
        out.append(expected(name, obj.tensor))
    elif isinstance(obj, Tensor):
        out.append(expected(name, obj))


def storages(obj, found):
    if isinstance(obj, dict):
        for v in obj.values():
            storages(v, found)
    elif isinstance(obj, Parameter):
        storages(obj.tensor, found)
    elif isinstance(obj, Tensor):
        found[obj.storage.key] = obj.storage


def check_opcodes(data):
    used = {op.name for op, _, _ in pickletools.genops(data)}
    unread = used - READ_OPCODES
    assert not unread, "pickle uses opcodes the loader does not read: %s" % sorted(unread)


def write(folder, name, state=None, protocol=2, top="archive/", pickle_bytes=None, extra=None, fail=False):
    if pickle_bytes is None:
        buf = io.BytesIO()
        Pickler(buf, protocol=protocol).dump(state)
        pickle_bytes = buf.getvalue()
        check_opcodes(pickle_bytes)
    found = {}
    if state is not None:
        storages(state, found)
    for s in extra or []:
        found[s.key] = s
    with zipfile.ZipFile(os.path.join(folder, name + ".pt"), "w") as z:
        z.writestr(top + "data.pkl", pickle_bytes)
        z.writestr(top + "version", "3\n")
        for key, s in found.items():
            z.writestr(top + "data/" + key, s.raw)
    lines = []
    if not fail and state is not None:
        walk(state, "", lines)
    with open(os.path.join(folder, name + ".want"), "w") as f:
        f.write("".join(line + "\n" for line in lines))


def main_state():
    f32 = Storage("0", "float32", [0.5, -1.25, 3.0, 1e-3, 7.0, -0.0])
    f64 = Storage("1", "float64", [0.1, 1.0 / 3.0, -2.5e10, 1.0000000596046448, 1e-40, 3.0e38])
    f16 = Storage("2", "float16", raw=struct.pack("<4H", 0x3C00, 0xC000, 0x0001, 0x7C00))
    bf16 = Storage("3", "bfloat16", raw=struct.pack("<4H", 0x3F80, 0xC0A0, 0x7F80, 0x0001))
    shared = Storage("4", "float32", [float(i) for i in range(10)])
    empty = Storage("5", "float32", [])
    state = collections.OrderedDict()
    state["f32"] = contiguous(f32, (2, 3))
    state["f64"] = contiguous(f64, (6,))
    state["f16"] = contiguous(f16, (4,))
    state["bf16"] = contiguous(bf16, (2, 2))
    state["transposed"] = Tensor(f32, 0, (3, 2), (1, 3))
    state["offset"] = Tensor(shared, 3, (2, 2), (2, 1))
    state["shared"] = Tensor(shared, 1, (3,), (3,))
    state["scalar"] = Tensor(shared, 7, (), ())
    state["empty"] = contiguous(empty, (0, 3))
    state["param"] = Parameter(contiguous(f32, (3,), offset=3))
    state["model"] = {"layer.weight": contiguous(shared, (2, 5)), "note": "not a tensor", 7: contiguous(f32, (1,))}
    state["broadcast"] = Tensor(shared, 2, (3, 4), (0, 1))
    return state


# --- hand-written pickles for what pickle itself would not write ---

def op_str(s):
    b = s.encode()
    return b"\x8c" + bytes([len(b)]) + b


def storage_pid(cls, key, count):
    """The persistent id tuple and BINPERSID, protocol-4 style."""
    return (b"(" + op_str("storage") + b"\x8c\x05torch\x8c" + bytes([len(cls)]) + cls.encode() + b"\x93" +
            op_str(key) + op_str("cpu") + count + b"tQ")


def int_op(v):
    if 0 <= v < 256:
        return b"K" + bytes([v])
    if 0 <= v < 65536:
        return b"M" + struct.pack("<H", v)
    if -2 ** 31 <= v < 2 ** 31:
        return b"J" + struct.pack("<i", v)
    return b"\x8a\x08" + struct.pack("<q", v)


def tensor_op(storage, offset, sizes, strides):
    """_rebuild_tensor_v2(storage, offset, sizes, strides) with each part given as opcode bytes."""
    return (b"\x8c\x0ctorch._utils\x8c\x12_rebuild_tensor_v2\x93(" + storage + offset + b"(" + sizes + b"t(" +
            strides + b"tt" + b"R")


def one_tensor_pickle(tensor, key="w"):
    return b"\x80\x04}" + op_str(key) + tensor + b"s."


def nested(depth, leaf):
    d = leaf
    for i in range(depth):
        d = {"k%d" % i: d}
    return d


def build(folder):
    os.makedirs(folder, exist_ok=True)
    state = main_state()
    write(folder, "main_p2", state, protocol=2)
    write(folder, "main_p4", state, protocol=4)
    write(folder, "toplevel", state, protocol=2, top="")
    leaf = contiguous(Storage("0", "float32", [1.0, 2.0]), (2,))
    write(folder, "deep32", nested(32, leaf), protocol=4)
    write(folder, "deep33", nested(33, leaf), protocol=4, fail=True)
    write(folder, "deep33_string", nested(33, "just text"), protocol=4, fail=True)
    write(folder, "long_storage", {"ids": contiguous(Storage("0", "int64", [1, 2, 3]), (3,))}, fail=True)
    halves = Storage("0", "float16", raw=struct.pack("<65536H", *range(65536)))
    write(folder, "half_all", {"h": contiguous(halves, (256, 256))}, protocol=4)
    dup = collections.OrderedDict()
    dup["a"] = {"b": contiguous(Storage("0", "float32", [1.0]), (1,))}
    dup["a.b"] = contiguous(Storage("1", "float32", [2.0]), (1,))
    write(folder, "duplicate_names", dup, protocol=2)
    write(folder, "long_name", {"x" * 600: {"y" * 600: leaf}}, fail=True)

    four = Storage("s", "float32", [1.0, 2.0, 3.0, 4.0])
    big_index = Storage("b", "float32", [float(i) for i in range(40000)])
    st = storage_pid("FloatStorage", "s", b"K\x04")

    def hand(name, pkl, want_lines=None, extra=(four,)):
        write(folder, name, pickle_bytes=pkl, extra=list(extra), fail=True)
        if want_lines:
            with open(os.path.join(folder, name + ".want"), "w") as f:
                f.write("".join(line + "\n" for line in want_lines))

    w4 = [expected("w", contiguous(four, (4,)))]
    # the size 4 written by every integer opcode
    for label, size in (("binint1", b"K\x04"), ("binint2", b"M\x04\x00"), ("binint", b"J\x04\x00\x00\x00"),
                        ("long1", b"\x8a\x01\x04"), ("long1_8", b"\x8a\x08\x04" + b"\0" * 7)):
        hand("int_" + label, one_tensor_pickle(tensor_op(st, b"K\x00", size, b"K\x01")), w4)
    # unsigned BININT2: 40000 is not negative
    st_big = storage_pid("FloatStorage", "b", b"M\x40\x9c")
    hand("binint2_unsigned", one_tensor_pickle(tensor_op(st_big, b"K\x00", b"M\x40\x9c", b"K\x01")),
         [expected("w", contiguous(big_index, (40000,)))], extra=(big_index,))
    # LONG1 sign extension: 0xFF is -1, a negative offset; 0xFF 0x00 is 255 (past the storage)
    hand("long1_minus1", one_tensor_pickle(tensor_op(st, b"\x8a\x01\xff", b"K\x01", b"K\x01")))
    hand("long1_len9", one_tensor_pickle(tensor_op(st, b"\x8a\x09" + b"\0" * 9, b"K\x01", b"K\x01")))
    # memo: BINPUT 5 stores the storage, MEMOIZE then fills slot 6 with the offset, BINGET reads both
    memo = (b"\x80\x04}" + op_str("w") + b"\x8c\x0ctorch._utils\x8c\x12_rebuild_tensor_v2\x93(" + st + b"q\x05" +
            b"0" + b"K\x01\x94" + b"0" + b"h\x05h\x06(K\x03t(K\x01ttRs.")
    hand("memo", memo, [expected("w", Tensor(four, 1, (3,), (1,)))])
    hand("memo_missing", memo.replace(b"h\x05h\x06", b"h\x05h\x07"))
    # opcode INT of protocol 0 (text)
    hand("int_text", b"\x80\x02}" + op_str("w") + b"I4\n" + b"s.")
    hand("no_stop", one_tensor_pickle(tensor_op(st, b"K\x00", b"K\x04", b"K\x01"))[:-1])
    hand("empty_pickle", b"")
    hand("stop_on_mark", b"\x80\x02(.")
    # bounds that must hold
    hand("past_storage", one_tensor_pickle(tensor_op(st, b"K\x01", b"K\x04", b"K\x01")))
    hand("storage_count_negative",
         one_tensor_pickle(tensor_op(storage_pid("FloatStorage", "s", b"J\xff\xff\xff\xff"), b"K\x00", b"K\x01",
                                     b"K\x01")))
    # a storage of 2^62 elements of 4 bytes: the byte count does not fit 64 bits
    hand("storage_count_overflow",
         one_tensor_pickle(tensor_op(storage_pid("FloatStorage", "s", int_op(1 << 62)), b"K\x00", b"K\x04",
                                     b"K\x01")))
    # zero strides: a shape of just over 2^30 elements (4 GiB of floats) within a 4-element storage
    hand("zero_stride_huge",
         one_tensor_pickle(tensor_op(st, b"K\x00", int_op(1 << 15) + int_op((1 << 15) + 1), b"K\x00K\x00")))
    hand("zero_stride_small", one_tensor_pickle(tensor_op(st, b"K\x01", b"K\x03K\x02", b"K\x00K\x00")),
         [expected("w", Tensor(four, 1, (3, 2), (0, 0)))])
    hand("nine_dims", one_tensor_pickle(tensor_op(st, b"K\x00", b"K\x01" * 9, b"K\x01" * 9)))
    hand("missing_member",
         one_tensor_pickle(tensor_op(storage_pid("FloatStorage", "gone", b"K\x04"), b"K\x00", b"K\x04", b"K\x01")))
    # a short storage member: 4 elements declared, 3 floats stored
    short = Storage("s", "float32", [1.0, 2.0, 3.0], count=4)
    hand("short_member", one_tensor_pickle(tensor_op(st, b"K\x00", b"K\x03", b"K\x01")), extra=(short,))
    with zipfile.ZipFile(os.path.join(folder, "no_pickle.pt"), "w") as z:
        z.writestr("archive/data/0", b"\0" * 4)
    open(os.path.join(folder, "no_pickle.want"), "w").close()


if __name__ == "__main__":
    if sys.argv[1] == "build":
        build(sys.argv[2])
