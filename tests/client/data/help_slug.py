#!/usr/bin/env python3
"""The slug of each line of standard input (bytes, a line feed ends each), written independently of
the client from the rule: a-z and 0-9 kept, A-Z lowered, every run of other bytes one "_", none
before the first kept character, at most 95 characters, a trailing "_" dropped, "empty" when
nothing is kept. One slug per output line."""
import re
import sys

for line in sys.stdin.buffer.read().split(b"\n")[:-1]:
    slug = re.sub(rb"[^a-z0-9]+", b"_", line.lower()).lstrip(b"_")[:95]
    if slug.endswith(b"_"):
        slug = slug[:-1]
    sys.stdout.buffer.write((slug or b"empty") + b"\n")
