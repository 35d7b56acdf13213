/*
 * Checks which IPv4 and IPv6 addresses count as public, first from a table of literals and then
 * against answers printed by a python3 script. The script's output is read as whitespace-separated
 * pairs: an address in hex with its expected answer, or a /16 prefix with its count of reserved
 * addresses. The full IPv4 count shares its work among threads and compares only after they have
 * all finished.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "k_addr.h"
#include "k_test_support.h"

namespace {

int v4(const char *text) {
    unsigned char a[4];
    if (inet_pton(AF_INET, text, a) != 1) ADD_FAILURE() << "bad fixture " << text;
    return k_addr_ipv4_is_public(a);
}

int v6(const char *text) {
    unsigned char a[16];
    if (inet_pton(AF_INET6, text, a) != 1) ADD_FAILURE() << "bad fixture " << text;
    return k_addr_ipv6_is_public(a);
}

// Two digits make one byte, so 0a000001 becomes 10, 0, 0, 1. A last digit without a partner is
// dropped.
std::vector<unsigned char> bytes_of_hex(const std::string &hex) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back((unsigned char)std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The path is quoted for the shell. A failing script is recorded but does not stop the caller,
// which goes on with whatever output came back.
std::string addr_script(const std::string &mode) {
    std::string out;
    const int rc = ktest::run_command(ktest::python3() + " '" + ktest::test_dir() + "/src/data/addr_ranges.py' " + mode, &out);
    EXPECT_EQ(rc, 0);
    return out;
}

TEST(AddrClassify, RangeEdgesAndEmbeddedForms) {
    struct Case { const char *addr; int want; };
    const Case cases4[] = {
        {"100.63.255.255", 1}, {"100.64.0.0", 0}, {"100.127.255.255", 0}, {"100.128.0.0", 1},
        {"172.15.0.1", 1}, {"172.16.0.1", 0}, {"172.31.255.255", 0}, {"172.32.0.1", 1},
        {"192.0.1.1", 1}, {"192.88.99.1", 1}, {"192.0.2.1", 0}, {"192.0.0.9", 0},
        {"224.0.0.1", 0}, {"223.255.255.255", 1}, {"255.255.255.255", 0}, {"8.8.8.8", 1},
        {"0.0.0.0", 0}, {"1.0.0.0", 1}, {"9.255.255.255", 1}, {"11.0.0.0", 1}, {"127.255.255.255", 0},
        {"169.254.0.0", 0}, {"169.253.255.255", 1}, {"198.17.255.255", 1}, {"198.20.0.0", 1},
        {"198.51.100.0", 0}, {"203.0.113.255", 0}, {"203.0.114.0", 1},
    };
    for (const Case &c : cases4) EXPECT_EQ(v4(c.addr), c.want) << c.addr;
    const Case cases6[] = {
        {"::", 0}, {"::1", 0}, {"::2", 1}, {"::ffff:8.8.8.8", 1}, {"::ffff:10.0.0.1", 0},
        {"64:ff9b::8.8.8.8", 1}, {"64:ff9b::192.168.1.1", 0}, {"64:ff9b:1::10.0.0.1", 1},
        {"2002:0a00:0001::", 0}, {"2002:0808:0808::1", 1}, {"2001:db8::1", 0}, {"2001:db9::1", 1},
        {"2606:4700::1111", 1}, {"fc00::1", 0}, {"fdff::1", 0}, {"fe80::1", 0}, {"febf:ffff::1", 0},
        {"fec0::1", 1}, {"ff02::1", 0}, {"100::1", 0}, {"100:0:0:1::1", 1}, {"3fff::1", 1},
    };
    for (const Case &c : cases6) EXPECT_EQ(v6(c.addr), c.want) << c.addr;
    EXPECT_EQ(k_addr_ipv4_is_public(nullptr), 0);
    EXPECT_EQ(k_addr_ipv6_is_public(nullptr), 0);
}

TEST(AddrClassify, AgreesWithPythonIpaddressAtEveryRangeEdge) {
    std::istringstream in(addr_script("cases"));
    std::string hex;
    int want = 0;
    size_t checked = 0;
    while (in >> hex >> want) {
        const std::vector<unsigned char> a = bytes_of_hex(hex);
        // The length picks the family: eight hex digits give four bytes, and anything else goes to
        // the IPv6 check.
        const int got = a.size() == 4 ? k_addr_ipv4_is_public(a.data()) : k_addr_ipv6_is_public(a.data());
        EXPECT_EQ(got, want) << hex;
        if (a.size() == 4) {
            EXPECT_EQ(_k_addr_ipv4_is_reserved(a.data()), 1 - want) << hex;
        }
        checked++;
    }
    // Without this floor, empty script output would skip the loop and the test would pass with
    // nothing compared.
    EXPECT_GT(checked, 1000u) << "the python3 script gave too few cases";
}

/* Every IPv4 address, counted per /16 and compared with the counts python3's ipaddress gives
   for the reserved ranges. Too slow for the sanitizer builds, where it is skipped. */
#if defined(KESTOVA_ASAN) || defined(KESTOVA_TSAN) || !defined(NDEBUG)
TEST(AddrClassify, EveryIpv4AddressMatchesPythonCountsPerSlash16) { GTEST_SKIP() << "release build only"; }
#else
/* Test programs are built without optimisation; this loop runs 2^32 times, so it is optimised
   on its own. */
__attribute__((optimize("O2"))) uint32_t reserved_in_slash16(unsigned p) {
    // The prefix holds the first two bytes, so 49320 (0xC0A8) stands for 192.168.
    unsigned char a[4] = {(unsigned char)(p >> 8), (unsigned char)p, 0, 0};
    uint32_t reserved = 0;
    for (unsigned c = 0; c < 256; c++) {
        a[2] = (unsigned char)c;
        for (unsigned d = 0; d < 256; d++) {
            a[3] = (unsigned char)d;
            // This relies on the answer being exactly 0 or 1; any other value would spoil the sum.
            // A fully reserved /16 gives 65536, one more than 16 bits can hold.
            reserved += (uint32_t)(1 - k_addr_ipv4_is_public(a));
        }
    }
    return reserved;
}

TEST(AddrClassify, EveryIpv4AddressMatchesPythonCountsPerSlash16) {
    // Prefixes the script does not print keep an expected count of zero.
    std::vector<uint32_t> want(65536, 0);
    std::istringstream in(addr_script("counts16"));
    unsigned prefix = 0, count = 0;
    while (in >> prefix >> count) want.at(prefix) = count;

    std::vector<uint32_t> got(65536, 0);
    std::atomic<unsigned> next{0};
    // hardware_concurrency may return 0 when the number is unknown, and the outer max then still
    // leaves one worker.
    const unsigned nb = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < nb; t++)
        workers.emplace_back([&] {
            // fetch_add hands each prefix to one worker only, so the threads write separate
            // elements of got and need no lock. A worker stops at its first number past 65535.
            for (unsigned p; (p = next.fetch_add(1)) < 65536;) got[p] = reserved_in_slash16(p);
        });
    // The counts may be read only after the joins, and destroying a thread that is still joinable
    // would end the program.
    for (std::thread &w : workers) w.join();
    for (unsigned p = 0; p < 65536; p++)
        ASSERT_EQ(got[p], want[p]) << "reserved addresses in " << (p >> 8) << "." << (p & 255) << ".0.0/16";
}
#endif

}  // namespace
