#!/usr/bin/env python3
"""Prints the table of format characters (Unicode general category Cf) that the log escapes, as the
ranges of src/k_log.cpp's kFormatChars and the version beside them in src/k_log.h, from this
python3's Unicode database. Run it with Debian's /usr/bin/python3 (the interpreter the log's tests
check the table against) when that database moves to a new Unicode version, and paste its output
over the table and the version.

usage: /usr/bin/python3 scripts/log_format_chars.py"""
import sys
import unicodedata


def format_ranges():
    ranges, first = [], None
    for code in range(0x110000 + 1):
        inside = code < 0x110000 and unicodedata.category(chr(code)) == 'Cf'
        if inside and first is None:
            first = code
        elif not inside and first is not None:
            ranges.append((first, code - 1))
            first = None
    return ranges


def main():
    ranges = format_ranges()
    print('/* The format characters (general category Cf) of Unicode K_LOG_FORMAT_CHARS_UNICODE, first and last')
    print('   of each run: written by scripts/log_format_chars.py. */')
    print('constexpr char32_t kFormatChars[][2] = {')
    row = '   '
    for first, last in ranges:
        item = ' {0x%X, 0x%X},' % (first, last)
        if len(row) + len(item) > 100:
            print(row)
            row = '   '
        row += item
    print(row)
    print('};')
    print('/* and in src/k_log.h: */')
    print('#define K_LOG_FORMAT_CHARS_UNICODE "%s"' % unicodedata.unidata_version)


if __name__ == '__main__':
    sys.exit(main())
