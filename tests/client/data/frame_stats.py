"""The debug overlay's frame-time figures from their rules: reads frame times in ms (one a line),
keeps the last 120 and prints "n index p99 average peak" with the sorted index floor(0.99 * (n - 1))."""
import math
import sys

samples = [float(v) for v in sys.stdin.read().split()][-120:]
n = len(samples)
ordered = sorted(samples)
index = min(math.floor((n - 1) * 0.99), n - 1)
print(n, index, repr(ordered[index]), repr(sum(samples) / n), repr(max(0.0, ordered[-1])))
