#!/usr/bin/env python3
"""The randomness statistics written again in python3 from their definitions, for the tests.
Requests on stdin, one a line, answers on stdout:

  buffer HEX           -> entropy bit-frequency chi-square chi-square-p(255) runs-p longest-run
  columns LEN HEX...   -> per byte position: count measure statistic p-value ("-" is a NULL sample)
  bits LEN HEX...      -> per bit position: count measure statistic p-value
"""
import math
import sys


def chi_p(stat, k):
    if k == 0 or stat <= 0:
        return 1.0
    h = 2.0 / (9.0 * k)
    z = ((stat / k) ** (1.0 / 3.0) - (1.0 - h)) / math.sqrt(h)
    return 0.5 * math.erfc(z / math.sqrt(2.0))


def bits_of(b):
    return [(byte >> (7 - i)) & 1 for byte in b for i in range(8)]


def buffer_stats(b):
    n = len(b)
    counts = [0] * 256
    for x in b:
        counts[x] += 1
    ent = -sum(c / n * math.log2(c / n) for c in counts if c)
    bits = bits_of(b)
    big_n = len(bits)
    pi = sum(bits) / big_n
    e = n / 256
    chi = sum((c - e) ** 2 / e for c in counts)
    if abs(pi - 0.5) >= 2 / math.sqrt(big_n):
        runs = 0.0
    else:
        v = 1 + sum(1 for i in range(1, big_n) if bits[i] != bits[i - 1])
        runs = math.erfc(abs(v - 2 * big_n * pi * (1 - pi)) / (2 * math.sqrt(2 * big_n) * pi * (1 - pi)))
    longest, run = 1, 1
    for i in range(1, big_n):
        run = run + 1 if bits[i] == bits[i - 1] else 1
        longest = max(longest, run)
    return [ent, pi, chi, chi_p(chi, 255), runs, longest]


def columns(length, samples):
    t = len(samples)
    out = []
    for j in range(length):
        counts = {}
        for s in samples:
            if s is not None:
                counts[s[j]] = counts.get(s[j], 0) + 1
        k = len(counts)
        h = -sum(c / t * math.log2(c / t) for c in counts.values())
        chi = sum((c - t / k) ** 2 / (t / k) for c in counts.values()) if k else 0.0
        out += [k, h, chi, chi_p(chi, k - 1 if k else 0)]
    return out


def bit_positions(length, samples):
    t = len(samples)
    out = []
    for i in range(8 * length):
        ones = sum(bits_of(s)[i] for s in samples if s is not None)
        z = (ones - t / 2) / (math.sqrt(t) / 2)
        out += [ones, ones / t, z, math.erfc(abs(z) / math.sqrt(2))]
    return out


for line in sys.stdin:
    f = line.split()
    if not f:
        continue
    if f[0] == "buffer":
        values = buffer_stats(bytes.fromhex(f[1]))
    else:
        length = int(f[1])
        samples = [None if h == "-" else bytes.fromhex(h) for h in f[2:]]
        values = columns(length, samples) if f[0] == "columns" else bit_positions(length, samples)
    print(" ".join(repr(float(v)) for v in values))
