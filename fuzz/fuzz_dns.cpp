/* Fuzzes the DNS query parser and the A reply writer: neither reads or writes outside its
   buffers, both agree on which inputs hold a question, and a reply parses back with the
   query's ID and name. The input's first byte picks the output size, so short buffers are
   tried too. */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "k_dns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const size_t out_size = data[0] * 4u;
    data++;
    size--;
    /* Exact-size copies, so that AddressSanitizer sees any read past the end. */
    std::vector<unsigned char> msg(data, data + size);
    uint16_t id = 0, qtype = 0;
    char name[256];
    const int parsed = k_dns_parse_query(msg.data(), msg.size(), &id, name, sizeof(name), &qtype);
    if (parsed == 0 && strlen(name) >= sizeof(name)) __builtin_trap();

    std::vector<unsigned char> out(out_size);
    const int n = k_dns_build_a_reply(msg.data(), msg.size(), 0x0100007f, 60, out.data(), out.size());
    if (n > (int)out_size) __builtin_trap();
    if (n > 0) {
        std::vector<unsigned char> reply(out.begin(), out.begin() + n);
        uint16_t rid = 0, rtype = 0;
        char rname[256];
        /* The reply's own question is intact, with one question and the query's ID. */
        if (k_dns_parse_query(reply.data(), reply.size(), &rid, rname, sizeof(rname), &rtype) != 0) {
            /* Only a name too long for our buffer may fail to read back. */
            if (k_dns_parse_query(reply.data(), reply.size(), &rid, nullptr, 0, &rtype) != 0) __builtin_trap();
        } else if (parsed == 0 && (rid != id || strcmp(rname, name) != 0 || rtype != qtype)) {
            __builtin_trap();
        }
        if (reply[4] != 0 || reply[5] != 1 || reply[6] != 0 || reply[7] != 1) __builtin_trap();
        if (memcmp(reply.data() + n - 4, "\x7f\x00\x00\x01", 4) != 0) __builtin_trap();
    }
    /* A query whose question the parser reads (QDCOUNT above 0) is answered when out is big enough. */
    if (parsed == 0 && n < 0) {
        std::vector<unsigned char> big(size + K_DNS_A_ANSWER_SIZE);
        if (k_dns_build_a_reply(msg.data(), msg.size(), 0, 60, big.data(), big.size()) < 0) __builtin_trap();
    }
    return 0;
}
