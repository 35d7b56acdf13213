#!/usr/bin/env python3
"""Reference results for the X25519 and Ed25519 tests: a Montgomery ladder and an Ed25519 signer
written from the RFCs' own descriptions, and the openssl tool driven with PEM files made from the
raw keys. One request a line on stdin (hex fields, "-" for an empty message), one answer a line:

  x25519 SCALAR U        -> ladder-hex openssl-hex   (openssl: pkeyutl -derive)
  ed25519 SEED MSG       -> public-hex python-sig-hex openssl-sig-hex  (openssl: pkeyutl -sign -rawin;
                            "-" for the empty message, which that tool cannot sign)
"""
import hashlib
import os
import subprocess
import sys
import tempfile

P = 2 ** 255 - 19
A24 = 121665


def x25519(k, u):
    k = bytearray(k)
    k[0] &= 248
    k[31] &= 127
    k[31] |= 64
    k = int.from_bytes(k, "little")
    u = int.from_bytes(u, "little") & ((1 << 255) - 1)
    x1, x2, z2, x3, z3, swap = u, 1, 0, u, 1, 0
    for t in range(254, -1, -1):
        kt = (k >> t) & 1
        swap ^= kt
        if swap:
            x2, x3, z2, z3 = x3, x2, z3, z2
        swap = kt
        a, b = (x2 + z2) % P, (x2 - z2) % P
        aa, bb = a * a % P, b * b % P
        e = (aa - bb) % P
        c, d = (x3 + z3) % P, (x3 - z3) % P
        da, cb = d * a % P, c * b % P
        x3 = (da + cb) ** 2 % P
        z3 = x1 * (da - cb) ** 2 % P
        x2 = aa * bb % P
        z2 = e * (aa + A24 * e) % P
    if swap:
        x2, x3, z2, z3 = x3, x2, z3, z2
    return (x2 * pow(z2, P - 2, P) % P).to_bytes(32, "little")


# Ed25519 (edwards25519, extended coordinates)
Q = 2 ** 252 + 27742317777372353535851937790883648493
D = -121665 * pow(121666, P - 2, P) % P
SQRT_M1 = pow(2, (P - 1) // 4, P)


def recover_x(y, sign):
    x2 = (y * y - 1) * pow(D * y * y + 1, P - 2, P) % P
    x = pow(x2, (P + 3) // 8, P)
    if (x * x - x2) % P:
        x = x * SQRT_M1 % P
    if x & 1 != sign:
        x = P - x
    return x


GY = 4 * pow(5, P - 2, P) % P
G = (recover_x(GY, 0), GY, 1, recover_x(GY, 0) * GY % P)


def add(p, q):
    a = (p[1] - p[0]) * (q[1] - q[0]) % P
    b = (p[1] + p[0]) * (q[1] + q[0]) % P
    c = 2 * p[3] * q[3] * D % P
    d = 2 * p[2] * q[2] % P
    e, f, g, h = b - a, d - c, d + c, b + a
    return (e * f % P, g * h % P, f * g % P, e * h % P)


def mul(s, p):
    q = (0, 1, 1, 0)
    while s:
        if s & 1:
            q = add(q, p)
        p = add(p, p)
        s >>= 1
    return q


def encode(p):
    zi = pow(p[2], P - 2, P)
    x, y = p[0] * zi % P, p[1] * zi % P
    return (y | ((x & 1) << 255)).to_bytes(32, "little")


def h(m):
    return int.from_bytes(hashlib.sha512(m).digest(), "little")


def ed25519(seed, msg):
    digest = hashlib.sha512(seed).digest()
    a = int.from_bytes(digest[:32], "little")
    a &= (1 << 254) - 8
    a |= 1 << 254
    pub = encode(mul(a, G))
    r = h(digest[32:] + msg) % Q
    big_r = encode(mul(r, G))
    s = (r + h(big_r + pub + msg) * a) % Q
    return pub, big_r + s.to_bytes(32, "little")


X25519_PRIV = bytes.fromhex("302e020100300506032b656e04220420")
X25519_PUB = bytes.fromhex("302a300506032b656e032100")
ED25519_PRIV = bytes.fromhex("302e020100300506032b657004220420")


def pem_file(dir_, name, der, label):
    path = os.path.join(dir_, name)
    subprocess.run(["openssl", label, "-inform", "DER", "-out", path] + (["-pubin"] if label == "pkey" and "pub" in name else []),
                   input=der, check=True, capture_output=True)
    return path


def openssl_derive(dir_, k, u):
    priv = pem_file(dir_, "priv.pem", X25519_PRIV + k, "pkey")
    pub = pem_file(dir_, "pub.pem", X25519_PUB + u, "pkey")
    return subprocess.run(["openssl", "pkeyutl", "-derive", "-inkey", priv, "-peerkey", pub],
                          capture_output=True, check=True).stdout


def openssl_sign(dir_, seed, msg):
    priv = pem_file(dir_, "edpriv.pem", ED25519_PRIV + seed, "pkey")
    path = os.path.join(dir_, "msg")
    with open(path, "wb") as f:
        f.write(msg)
    return subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", priv, "-in", path],
                          capture_output=True, check=True).stdout


def unhex(s):
    return b"" if s == "-" else bytes.fromhex(s)


with tempfile.TemporaryDirectory() as work:
    for line in sys.stdin:
        f = line.split()
        if not f:
            continue
        if f[0] == "x25519":
            k, u = unhex(f[1]), unhex(f[2])
            print(x25519(k, u).hex(), openssl_derive(work, k, u).hex())
        elif f[0] == "ed25519":
            seed, msg = unhex(f[1]), unhex(f[2])
            pub, sig = ed25519(seed, msg)
            # openssl 3.0's pkeyutl cannot sign an empty file with -rawin: "-" stands for no answer.
            tool = openssl_sign(work, seed, msg).hex() if msg else "-"
            print(pub.hex(), sig.hex(), tool)
        else:
            raise SystemExit("unknown request " + f[0])
        sys.stdout.flush()
