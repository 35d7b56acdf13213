#!/usr/bin/env python3
"""The ambient colour curve of the game clock, evaluated from its table in single precision:
every operation is rounded to float32 through struct, as C's float arithmetic does without fused
multiply-adds. Prints one line "r g b a" per hour 0, 0.001, ... 24 (24001 lines). Standard
library only.
"""
import struct


def f(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def add(a, b):
    return f(a + b)


def sub(a, b):
    return f(a - b)


def mul(a, b):
    return f(a * b)


def div(a, b):
    return f(a / b)


def s(t):
    return mul(mul(t, t), sub(f(3.0), mul(f(2.0), t)))


def ambient(h):
    night = (f(0.1375), f(0.1375), f(0.2475), f(0.55))
    if f(5.0) < h < f(6.0):
        u = s(sub(h, f(5.0)))
        a = add(mul(f(0.45), u), f(0.55))
        if u <= f(0.5):
            w = mul(u, f(0.5))
            r = mul(add(mul(f(0.75), w), f(0.25)), a)
            g = mul(add(mul(f(0.25), w), f(0.25)), a)
            b = mul(sub(f(0.45), mul(f(0.1), w)), a)
        else:
            t = mul(f(2.0), sub(u, f(0.5)))
            v = f(1.0) if t >= 1.0 else s(t)
            r = a
            g = mul(add(mul(f(0.5), v), f(0.5)), a)
            b = mul(add(mul(f(0.65), v), f(0.35)), a)
        return r, g, b, a
    if f(6.0) <= h <= f(18.0):
        return 1.0, 1.0, 1.0, 1.0
    if f(18.0) < h < f(19.0):
        u = s(sub(h, f(18.0)))
        a = sub(f(1.0), mul(f(0.3), u))
        return a, mul(sub(f(1.0), mul(f(0.4), u)), a), mul(sub(f(1.0), mul(f(0.7), u)), a), a
    if h == f(19.0):
        return f(0.7), f(0.42), f(0.21), f(0.7)
    if f(19.0) < h < f(21.0):
        u = s(div(sub(h, f(19.0)), f(2.0)))
        a = sub(f(0.7), mul(f(0.15), u))
        return (mul(sub(f(1.0), mul(f(0.75), u)), a), mul(sub(f(0.6), mul(f(0.35), u)), a),
                mul(add(f(0.3), mul(f(0.15), u)), a), a)
    return night


for i in range(24001):
    h = f(i / 1000.0)
    print("%.9g %.9g %.9g %.9g" % ambient(h))
