"""C's strtol in base 10 as python3 renders it (the C locale's blanks, a sign, digits, clamped to
the 64-bit range with ERANGE), then the menu's rule: a port from 1 to 65535, else the previous
one (the first argument). One field text a line on standard input, one answer a line out."""
import sys

LONG_MAX, LONG_MIN = 2**63 - 1, -2**63


def strtol(s):
    i = 0
    while i < len(s) and s[i] in ' \t\n\v\f\r':
        i += 1
    sign = 1
    if i < len(s) and s[i] in '+-':
        sign = -1 if s[i] == '-' else 1
        i += 1
    j = i
    while j < len(s) and s[j] in '0123456789':
        j += 1
    if j == i:
        return 0, False
    v = sign * int(s[i:j])
    if v > LONG_MAX:
        return LONG_MAX, True
    if v < LONG_MIN:
        return LONG_MIN, True
    return v, False


previous = int(sys.argv[1])
for line in sys.stdin.read().split('\n')[:-1]:
    v, erange = strtol(line)
    print(v if 1 <= v <= 65535 and not erange else previous)
