/* Tells a public unicast IPv4 or IPv6 address from the private, loopback, link-local, shared,
   documentation, benchmarking, multicast and other reserved ranges, for example to refuse
   requests aimed at internal hosts. Pure functions on raw network-order bytes: no state, no
   allocation, no log. Not a name resolver: pass the addresses a lookup returned. */
#pragma once

/* 1 when public, 0 when reserved or addr is NULL. IPv4-mapped (::ffff:a.b.c.d), NAT64
   (64:ff9b::a.b.c.d) and 6to4 (2002:aabb:ccdd::) IPv6 addresses are judged by the IPv4 address
   they carry. */
int k_addr_ipv4_is_public(const unsigned char addr[4]);
int k_addr_ipv6_is_public(const unsigned char addr[16]);

/* 1 when the four bytes fall in one of the reserved IPv4 ranges. */
int _k_addr_ipv4_is_reserved(const unsigned char addr[4]);
