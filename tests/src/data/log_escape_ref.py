#!/usr/bin/env python3
"""The reference of the log's escaping, from Python's own UTF-8 decoder and Unicode database: each
input line is a text in hexadecimal; each output line is that text with every byte of ill-formed
UTF-8 as \\xNN (the decoder's backslashreplace) and every control character (C0, DEL, C1), every
bidirectional embedding, override or isolate and the line and paragraph separators as the \\xNN of
their UTF-8 bytes."""
import sys
import unicodedata

# The bidirectional classes of the characters that push or pop a direction (Unicode's UAX #9).
DIRECTION_CONTROLS = {'LRE', 'RLE', 'PDF', 'LRO', 'RLO', 'LRI', 'RLI', 'FSI', 'PDI'}


def escaped(ch):
    code = ord(ch)
    if code < 0x20 or code == 0x7f or 0x80 <= code <= 0x9f:
        return True
    return unicodedata.category(ch) in ('Zl', 'Zp') or unicodedata.bidirectional(ch) in DIRECTION_CONTROLS


def escape(data):
    out = []
    for ch in data.decode('utf-8', errors='backslashreplace'):
        if escaped(ch):
            out.append(''.join('\\x%02x' % b for b in ch.encode('utf-8')))
        else:
            out.append(ch)
    return ''.join(out)


for line in sys.stdin:
    sys.stdout.buffer.write(escape(bytes.fromhex(line.strip())).encode('utf-8') + b'\n')
