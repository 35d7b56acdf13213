#!/usr/bin/env python3
"""Prints the keys of a client configuration file as python3's json module reads it, one line
per key in file order: "<key>\t<type>\t<value>", the type one of bool, int, float, str (a JSON
number with no fraction or exponent is an int), the value as json.dumps writes it.

usage: settings_json.py FILE"""
import json
import sys

with open(sys.argv[1], encoding="utf-8") as f:
    config = json.load(f)
for key, value in config.items():
    kind = type(value).__name__
    print("%s\t%s\t%s" % (key, kind, json.dumps(value, ensure_ascii=False)))
