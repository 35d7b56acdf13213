#!/usr/bin/env python3
"""An independent model of the level-aware path search: nodes are (tile, floor) pairs, a floor
being the top of one of the tile's spans (a tile without spans has one floor at height 0). From a
floor O a body may step to any of the eight neighbours inside the grid and the search window that
is open, onto any floor Z of it with Z - O <= 1 and two levels of headroom (no other span of that
tile starting at or above Z and less than 2 above it); a diagonal step also needs both tiles it
passes open and not blocked for a body at O. A floor of the same tile within one level with
headroom may be taken in place. For each query it answers whether the goal can be reached at all
(breadth-first over the nodes) and whether the path the C++ search gave keeps these rules.
Standard library only.

input (file given as argument):
  W H
  W*H lines, row by row: "blocked count b0 t0 b1 t1" (unused spans 0 0)
  N
  N queries, each "x0 y0 z0 x1 y1 z1 margin result" then the result's tiles "x y" one per line
output: one line per query, "reach ok" (1 or 0 each)
"""
import sys
from collections import deque

FAR = 999.0


def main():
    with open(sys.argv[1]) as f:
        toks = f.read().split()
    pos = 0

    def take():
        nonlocal pos
        pos += 1
        return toks[pos - 1]

    w, h = int(take()), int(take())
    blocked, spans = [], []
    for _ in range(w * h):
        blocked.append(take() == "1")
        n = int(take())
        s = [(int(take()), int(take())), (int(take()), int(take()))]
        spans.append(s[:n])
    world = World(w, h, blocked, spans)
    n = int(take())
    for _ in range(n):
        x0, y0, z0, x1, y1, z1 = int(take()), int(take()), float(take()), int(take()), int(take()), float(take())
        margin, result = int(take()), int(take())
        path = [(int(take()), int(take())) for _ in range(max(result, 0))]
        if (x0, y0) == (x1, y1):  # answered before any search, blocked or not
            print(1, int(path == [(x1, y1)]))
            continue
        q = world.query(x0, y0, z0, x1, y1, z1, margin)
        reach = q.reachable()
        ok = q.path_ok(path) if result > 0 else 1
        print(int(reach), int(ok))


class World:
    def __init__(self, w, h, blocked, spans):
        self.w, self.h, self.blocked, self.spans = w, h, blocked, spans

    def tile_blocked(self, x, y):
        return not (0 <= x < self.w and 0 <= y < self.h) or self.blocked[x + self.w * y]

    def seg(self, x, y):
        return self.spans[x + self.w * y]

    def floors(self, x, y):
        s = self.seg(x, y)
        return [t for _, t in s] if s else [0.0]

    def headroom(self, x, y, k):
        s = self.seg(x, y)
        if not s:
            return True
        top = s[k][1]
        return not any(j != k and b >= top and b - top < 2.0 for j, (b, _) in enumerate(s))

    def blocked_at(self, x, y, z):
        s = self.seg(x, y)
        if not s:
            return False
        stand, best = -1, 999.0
        for i, (_, t) in enumerate(s):
            if t > z + 1.0:
                continue
            if abs(t - z) < best:
                best, stand = abs(t - z), i
        if stand < 0:
            return True
        ft = s[stand][1]
        return any(i != stand and b >= ft and b - ft < 2.0 for i, (b, _) in enumerate(s))

    def query(self, *args):
        return Query(self, *args)


class Query:
    def __init__(self, world, x0, y0, z0, x1, y1, z1, margin):
        self.W = world
        self.x0, self.y0, self.x1, self.y1 = x0, y0, x1, y1
        w, h = world.w, world.h
        if margin > 0:
            self.box = (max(0, min(x0, x1) - margin), min(w - 1, max(x0, x1) + margin),
                        max(0, min(y0, y1) - margin), min(h - 1, max(y0, y1) + margin))
        else:
            self.box = (0, w - 1, 0, h - 1)
        s = world.seg(x0, y0)
        self.start = 0
        if len(s) >= 2:
            d0, d1 = abs(s[0][1] - z0), abs(s[1][1] - z0)
            self.start = 1 if d1 < min(d0, FAR) else 0
        g = world.seg(x1, y1)
        self.goals = set()
        if not g:
            self.goals = {0}
        else:
            d0 = abs(g[0][1] - z1)
            d1 = abs(g[1][1] - z1) if len(g) >= 2 else FAR
            if d0 < FAR and len(g) == 1:
                self.goals = {0}
            elif d0 < FAR:
                lvl = 1 if d1 < d0 else 0
                self.goals = {lvl}
                if (d0 if lvl == 1 else d1) <= 1.5:
                    self.goals.add(1 - lvl)
            elif len(g) >= 2 and d1 < FAR:
                self.goals = {1}
        self.ends_ok = not world.tile_blocked(x0, y0) and not world.tile_blocked(x1, y1)

    def in_box(self, x, y):
        a, b, c, d = self.box
        return a <= x <= b and c <= y <= d

    def moves(self, x, y, k):
        W = self.W
        o = W.floors(x, y)[k]
        out = []
        for j, t in enumerate(W.floors(x, y)):
            if j != k and W.seg(x, y) and abs(t - o) <= 1.0 and W.headroom(x, y, j):
                out.append((x, y, j))
        for dx in (-1, 0, 1):
            for dy in (-1, 0, 1):
                if dx == 0 and dy == 0:
                    continue
                nx, ny = x + dx, y + dy
                if not self.in_box(nx, ny) or W.tile_blocked(nx, ny):
                    continue
                if dx and dy and any(W.tile_blocked(ax, ay) or W.blocked_at(ax, ay, o)
                                     for ax, ay in ((x + dx, y), (x, y + dy))):
                    continue
                for j, z in enumerate(W.floors(nx, ny)):
                    if z - o <= 1.0 and W.headroom(nx, ny, j):
                        out.append((nx, ny, j))
        return out

    def reachable(self):
        if not self.ends_ok or not self.goals:
            return False
        start = (self.x0, self.y0, self.start)
        seen, todo = {start}, deque([start])
        while todo:
            node = todo.popleft()
            if node[:2] == (self.x1, self.y1) and node[2] in self.goals:
                return True
            for m in self.moves(*node):
                if m not in seen:
                    seen.add(m)
                    todo.append(m)
        return False

    def closure(self, states):
        out, todo = set(states), list(states)
        while todo:
            s = todo.pop()
            for m in self.moves(*s):
                if m[:2] == s[:2] and m not in out:
                    out.add(m)
                    todo.append(m)
        return out

    def path_ok(self, path):
        if not path or path[0] != (self.x0, self.y0) or path[-1] != (self.x1, self.y1):
            return False
        if any(a == b for a, b in zip(path, path[1:])):
            return False
        states = self.closure({(self.x0, self.y0, self.start)})
        for tile in path[1:]:
            nxt = {m for s in states for m in self.moves(*s) if m[:2] == tile}
            if not nxt:
                return False
            states = self.closure(nxt)
        return any(s[2] in self.goals for s in states)


main()
