#!/usr/bin/env python3
"""The Vigenere rule in one expression, for the tests: argv[1] the key, argv[2] "e" to encipher or
"d" to decipher; bytes in on stdin, out on stdout. Letters shift by the key letter at the byte's
own index (every byte uses one up), in their own case; every other byte passes."""
import sys

k, e, d = sys.argv[1].upper(), sys.argv[2] == "e", sys.stdin.buffer.read()
sys.stdout.buffer.write(bytes(
    ((c - b + (1 if e else -1) * (ord(k[i % len(k)]) - 65)) % 26 + b) if (b := 65 if 65 <= c <= 90 else 97 if 97 <= c <= 122 else 0) else c
    for i, c in enumerate(d)))
