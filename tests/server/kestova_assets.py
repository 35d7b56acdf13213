"""Asset rules of the game protocol, from their descriptions alone: the manifest of a package
directory (every regular file, links not followed, map chunk files left out, SHA-256 by hashlib)
and the set of files the client must have before it enters the world."""
import hashlib
import os
import re

CHUNK_FILE = re.compile(r'^maps/[^/]+/[0-9]+_[0-9]+\.json$')
ASSET_SIZE_MAX = 2147483647
PATH_MAX = 511

# (prefix, json only): the first prefix a path starts with decides, but a JSON-only prefix lets
# a path that is no JSON file go on to the next one.
REQUIRED_PREFIXES = [
    ('players/man/', False), ('clothes/man/base-cloth/', False), ('players/', True), ('tiles/', False),
    ('weapons/', True), ('clothes/', True), ('potions/', True), ('scrolls/', True), ('spells/', True),
    ('quests/', True), ('recipes/', True), ('npcs/', True), ('enemies/', True), ('skills/', True),
    ('particles/', True), ('stats/', True), ('ammo/', True), ('items/', True), ('objects/', True),
    ('musics/', True), ('sounds/default_', False), ('maps/', True),
]


def is_required(path):
    is_json = len(path) > 5 and path.endswith('.json')
    return any(path.startswith(prefix) and (not json_only or is_json) for prefix, json_only in REQUIRED_PREFIXES)


def build_manifest(package):
    """[(relative path, sha256 hex, size)] of the package, in sorted order."""
    entries = []
    if not package:
        return entries
    for root, dirs, files in os.walk(package, followlinks=False):
        dirs.sort()
        for name in sorted(files):
            full = os.path.join(root, name)
            if os.path.islink(full) or not os.path.isfile(full):
                continue
            rel = os.path.relpath(full, package).replace(os.sep, '/')
            if CHUNK_FILE.match(rel) or len(rel) > PATH_MAX:
                continue
            with open(full, 'rb') as f:
                data = f.read()
            if len(data) > ASSET_SIZE_MAX:
                continue
            entries.append((rel, hashlib.sha256(data).hexdigest(), len(data)))
    return entries
