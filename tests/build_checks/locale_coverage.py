#!/usr/bin/env python3
"""The generated package speaks every text the game shows in every language it offers (each locale
file the client lists): each holds every key the client looks up (read from the client's code)
and every key the scripted server sends (read from tests/server/), the English equal to the code's
own; every other language holds every key of the English table, none the English lacks, each with
the same printf conversions as the English (the client falls back to its English pattern
otherwise); and the package font (by fc-query's reading of its character set) has a glyph for
every character of every locale and of the guide pages.

usage: locale_coverage.py --package DIR"""
import argparse
import json
import os
import re
import subprocess
import sys

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'scripts'))
import locale_keys  # noqa: E402

ENGLISH = 'en'
# The locale files the client lists as languages: "<code>.json" but its editor's own tables.
LOCALE_FILE = re.compile(r'^(?!editor)([A-Za-z]{2,3}(?:[-_][A-Za-z0-9]{2,8})*)\.json$')
# A conversion with its flags, width, precision and length, as the client's loc_format_compatible
# reads one; the space flag is left out, so that prose such as "50% for" or "0 % silences" counts
# as text (none of the client's patterns uses that flag).
CONVERSION = re.compile(r'%[-+#0]*(\*|\d+)?(?:\.(\*|\d+))?(hh|h|ll|l|j|z|t|L)?([diouxXeEfFgGaAcspn%])')
# Characters the client draws itself besides its texts: the ellipsis of a cut text, the party
# leader's and the party member's star, the portal's arrow, the times sign of item counts.
DRAWN = '\u2026\u2605\u2192\u00d7\u2014'


def conversions(pattern):
    return [(m.group(3) or '') + m.group(4) for m in CONVERSION.finditer(pattern) if m.group(4) != '%']


def charset(font):
    """The code points of a font, from fc-query's charset ranges."""
    out = subprocess.run(['fc-query', '--format=%{charset}', font], capture_output=True, text=True, check=True)
    points = set()
    for part in out.stdout.split():
        lo, _, hi = part.partition('-')
        points.update(range(int(lo, 16), int(hi or lo, 16) + 1))
    return points


def languages(package):
    """The codes of the package's locale files, English first."""
    codes = [m.group(1) for m in map(LOCALE_FILE.match, sorted(os.listdir(os.path.join(package, 'assets', 'locale'))))
             if m]
    return sorted(codes, key=lambda c: (c != ENGLISH, c))


def problems(package):
    found = []
    client, unknown = locale_keys.client_keys()
    found += ['%s: a key-like text %r read no known way (a key built at run time?)' % u for u in unknown]
    server, unknown = locale_keys.server_keys()
    found += ['%s: a key-like text %r the check cannot expand (add it to SERVER_PATTERNS)' % u for u in unknown]
    tables = {}
    offered = languages(package)
    if ENGLISH not in offered:
        return found + ['the package offers no English table']
    for lang in offered:
        with open(os.path.join(package, 'assets', 'locale', lang + '.json'), encoding='utf-8') as f:
            tables[lang] = json.load(f)
    en = tables[ENGLISH]
    for key in sorted(set(client) | server):
        for lang in offered:
            text = tables[lang].get(key)
            if not isinstance(text, str) or not text:
                found.append('%s.json has no text for %s (%s)' % (lang, key, 'the server sends it' if key in server
                                                                   else 'the client looks it up'))
    for key, english in sorted(client.items()):
        if english is not None and key in en and en[key] != english:
            found.append('en.json says %r for %s, the code %r' % (en[key], key, english))
    for lang in offered[1:]:
        found += ['%s.json has no text for %s, which the English table has' % (lang, key)
                  for key in sorted(set(en) - set(tables[lang])) if key not in set(client) | server]
        for key, text in sorted(tables[lang].items()):
            if key == '_meta':
                continue
            if key not in en:
                found.append('%s.json has %s, which the English table lacks' % (lang, key))
            elif conversions(text) != conversions(en[key]):
                found.append('%s.json: %s converts %s, the English %s' % (lang, key, conversions(text),
                                                                        conversions(en[key])))
    font = en.get('_meta', {}).get('font')
    if not font:
        found.append('en.json names no font')
        return found
    glyphs = charset(os.path.join(package, 'assets', font))
    texts = [t for table in tables.values() for k, t in table.items() if k != '_meta' and isinstance(t, str)]
    docs = os.path.join(package, 'docs')
    for name in sorted(os.listdir(docs)):
        with open(os.path.join(docs, name), encoding='utf-8') as f:
            texts.append(f.read())
    texts.append(DRAWN)
    missing = sorted({c for t in texts for c in t if ord(c) >= 32 and ord(c) not in glyphs})
    found += ['%s has no glyph for U+%04X %s' % (font, ord(c), c) for c in missing]
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--package', required=True, help='the generated asset package (assets/, docs/)')
    found = problems(parser.parse_args().package)
    for line in found:
        print(line)
    print('locale coverage: %d problem(s)' % len(found))
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
