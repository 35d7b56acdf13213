#!/usr/bin/env python3
"""Reference results for the digest, MAC, KDF and AEAD tests, each from the openssl tool and from
python3's standard library. Reads one request a line on stdin (fields blank-separated, byte
strings in hex, "-" for an empty one) and prints one answer line per request:

  dgst ALG MSG                      -> openssl-hex python-hex
  hmac ALG KEY MSG                  -> openssl-hex python-hex
  pbkdf2 ALG PASS SALT ITER LEN     -> openssl-hex python-hex
  scrypt PASS SALT N R P LEN        -> openssl-hex python-hex
  hkdf IKM SALT INFO LEN            -> openssl-hex python-hex (HKDF-SHA256; python from hmac)
  chacha KEY NONCE AAD PT           -> ciphertext-hex tag-hex (openssl enc -chacha20 and
                                       openssl mac Poly1305, assembled here)
  gcm KEY IV AAD PT                 -> ciphertext-hex tag-hex (openssl enc -aes-256-ecb and
                                       -aes-256-ctr, GHASH here)
"""
import hashlib
import hmac
import os
import subprocess
import sys
import tempfile


def unhex(s):
    return b"" if s == "-" else bytes.fromhex(s)


def openssl(args, data=b""):
    out = subprocess.run(["openssl"] + args, input=data, capture_output=True, check=True).stdout
    return out


def tool_hex(out):
    text = out.decode().strip().split("=")[-1].strip()
    return text.replace(":", "").lower()


def with_file(data, fn):
    fd, path = tempfile.mkstemp()
    try:
        os.write(fd, data)
        os.close(fd)
        return fn(path)
    finally:
        os.unlink(path)


def hkdf_py(ikm, salt, info, n):
    prk = hmac.new(salt if salt else b"\0" * 32, ikm, "sha256").digest()
    out, block, i = b"", b"", 1
    while len(out) < n:
        block = hmac.new(prk, block + info + bytes([i]), "sha256").digest()
        out += block
        i += 1
    return out[:n]


def pad16(b):
    return b + b"\0" * (-len(b) % 16)


def chacha20(key, counter, nonce, data):
    iv = counter.to_bytes(4, "little") + nonce
    return openssl(["enc", "-chacha20", "-K", key.hex(), "-iv", iv.hex()], data)


def chacha_aead(key, nonce, aad, pt):
    otk = chacha20(key, 0, nonce, b"\0" * 64)[:32]
    ct = chacha20(key, 1, nonce, pt)
    mac_data = pad16(aad) + pad16(ct) + len(aad).to_bytes(8, "little") + len(ct).to_bytes(8, "little")
    tag = with_file(mac_data, lambda p: tool_hex(openssl(["mac", "-macopt", "hexkey:" + otk.hex(), "-in", p, "Poly1305"])))
    return ct.hex(), tag


def gf_mult(x, y):
    r = 0xE1 << 120
    z, v = 0, y
    for i in range(127, -1, -1):
        if (x >> i) & 1:
            z ^= v
        v = (v >> 1) ^ r if v & 1 else v >> 1
    return z


def ghash(h, aad, ct):
    hi = int.from_bytes(h, "big")
    y = 0
    data = pad16(aad) + pad16(ct) + (8 * len(aad)).to_bytes(8, "big") + (8 * len(ct)).to_bytes(8, "big")
    for i in range(0, len(data), 16):
        y = gf_mult(y ^ int.from_bytes(data[i:i + 16], "big"), hi)
    return y.to_bytes(16, "big")


def aes_ecb(key, block):
    return openssl(["enc", "-aes-256-ecb", "-nopad", "-K", key.hex()], block)


def gcm_aead(key, iv, aad, pt):
    h = aes_ecb(key, b"\0" * 16)
    if len(iv) == 12:
        j0 = iv + b"\0\0\0\1"
    else:
        hi = int.from_bytes(h, "big")
        y = 0
        data = pad16(iv) + (8 * len(iv)).to_bytes(16, "big")
        for i in range(0, len(data), 16):
            y = gf_mult(y ^ int.from_bytes(data[i:i + 16], "big"), hi)
        j0 = y.to_bytes(16, "big")
    inc = j0[:12] + ((int.from_bytes(j0[12:], "big") + 1) & 0xFFFFFFFF).to_bytes(4, "big")
    ct = openssl(["enc", "-aes-256-ctr", "-K", key.hex(), "-iv", inc.hex()], pt) if pt else b""
    s = ghash(h, aad, ct)
    ek = aes_ecb(key, j0)
    tag = bytes(a ^ b for a, b in zip(ek, s))
    return ct.hex(), tag.hex()


def kdf_opts(name, value):
    return ["-kdfopt", "hex%s:%s" % (name, value.hex())] if value else ["-kdfopt", "%s:" % name]


def answer(f):
    kind = f[0]
    if kind == "dgst":
        alg, msg = f[1], unhex(f[2])
        return tool_hex(openssl(["dgst", "-" + alg], msg)), hashlib.new(alg, msg).hexdigest()
    if kind == "hmac":
        alg, key, msg = f[1], unhex(f[2]), unhex(f[3])
        t = with_file(msg, lambda p: tool_hex(openssl(["mac", "-digest", alg, "-macopt", "hexkey:" + key.hex(), "-in", p, "HMAC"])))
        return t, hmac.new(key, msg, alg).hexdigest()
    if kind == "pbkdf2":
        alg, pw, salt, it, n = f[1], unhex(f[2]), unhex(f[3]), int(f[4]), int(f[5])
        t = tool_hex(openssl(["kdf", "-keylen", str(n), "-kdfopt", "digest:" + alg] + kdf_opts("pass", pw) +
                             kdf_opts("salt", salt) + ["-kdfopt", "iter:%d" % it, "PBKDF2"]))
        return t, hashlib.pbkdf2_hmac(alg, pw, salt, it, n).hex()
    if kind == "scrypt":
        pw, salt, n, r, p, dk = unhex(f[1]), unhex(f[2]), int(f[3]), int(f[4]), int(f[5]), int(f[6])
        t = tool_hex(openssl(["kdf", "-keylen", str(dk)] + kdf_opts("pass", pw) + kdf_opts("salt", salt) +
                             ["-kdfopt", "n:%d" % n, "-kdfopt", "r:%d" % r, "-kdfopt", "p:%d" % p, "SCRYPT"]))
        return t, hashlib.scrypt(pw, salt=salt, n=n, r=r, p=p, dklen=dk, maxmem=1 << 30).hex()
    if kind == "hkdf":
        ikm, salt, info, n = unhex(f[1]), unhex(f[2]), unhex(f[3]), int(f[4])
        args = ["kdf", "-keylen", str(n), "-kdfopt", "digest:SHA256", "-kdfopt", "hexkey:" + ikm.hex()]
        if salt:
            args += ["-kdfopt", "hexsalt:" + salt.hex()]
        if info:
            args += ["-kdfopt", "hexinfo:" + info.hex()]
        return tool_hex(openssl(args + ["HKDF"])), hkdf_py(ikm, salt, info, n).hex()
    if kind == "chacha":
        return chacha_aead(unhex(f[1]), unhex(f[2]), unhex(f[3]), unhex(f[4]))
    if kind == "gcm":
        return gcm_aead(unhex(f[1]), unhex(f[2]), unhex(f[3]), unhex(f[4]))
    raise SystemExit("unknown request " + kind)


for line in sys.stdin:
    fields = line.split()
    if fields:
        a, b = answer(fields)
        print(a or "-", b or "-")
