#!/usr/bin/env python3
"""The reference of the log's escaping, from Python's own UTF-8 decoder and Unicode database: each
input line is a text in hexadecimal; each output line is that text with every byte of ill-formed
UTF-8 as \\xNN (the decoder's backslashreplace) and every control character (C0, DEL, C1), every
format character (Cf) and the line and paragraph separators as the \\xNN of their UTF-8 bytes.

With --escaped-ranges it reads nothing and prints, from the same rule, the runs of code points the
log escapes ("first last" in hexadecimal, one run a line) after a line with the Unicode version of
this python3's database."""
import sys
import unicodedata

# The controls (C0, DEL and C1), the format characters and the line and paragraph separators.
ESCAPED_CATEGORIES = {'Cc', 'Cf', 'Zl', 'Zp'}


def escaped(ch):
    return unicodedata.category(ch) in ESCAPED_CATEGORIES


def escape(data):
    out = []
    for ch in data.decode('utf-8', errors='backslashreplace'):
        if escaped(ch):
            out.append(''.join('\\x%02x' % b for b in ch.encode('utf-8')))
        else:
            out.append(ch)
    return ''.join(out)


def escaped_ranges():
    print(unicodedata.unidata_version)
    first = None
    for code in range(0x110000 + 1):
        inside = code < 0x110000 and not 0xD800 <= code <= 0xDFFF and escaped(chr(code))
        if inside and first is None:
            first = code
        elif not inside and first is not None:
            print('%x %x' % (first, code - 1))
            first = None


if sys.argv[1:] == ['--escaped-ranges']:
    escaped_ranges()
else:
    for line in sys.stdin:
        sys.stdout.buffer.write(escape(bytes.fromhex(line.strip())).encode('utf-8') + b'\n')
