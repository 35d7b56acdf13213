"""Reads a window layout file with python3's json module and prints one line per window:
title, x, y, w, h and whether it is open (state bit 1), tab-separated."""
import json
import sys

doc = json.load(open(sys.argv[1], encoding='utf-8'))
for w in doc['windows']:
    print('%s\t%g\t%g\t%g\t%g\t%d' % (w['title'], w['x'], w['y'], w['w'], w['h'], int(w['state']) & 1))
