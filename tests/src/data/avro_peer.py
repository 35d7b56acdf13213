#!/usr/bin/python3
"""Debian's python3-avro as the peer of the Avro tests (run with Debian's own interpreter, which
sees the package). Commands:

  encode SCHEMA VALUES       VALUES: a JSON array; prints each value's binary encoding in hex,
                             one a line (the JSON values are mapped as our encoder maps them:
                             strings for bytes and fixed, fixed cut or zero-padded to its size)
  encode-table TABLE         TABLE: a JSON array of [schema text, value] pairs; prints each
                             value's encoding under its schema in hex, one a line
  parse SCHEMA               prints "ok" when the schema text parses
  parse-table TABLE          TABLE: a JSON array of schema texts; prints "ok" for each that parses
  read FILE                  prints the records of a container file as one JSON array (bytes as
                             latin-1 text)
  write SCHEMA RECORDS OUT CODEC PER_BLOCK [negative-metadata]
                             writes a container with the codec ("null", "deflate"), a block every
                             PER_BLOCK records; with negative-metadata the header's metadata map is
                             rewritten as one block with a negative count and its byte size
"""
import io
import json
import sys

import avro.datafile
import avro.io
import avro.schema


def load_schema(path):
    with open(path) as f:
        return avro.schema.parse(f.read())


def kind_matches(branch, v):
    t = branch.type
    if t == "null":
        return v is None
    if t == "boolean":
        return isinstance(v, bool)
    if t in ("bytes", "string", "enum"):
        return isinstance(v, str)
    if t in ("record", "map"):
        return isinstance(v, dict)
    if t == "array":
        return isinstance(v, list)
    if t in ("int", "long", "float", "double"):
        return isinstance(v, (int, float)) and not isinstance(v, bool)
    return False


def to_datum(schema, v):
    t = schema.type
    if t == "boolean":
        return v is True
    if t in ("int", "long"):
        return int(v) if isinstance(v, (int, float)) and not isinstance(v, bool) else 0
    if t in ("float", "double"):
        return float(v) if isinstance(v, (int, float)) and not isinstance(v, bool) else 0.0
    if t == "string":
        return v.split("\0")[0] if isinstance(v, str) else ""
    if t == "bytes":
        return v.split("\0")[0].encode() if isinstance(v, str) else b""
    if t == "fixed":
        b = v.split("\0")[0].encode()[: schema.size]
        return b + b"\0" * (schema.size - len(b))
    if t == "record":
        return {f.name: to_datum(f.type, v.get(f.name)) for f in schema.fields}
    if t == "array":
        return [to_datum(schema.items, x) for x in v]
    if t == "map":
        return {k: to_datum(schema.values, x) for k, x in v.items()}
    if t == "union":
        for b in schema.schemas:
            if kind_matches(b, v):
                return to_datum(b, v)
        raise SystemExit("no branch")
    return v


def plain(v):
    if isinstance(v, bytes):
        return v.decode("latin-1")
    if isinstance(v, dict):
        return {k: plain(x) for k, x in v.items()}
    if isinstance(v, list):
        return [plain(x) for x in v]
    return v


def zigzag(n):
    u = (n << 1) ^ (n >> 63)
    u &= (1 << 64) - 1
    out = bytearray()
    while u >= 0x80:
        out.append((u & 0x7F) | 0x80)
        u >>= 7
    out.append(u)
    return bytes(out)


def read_long(b, pos):
    shift, u = 0, 0
    while True:
        c = b[pos]
        pos += 1
        u |= (c & 0x7F) << shift
        shift += 7
        if not c & 0x80:
            return (u >> 1) ^ -(u & 1), pos


def negative_metadata(data):
    count, pos = read_long(data, 4)
    start = pos
    for _ in range(2 * count):
        n, pos = read_long(data, pos)
        pos += n
    pairs = data[start:pos]
    end, pos = read_long(data, pos)
    assert end == 0
    return data[:4] + zigzag(-count) + zigzag(len(pairs)) + pairs + b"\0" + data[pos:]


cmd = sys.argv[1]
if cmd == "encode":
    schema = load_schema(sys.argv[2])
    with open(sys.argv[3]) as f:
        values = json.load(f)
    for v in values:
        buf = io.BytesIO()
        avro.io.DatumWriter(schema).write(to_datum(schema, v), avro.io.BinaryEncoder(buf))
        print(buf.getvalue().hex() or "-")
elif cmd == "encode-table":
    with open(sys.argv[2]) as f:
        table = json.load(f)
    for schema_text, v in table:
        schema = avro.schema.parse(schema_text)
        buf = io.BytesIO()
        avro.io.DatumWriter(schema).write(to_datum(schema, v), avro.io.BinaryEncoder(buf))
        print(buf.getvalue().hex() or "-")
elif cmd == "parse-table":
    with open(sys.argv[2]) as f:
        for schema_text in json.load(f):
            avro.schema.parse(schema_text)
            print("ok")
elif cmd == "parse":
    load_schema(sys.argv[2])
    print("ok")
elif cmd == "read":
    with open(sys.argv[2], "rb") as f:
        reader = avro.datafile.DataFileReader(f, avro.io.DatumReader())
        print(json.dumps([plain(r) for r in reader]))
elif cmd == "write":
    schema = load_schema(sys.argv[2])
    with open(sys.argv[3]) as f:
        records = json.load(f)
    buf = io.BytesIO()
    writer = avro.datafile.DataFileWriter(buf, avro.io.DatumWriter(), schema, codec=sys.argv[5])
    per_block = int(sys.argv[6])
    for i, r in enumerate(records):
        writer.append(to_datum(schema, r))
        if (i + 1) % per_block == 0:
            writer.sync()
    writer.flush()
    data = buf.getvalue()
    writer.close()
    if len(sys.argv) > 7 and sys.argv[7] == "negative-metadata":
        data = negative_metadata(data)
    with open(sys.argv[4], "wb") as f:
        f.write(data)
    print("ok")
