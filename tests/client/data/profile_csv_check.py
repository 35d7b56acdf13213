"""Reads a profiling CSV with python3's csv module and prints: the line count, the set of column
counts, the first and last frame numbers, and the p95 of frame_time_us / 1000 by
statistics.quantiles(n=100, method='inclusive')."""
import csv
import statistics
import sys

with open(sys.argv[1], newline='') as f:
    rows = list(csv.reader(f))
widths = sorted({len(r) for r in rows})
frames = [int(r[0]) for r in rows[1:]]
times = [float(r[1]) / 1000.0 for r in rows[1:]]
p95 = statistics.quantiles(times, n=100, method='inclusive')[94] if len(times) > 1 else times[0]
print(len(rows), ','.join(map(str, widths)), frames[0], frames[-1], '%.6f' % p95)
print(rows[0][0], rows[0][-1])
