"""The friends list's order, independently: each input line is an online flag and a hex name; the
output is the names in display order (online first, then by their bytes), one hex name a line."""
import sys

rows = []
for line in sys.stdin:
    parts = line.split()
    if len(parts) == 2:
        rows.append((int(parts[0]) == 0, bytes.fromhex(parts[1])))
for offline, name in sorted(rows):
    print(name.hex())
