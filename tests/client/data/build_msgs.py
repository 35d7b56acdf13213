#!/usr/bin/env python3
"""Server messages in their byte form, built by the scripted server's own codec
(tests/server/kestova_wire.py), for the client's dispatch tests.

usage: build_msgs.py < cases     one JSON object per line: {"type": number or "MSG_..." name,
                                 "ints": [...], "dbls": [...], "strs": [...]}; a string is text,
                                 or {"hex": "..."} for raw bytes; a double may be "nan", "inf" or
                                 "-inf". Prints the byte form of each message in hex, one per line.
"""
import json
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'server'))
import kestova_wire as wire  # noqa: E402
from kestova_msgtypes import BY_NAME  # noqa: E402


def value(s):
    return bytes.fromhex(s['hex']) if isinstance(s, dict) else s


def main():
    for line in sys.stdin:
        if not line.strip():
            continue
        case = json.loads(line)
        t = case.get('type', 0)
        number = BY_NAME[t] if isinstance(t, str) else int(t)
        ints = ([number] if case.get('typed', True) else []) + case.get('ints', [])
        dbls = [float(d) for d in case.get('dbls', [])]
        print(wire.msg_bytes(ints, dbls, [value(s) for s in case.get('strs', [])]).hex())


if __name__ == '__main__':
    main()
