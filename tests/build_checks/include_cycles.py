#!/usr/bin/env python3
"""The client's includes run one way: no module of client/ reaches, through the files it
includes, back to itself; and the entity state (state/) and the world model (world/) include
nothing of the drawing (render/) or of a window. A module is a file name without its extension
(state/entity_manager is entity_manager.h and entity_manager.cpp, and a private
particles_internal.h is the particles module's), so two modules that include each other's headers
form a cycle even when no header includes itself. A window's module is one that the window
table's header (world_windows.h) includes, or one named *_ui, *_screen, *_window or *_menu.

An include is resolved as the compiler does: beside the including file first, then from
client/ (the client's one include folder). Includes of the library, the shared code and the
system are not edges.

usage: include_cycles.py [--root DIR] [--edges]   (--edges also prints every edge)"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCES = ('.h', '.cpp')
# A module's private header, shared by the sources it is split into, is part of that module.
PRIVATE = '_internal'
# The folders whose modules build on no drawing and no window, and what makes a module a window.
MODEL_FOLDERS = ('state/', 'world/')
DRAWING_FOLDER = 'render/'
WINDOW_TABLE = 'world_windows'
WINDOW_NAME = re.compile(r'_(ui|screen|window|menu)$')
NOT_WINDOWS = {'server_msg_row'}  # the table's header includes the message row its rows carry


def client_files(client):
    for folder, _, names in os.walk(client):
        for name in names:
            if name.endswith(SOURCES):
                yield os.path.relpath(os.path.join(folder, name), client)


def module(path):
    stem = os.path.splitext(path)[0]
    return stem[:-len(PRIVATE)] if stem.endswith(PRIVATE) else stem


def edges(client):
    """Module edges {from: {to: [the including files]}} among client/ files."""
    found = {}
    files = sorted(client_files(client))
    for path in files:
        with open(os.path.join(client, path), encoding='utf-8') as f:
            text = f.read()
        for name in INCLUDE.findall(text):
            target = None
            for base in (os.path.dirname(path), ''):
                candidate = os.path.normpath(os.path.join(base, name))
                if os.path.isfile(os.path.join(client, candidate)):
                    target = candidate
                    break
            if target is None or module(target) == module(path):
                continue
            found.setdefault(module(path), {}).setdefault(module(target), []).append(path)
    return found


def cycles(graph):
    """The strongly connected components of more than one module (Tarjan's walk, iterative)."""
    index, low, on_stack, stack, result = {}, {}, set(), [], []
    nodes = sorted(set(graph) | {t for targets in graph.values() for t in targets})
    counter = 0
    for root in nodes:
        if root in index:
            continue
        work = [(root, iter(sorted(graph.get(root, {}))))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph.get(child, {})))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    result.append(sorted(component))
    return sorted(result)


def window_modules(graph):
    """The modules the window table's header includes, those named as windows, and the table."""
    members = {target for target, files in graph.get(WINDOW_TABLE, {}).items()
               if any(f == WINDOW_TABLE + '.h' for f in files)}
    names = set(graph) | {t for targets in graph.values() for t in targets}
    return (members - NOT_WINDOWS) | {m for m in names if WINDOW_NAME.search(m)} | {WINDOW_TABLE}


def layer_violations(graph):
    """[(from, to, files)] for every include of state/ or world/ into render/ or a window."""
    windows = window_modules(graph)
    found = []
    for source in sorted(graph):
        if not source.startswith(MODEL_FOLDERS):
            continue
        for target in sorted(graph[source]):
            if target.startswith(DRAWING_FOLDER) or target in windows:
                found.append((source, target, graph[source][target]))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument('--root', default=os.path.join(here, '..', '..'))
    parser.add_argument('--edges', action='store_true')
    args = parser.parse_args()
    client = os.path.join(args.root, 'client')
    graph = edges(client)
    if args.edges:
        for source in sorted(graph):
            for target in sorted(graph[source]):
                print('%s -> %s' % (source, target))
    found = cycles(graph)
    layered = layer_violations(graph)
    for source, target, files in layered:
        kind = 'the drawing' if target.startswith(DRAWING_FOLDER) else 'a window'
        print('%s -> %s: state/ and world/ include nothing of %s (%s)' % (source, target, kind, ', '.join(files)))
    for component in found:
        members = set(component)
        print('include cycle among %s:' % ', '.join(component))
        for source in component:
            for target in sorted(graph.get(source, {})):
                if target in members:
                    print('  %s -> %s (%s)' % (source, target, ', '.join(graph[source][target])))
    if found or layered:
        return 1
    print('no include cycle among %d client modules, and state/ and world/ include no drawing or window'
          % len(set(graph) | {t for v in graph.values() for t in v}))
    return 0


if __name__ == '__main__':
    sys.exit(main())
