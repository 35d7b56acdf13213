#!/usr/bin/env python3
"""Every benchmark runs to its figure: runs each benchmark of the program once, briefly (one
repetition, a small --benchmark_min_time, KESTOVA_BENCH_BRIEF=1 for those that decide their own
length), and fails when one reports an error, when the program ends before the last one, or when
a listed benchmark gives no result.

A benchmark whose error message starts with "skipped, not on this machine: " (bench_skip_absent
in bench/bench_check.h: no X display, a peer program or font not installed, one processor) is
listed as a skip with its reason and does not fail the check; every other error does. The
benchmarks run on an X server of the check's own (Xvfb) when there is one, so that their windows
meet no other program's.

usage: bench_check.py PROGRAM [--min-time SECONDS] [--filter REGEX] [--out JSON]"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'e2e'))
from e2e_util import private_display  # noqa: E402

SKIP_PREFIX = 'skipped, not on this machine: '


def listed(program, pattern):
    out = subprocess.run([program, '--benchmark_list_tests', '--benchmark_filter=' + pattern],
                         capture_output=True, text=True, check=True).stdout
    return [line.strip() for line in out.splitlines() if line.strip()]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('program')
    parser.add_argument('--min-time', default='0.001')
    parser.add_argument('--filter', default='.')
    parser.add_argument('--out', help='keep the JSON report here')
    args = parser.parse_args()

    names = listed(args.program, args.filter)
    if not names:
        print('bench_check: the program lists no benchmark', file=sys.stderr)
        return 1
    private_display()
    env = dict(os.environ, KESTOVA_BENCH_BRIEF='1')
    env.setdefault('ALSOFT_DRIVERS', 'null')
    with tempfile.TemporaryDirectory() as scratch:
        report = args.out or os.path.join(scratch, 'report.json')
        start = time.monotonic()
        run = subprocess.run([args.program, '--benchmark_filter=' + args.filter,
                              '--benchmark_min_time=' + args.min_time, '--benchmark_repetitions=1',
                              '--benchmark_out=' + report, '--benchmark_out_format=json'],
                             env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        took = time.monotonic() - start
        try:
            with open(report, encoding='utf-8') as f:
                results = json.load(f).get('benchmarks', [])
        except (OSError, ValueError):
            results = []

    failures, skips, seen = [], [], set()
    for r in results:
        if r.get('run_type', 'iteration') != 'iteration':
            continue
        name = r['name']
        seen.add(name)
        if not r.get('error_occurred'):
            continue
        message = r.get('error_message', '')
        if message.startswith(SKIP_PREFIX):
            skips.append((name, message[len(SKIP_PREFIX):]))
        else:
            failures.append((name, message))
    missing = [n for n in names if n not in seen]

    print('bench_check: %d benchmarks in %.1f s: %d gave their figures, %d skipped, %d failed, %d gave no result'
          % (len(names), took, len(seen) - len(skips) - len(failures), len(skips), len(failures), len(missing)))
    for name, why in skips:
        print('  skipped %s: %s' % (name, why))
    for name, why in failures:
        print('  FAILED %s: %s' % (name, why))
    if run.returncode != 0 or missing:
        print('  the program ended with %d%s' % (run.returncode,
              ', before ' + missing[0] if missing else ''))
        tail = run.stderr.strip().splitlines()[-20:]
        for line in tail:
            print('  | ' + line)
    return 1 if failures or missing or run.returncode != 0 else 0


if __name__ == '__main__':
    sys.exit(main())
