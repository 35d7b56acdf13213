#!/usr/bin/env python3
"""The fluid grid's sequential step written independently with numpy (Debian's python3 with
python3-numpy), for the fluid solver tests.

Standard input: "NX NY ITERS DENSITY GRAVITY DT OVERRELAXATION H STEPS" (NX, NY with the border
cells), then one line each of NX*NY values of u, v, s and m, cell (i, j) at index i*NY + j.
Prints u, v, p and m after STEPS steps, one line each, in the same order of cells.
"""
import sys

import numpy as np

EPS = 0.00001


def zero(x):
    return -EPS < x < EPS


class Fluid:
    def __init__(self, nx, ny, iters, density, gravity, dt, over, h, u, v, s, m):
        self.nx, self.ny, self.iters = nx, ny, iters
        self.density, self.gravity, self.dt, self.over, self.h = density, gravity, dt, over, h
        shape = (nx, ny)  # [i, j] is element i*ny + j of the flat arrays
        self.u, self.v = u.reshape(shape).copy(), v.reshape(shape).copy()
        self.s, self.m = s.reshape(shape).copy(), m.reshape(shape).copy()
        self.p = np.zeros(shape)

    def integrate(self):
        for i in range(1, self.nx):
            for j in range(1, self.ny - 1):
                if not zero(self.s[i, j]) and not zero(self.s[i, j - 1]):
                    self.v[i, j] += self.gravity * self.dt

    def solve(self):
        self.p[:, :] = 0.0
        cp = self.density * self.h / self.dt
        u, v, s, p = self.u, self.v, self.s, self.p
        for _ in range(self.iters):
            for i in range(1, self.nx - 1):
                for j in range(1, self.ny - 1):
                    if zero(s[i, j]):
                        continue
                    sx0, sx1, sy0, sy1 = s[i - 1, j], s[i + 1, j], s[i, j - 1], s[i, j + 1]
                    total = sx0 + sx1 + sy0 + sy1
                    if zero(total):
                        continue
                    div = u[i + 1, j] - u[i, j] + v[i, j + 1] - v[i, j]
                    q = (-div * self.over) / total
                    p[i, j] += cp * q
                    u[i, j] -= sx0 * q
                    u[i + 1, j] += sx1 * q
                    v[i, j] -= sy0 * q
                    v[i, j + 1] += sy1 * q

    def extrapolate(self):
        self.u[:, 0] = self.u[:, 1]
        self.u[:, -1] = self.u[:, -2]
        self.v[0, :] = self.v[1, :]
        self.v[-1, :] = self.v[-2, :]

    def sample(self, x, y, field):
        h = self.h
        h1, h2 = 1.0 / h, 0.5 * h
        x = max(min(x, self.nx * h), h)
        y = max(min(y, self.ny * h), h)
        if field == 0:
            dx, dy, f = 0.0, h2, self.u
        elif field == 1:
            dx, dy, f = h2, 0.0, self.v
        else:
            dx, dy, f = h2, h2, self.m
        x0 = min(int(np.floor((x - dx) * h1)), self.nx - 1)
        tx = ((x - dx) - x0 * h) * h1
        x1 = min(x0 + 1, self.nx - 1)
        y0 = min(int(np.floor((y - dy) * h1)), self.ny - 1)
        ty = ((y - dy) - y0 * h) * h1
        y1 = min(y0 + 1, self.ny - 1)
        sx, sy = 1.0 - tx, 1.0 - ty
        return sx * sy * f[x0, y0] + tx * sy * f[x1, y0] + tx * ty * f[x1, y1] + sx * ty * f[x0, y1]

    def avg_u(self, i, j):
        u = self.u
        return (u[i, j - 1] + u[i, j] + u[i + 1, j - 1] + u[i + 1, j]) * 0.25

    def avg_v(self, i, j):
        v = self.v
        return (v[i - 1, j] + v[i, j] + v[i - 1, j + 1] + v[i, j + 1]) * 0.25

    def advect_vel(self):
        new_u, new_v = self.u.copy(), self.v.copy()
        h, h2, dt = self.h, 0.5 * self.h, self.dt
        for i in range(1, self.nx):
            for j in range(1, self.ny):
                if zero(self.s[i, j]):
                    continue
                if not zero(self.s[i - 1, j]) and j < self.ny - 1:
                    x = i * h - dt * self.u[i, j]
                    y = j * h + h2 - dt * self.avg_v(i, j)
                    new_u[i, j] = self.sample(x, y, 0)
                if not zero(self.s[i, j - 1]) and i < self.nx - 1:
                    x = i * h + h2 - dt * self.avg_u(i, j)
                    y = j * h - dt * self.v[i, j]
                    new_v[i, j] = self.sample(x, y, 1)
        self.u, self.v = new_u, new_v

    def advect_smoke(self):
        new_m = self.m.copy()
        h, h2, dt = self.h, 0.5 * self.h, self.dt
        for i in range(1, self.nx - 1):
            for j in range(1, self.ny - 1):
                if zero(self.s[i, j]):
                    continue
                x = i * h + h2 - dt * (self.u[i, j] + self.u[i + 1, j]) * 0.5
                y = j * h + h2 - dt * (self.v[i, j] + self.v[i, j + 1]) * 0.5
                new_m[i, j] = self.sample(x, y, 2)
        self.m = new_m

    def step(self):
        self.integrate()
        self.solve()
        self.extrapolate()
        self.advect_vel()
        self.advect_smoke()


def main():
    lines = sys.stdin.read().strip().split("\n")
    head = lines[0].split()
    nx, ny, iters = int(head[0]), int(head[1]), int(head[2])
    density, gravity, dt, over, h = (float(x) for x in head[3:8])
    steps = int(head[8])
    arrays = [np.array([float(x) for x in lines[k].split()]) for k in (1, 2, 3, 4)]
    fluid = Fluid(nx, ny, iters, density, gravity, dt, over, h, *arrays)
    for _ in range(steps):
        fluid.step()
    for a in (fluid.u, fluid.v, fluid.p, fluid.m):
        print(" ".join(repr(float(x)) for x in a.reshape(-1)))


if __name__ == "__main__":
    main()
