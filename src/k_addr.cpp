/*
 * Sorts raw address bytes into public or reserved by matching their leading bytes against fixed
 * ranges. The IPv4 table serves both families: the IPv6 check finds forms that embed an IPv4
 * address and hands those four bytes to the IPv4 check. The IPv6 tests run top to bottom and the
 * first match decides, so a narrow range must stand before the broader test on the same first
 * byte.
 */
#include "k_addr.h"

#include <algorithm>

namespace {

bool all_zero(const unsigned char *p, int n) {
    return std::all_of(p, p + n, [](unsigned char c) { return c == 0; });
}

}  // namespace

// Reads the bytes without a NULL check, so a caller tests addr first.
int _k_addr_ipv4_is_reserved(const unsigned char addr[4]) {
    const unsigned b = addr[1], c = addr[2];
    switch (addr[0]) {
    case 0:   /* this network */
    case 10:  /* private */
    case 127: /* loopback */
        return 1;
    case 100: return b >= 64 && b <= 127;                 /* 100.64.0.0/10 shared address space */
    case 169: return b == 254;                            /* link-local */
    case 172: return b >= 16 && b <= 31;                  /* 172.16.0.0/12 */
    case 192: return b == 168 || (b == 0 && (c == 0 || c == 2)); /* private; assignments, TEST-NET-1 */
    case 198: return b == 18 || b == 19 || (b == 51 && c == 100); /* benchmarking; TEST-NET-2 */
    case 203: return b == 0 && c == 113;                  /* TEST-NET-3 */
    default: return addr[0] >= 224;                       /* multicast, reserved, broadcast */
    }
}

int k_addr_ipv4_is_public(const unsigned char addr[4]) {
    if (!addr) return 0;
    return _k_addr_ipv4_is_reserved(addr) ? 0 : 1;
}

int k_addr_ipv6_is_public(const unsigned char addr[16]) {
    if (!addr) return 0;
    if (all_zero(addr, 16)) return 0;                                   /* :: */
    if (all_zero(addr, 15) && addr[15] == 1) return 0;                  /* ::1 */
    if (all_zero(addr, 10) && addr[10] == 0xff && addr[11] == 0xff)     /* ::ffff:a.b.c.d */
        return k_addr_ipv4_is_public(addr + 12);
    if (addr[0] == 0x00 && addr[1] == 0x64 && addr[2] == 0xff && addr[3] == 0x9b && all_zero(addr + 4, 8))
        return k_addr_ipv4_is_public(addr + 12);                        /* 64:ff9b::/96 NAT64 */
    if (addr[0] == 0x00) return 1;
    if (addr[0] == 0x20 && addr[1] == 0x02) return k_addr_ipv4_is_public(addr + 2); /* 6to4 */
    if (addr[0] == 0x20 && addr[1] == 0x01 && addr[2] == 0x0d && addr[3] == 0xb8) return 0; /* documentation */
    if (addr[0] == 0x20) return 1;
    if (addr[0] == 0xfc || addr[0] == 0xfd) return 0;                   /* fc00::/7 unique local */
    // The mask keeps the top two bits of the second byte, so fe80 to febf match.
    if (addr[0] == 0xfe && (addr[1] & 0xc0) == 0x80) return 0;          /* fe80::/10 link-local */
    if (addr[0] == 0xfe) return 1;
    if (addr[0] == 0xff) return 0;                                      /* multicast */
    if (addr[0] == 0x01 && all_zero(addr + 1, 7)) return 0;             /* 100::/64 discard */
    return 1;
}
