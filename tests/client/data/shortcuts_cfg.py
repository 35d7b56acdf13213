#!/usr/bin/env python3
"""Reads a key-binding file the way its format is written down (a "#" comment, "version 1",
then "<action> <key> <mods>" per line) and prints "<action> <key> <mods>" for each binding, in
file order; exits 1 when the version line is not "version 1".

usage: shortcuts_cfg.py FILE"""
import sys

version_seen = False
with open(sys.argv[1], encoding="utf-8") as f:
    for line in f:
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        if not version_seen:
            if line.split() != ["version", "1"]:
                sys.exit(1)
            version_seen = True
            continue
        action, key, mods = (int(v) for v in line.split())
        print(action, key, mods)
sys.exit(0 if version_seen else 1)
