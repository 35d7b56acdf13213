"""The list filter test and the filter-text hash, independently: each input line is two hex
strings (text and filter, '-' for the empty one); each output line is the filter result (1 or 0,
bytes.lower() folding only A to Z) and the djb2 hash of the text as a signed 32-bit int."""
import sys

for line in sys.stdin:
    parts = line.split()
    if len(parts) != 2:
        continue
    text, filt = (b'' if p == '-' else bytes.fromhex(p) for p in parts)
    match = 1 if not filt or filt.lower() in text.lower() else 0
    h = 5381
    for b in text:
        h = (h * 33 + b) & 0xffffffff
    if h >= 1 << 31:
        h -= 1 << 32
    print(match, h)
