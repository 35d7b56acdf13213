"""The icon cache's table hash, written from its definition: djb2 with exclusive or (start 5381;
per byte h = h * 33, then h ^= byte; 32-bit wrapping), home slot = the low 8 bits.

usage: djb2_xor.py            one path per input line -> "<hash> <home slot>" per line
       djb2_xor.py --pair P   two distinct paths "icons/<P>/<n>.png" with the same home slot,
                              the first n counting up from 0 -> "<path> <path> <home slot>"
"""
import sys


def djb2_xor(data):
    h = 5381
    for b in data:
        h = ((h * 33) & 0xFFFFFFFF) ^ b
    return h


def main():
    if len(sys.argv) == 3 and sys.argv[1] == '--pair':
        seen = {}
        n = 0
        while True:
            path = 'icons/%s/%d.png' % (sys.argv[2], n)
            home = djb2_xor(path.encode()) & 0xFF
            if home in seen:
                print(seen[home], path, home)
                return 0
            seen[home] = path
            n += 1
    for line in sys.stdin.buffer.read().split(b'\n'):
        if not line:
            continue
        h = djb2_xor(line)
        print(h, h & 0xFF)
    return 0


if __name__ == '__main__':
    sys.exit(main())
