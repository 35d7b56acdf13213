#!/usr/bin/env python3
"""Builds disk cache folders and says, from a stat of the folders alone, what pruning and expiry
must leave in them. Standard library only.

  setup DIR SEED               fill DIR with entries (times set by os.utime) and with files,
                               folders and links that are not entries
  prune BUDGET DIR [DIR ...]   print what must remain in the folders after pruning them together
                               to BUDGET bytes (0: remove every entry)
  expire MAX_AGE DIR           print what must remain after expiring entries unused for MAX_AGE s
  list DIR [DIR ...]           print what is there now

Output: one "folder-index/name" line per directory entry, sorted.
"""
import os
import random
import re
import stat
import sys
import time

ENTRY = re.compile(r'^[0-9a-f]{32}(\.|$)')


def is_entry(folder, name):
    if not ENTRY.match(name) or len(name.encode()) > 95:
        return False
    return stat.S_ISREG(os.lstat(os.path.join(folder, name)).st_mode)


def last_use(folder, name):
    st = os.lstat(os.path.join(folder, name))
    atime = int(st.st_atime)
    return atime if atime != 0 else int(st.st_mtime)


def listing(folders, removed=()):
    lines = []
    for i, folder in enumerate(folders):
        for name in os.listdir(folder):
            if (i, name) not in removed:
                lines.append(f"{i}/{name}")
    return sorted(lines)


def setup(folder, seed):
    rng = random.Random(seed)
    now = int(time.time())
    used = set()
    for n in range(60):
        # Distinct times a day apart at least: the order of removal is then fully defined.
        while True:
            age = rng.randrange(1, 400) * 86400 + rng.randrange(0, 3600)
            if age not in used:
                used.add(age)
                break
        digits = "%032x" % rng.getrandbits(128)
        suffix = rng.choice(["", ".png", ".json", ".%x-%x.tmp" % (rng.getrandbits(20), n)])
        path = os.path.join(folder, digits + suffix)
        with open(path, "wb") as f:
            f.write(bytes(rng.getrandbits(8) for _ in range(rng.randrange(0, 3000))))
        if rng.random() < 0.2:
            os.utime(path, (0, now - age))  # no access time: the write time counts
        else:
            os.utime(path, (now - age, now - age - rng.randrange(0, 10 ** 6)))
    big = os.path.join(folder, "not-an-entry.bin")
    with open(big, "wb") as f:
        f.write(b"x" * 5000)
    os.utime(big, (1, 1))
    for name in ["%032X" % rng.getrandbits(128), "%031x" % rng.getrandbits(124),
                 "%032xsuffix" % rng.getrandbits(128), "%032x." % rng.getrandbits(128) + "y" * 70]:
        with open(os.path.join(folder, name), "wb") as f:
            f.write(b"z" * 100)
        os.utime(os.path.join(folder, name), (1, 1))
    os.mkdir(os.path.join(folder, "%032x" % rng.getrandbits(128)))
    os.symlink(big, os.path.join(folder, "%032x.lnk" % rng.getrandbits(128)))


def prune(budget, folders):
    entries = []
    for i, folder in enumerate(folders):
        for name in os.listdir(folder):
            if is_entry(folder, name):
                entries.append((last_use(folder, name), os.lstat(os.path.join(folder, name)).st_size, i, name))
    total = sum(e[1] for e in entries)
    removed = set()
    if budget == 0 or total > budget:
        for _, size, i, name in sorted(entries):
            if budget != 0 and total <= budget:
                break
            removed.add((i, name))
            total -= size
    return listing(folders, removed)


def expire(max_age, folder):
    now = int(time.time())
    removed = set()
    if max_age > 0:
        for name in os.listdir(folder):
            if is_entry(folder, name) and last_use(folder, name) <= now - max_age:
                removed.add((0, name))
    return listing([folder], removed)


def main():
    mode = sys.argv[1]
    if mode == "setup":
        setup(sys.argv[2], int(sys.argv[3]))
        return
    if mode == "prune":
        out = prune(int(sys.argv[2]), sys.argv[3:])
    elif mode == "expire":
        out = expire(int(sys.argv[2]), sys.argv[3])
    else:
        out = listing(sys.argv[2:])
    print("\n".join(out))


main()
