"""Expected answers of the address classifier, from python3's ipaddress membership in the
reserved ranges (never is_global or is_private: their sets differ from ours and between
interpreters).

usage: addr_ranges.py cases     lines "HEX32 EXPECTED" (the 16 bytes of an IPv6 address, or the
                                4 bytes of an IPv4 one as 8 hex digits), EXPECTED 1 for public:
                                every range's first and last address and their neighbours, the
                                same IPv4 cases inside the IPv6 forms that carry them, and random
                                addresses
       addr_ranges.py counts16  lines "PREFIX COUNT": for every /16 of the IPv4 space holding
                                reserved addresses, how many it holds
"""
import ipaddress
import random
import sys

V4_RESERVED = [ipaddress.ip_network(n) for n in (
    "0.0.0.0/8", "10.0.0.0/8", "127.0.0.0/8", "100.64.0.0/10", "169.254.0.0/16", "172.16.0.0/12",
    "192.168.0.0/16", "192.0.0.0/24", "192.0.2.0/24", "198.18.0.0/15", "198.51.100.0/24",
    "203.0.113.0/24", "224.0.0.0/3")]

# IPv6 rules, first match wins: "r" reserved, "p" public, an int: the IPv4 rule on the four
# bytes at that offset.
V6_RULES = [(ipaddress.ip_network(n), r) for n, r in (
    ("::/128", "r"), ("::1/128", "r"), ("::ffff:0:0/96", 12), ("64:ff9b::/96", 12), ("::/8", "p"),
    ("2002::/16", 2), ("2001:db8::/32", "r"), ("2000::/8", "p"), ("fc00::/7", "r"), ("fe80::/10", "r"),
    ("fe00::/8", "p"), ("ff00::/8", "r"), ("100::/64", "r"), ("::/0", "p"))]


def v4_public(a):
    return 0 if any(a in n for n in V4_RESERVED) else 1


def v6_public(a):
    for net, rule in V6_RULES:
        if a in net:
            if rule == "r":
                return 0
            if rule == "p":
                return 1
            return v4_public(ipaddress.IPv4Address(a.packed[rule:rule + 4]))
    raise AssertionError("::/0 matches everything")


def edges(nets, top):
    out = set()
    for n in nets:
        for base in (int(n.network_address), int(n.broadcast_address)):
            for d in (-1, 0, 1):
                if 0 <= base + d <= top:
                    out.add(base + d)
    return sorted(out)


def cases():
    rnd = random.Random(45)
    v4 = edges(V4_RESERVED, 2**32 - 1) + [rnd.getrandbits(32) for _ in range(2000)]
    for x in v4:
        a = ipaddress.IPv4Address(x)
        print("%08x %d" % (x, v4_public(a)))
        # The IPv6 forms that carry an IPv4 address, and look-alikes that must not be read so.
        tail = rnd.getrandbits(80)
        forms = [(0xffff << 32) | x, (0x64ff9b << 96) | x, (0x2002 << 112) | (x << 80) | tail,
                 (0x2002 << 112) | (x << 80), (0x64ff9b << 96) | (1 << 64) | x, (0xfffe << 32) | x,
                 (1 << 48) | (0xffff << 32) | x]
        for f in forms:
            print("%032x %d" % (f, v6_public(ipaddress.IPv6Address(f))))
    nets6 = [n for n, _ in V6_RULES if n.prefixlen > 0]
    v6 = edges(nets6, 2**128 - 1)
    for top in (0x00, 0x01, 0x20, 0xfc, 0xfd, 0xfe, 0xff, 0x3f, 0x80):
        v6 += [(top << 120) | rnd.getrandbits(120) for _ in range(50)]
    v6 += [(0xfe << 120) | (b << 112) | rnd.getrandbits(112) for b in range(256)]
    v6 += [rnd.getrandbits(128) for _ in range(2000)]
    for x in v6:
        print("%032x %d" % (x, v6_public(ipaddress.IPv6Address(x))))


def counts16():
    counts = {}
    for n in ipaddress.collapse_addresses(V4_RESERVED):
        if n.prefixlen <= 16:
            for s in n.subnets(new_prefix=16):
                counts[int(s.network_address) >> 16] = 65536
        else:
            p = int(n.network_address) >> 16
            counts[p] = counts.get(p, 0) + n.num_addresses
    for p in sorted(counts):
        print(p, counts[p])


if __name__ == "__main__":
    {"cases": cases, "counts16": counts16}[sys.argv[1]]()
