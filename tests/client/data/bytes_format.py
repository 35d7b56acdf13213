"""printf formatting the way C counts: python3's bytes % formatting, which measures widths and
precisions in bytes. Input: one JSON array per line, [hex of the format, arg, ...], where a string argument
is given as {"s": "<hex of its bytes>"} and numbers as they are. Output: one line per input line,
the hex of the formatted bytes."""
import json
import sys

for line in sys.stdin:
    line = line.strip()
    if not line:
        continue
    fmt, *args = json.loads(line)
    fmt = bytes.fromhex(fmt)
    values = tuple(bytes.fromhex(a['s']) if isinstance(a, dict) else a for a in args)
    print((fmt % values).hex())
