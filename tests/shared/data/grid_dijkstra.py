#!/usr/bin/env python3
"""Cheapest path costs on an exported walk grid, by Dijkstra's algorithm: eight moves, a straight
step costing the mean (integer division) of the two cells' costs, a diagonal step that mean
times 1414 // 1000 and allowed only when both cells beside it are walkable, the search kept to
the box of the two ends widened by 128 cells. Standard library only.

input (file given as argument):
  W H
  H lines of W characters, 1 walkable, 0 blocked
  H lines of W costs
  N
  N lines "x0 y0 x1 y1" (grid cells)
output: one line per query, the cheapest cost or -1
"""
import heapq
import sys

MARGIN = 128


def main():
    with open(sys.argv[1]) as f:
        lines = f.read().split("\n")
    w, h = map(int, lines[0].split())
    walk = [[c == "1" for c in lines[1 + y]] for y in range(h)]
    cost = [list(map(int, lines[1 + h + y].split())) for y in range(h)]
    n = int(lines[1 + 2 * h])
    for q in range(n):
        x0, y0, x1, y1 = map(int, lines[2 + 2 * h + q].split())
        print(search(w, h, walk, cost, x0, y0, x1, y1))


def search(w, h, walk, cost, x0, y0, x1, y1):
    if not walk[y0][x0] or not walk[y1][x1]:
        return -1
    lo_x, hi_x = max(0, min(x0, x1) - MARGIN), min(w - 1, max(x0, x1) + MARGIN)
    lo_y, hi_y = max(0, min(y0, y1) - MARGIN), min(h - 1, max(y0, y1) + MARGIN)
    best = {(x0, y0): 0}
    heap = [(0, x0, y0)]
    while heap:
        g, x, y = heapq.heappop(heap)
        if (x, y) == (x1, y1):
            return g
        if g > best.get((x, y), 1 << 62):
            continue
        for dx in (-1, 0, 1):
            for dy in (-1, 0, 1):
                if dx == 0 and dy == 0:
                    continue
                nx, ny = x + dx, y + dy
                if not (lo_x <= nx <= hi_x and lo_y <= ny <= hi_y) or not walk[ny][nx]:
                    continue
                if dx and dy and (not walk[y][x + dx] or not walk[y + dy][x]):
                    continue
                mean = (cost[y][x] + cost[ny][nx]) // 2
                step = mean if not (dx and dy) else mean * 1414 // 1000
                ng = g + step
                if ng < best.get((nx, ny), 1 << 62):
                    best[(nx, ny)] = ng
                    heapq.heappush(heap, (ng, nx, ny))
    return -1


main()
