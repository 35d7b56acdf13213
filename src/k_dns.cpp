#include "k_dns.h"

#include <climits>
#include <cstring>

namespace {

inline uint16_t get_u16(const unsigned char *p) { return (uint16_t)((p[0] << 8) | p[1]); }

inline unsigned char *put_u16(unsigned char *p, uint16_t v) {
    p[0] = (unsigned char)(v >> 8);
    p[1] = (unsigned char)v;
    return p + 2;
}

/* Walks the question name from the end of the header. On success the offset of its zero byte;
   -1 for a length byte above 63 (compression pointers included) or a name that runs to len. */
long question_name_end(const unsigned char *msg, size_t len) {
    size_t at = K_DNS_HEADER_SIZE;
    for (;;) {
        if (at >= len) return -1;
        const size_t label = msg[at];
        if (label == 0) return (long)at;
        if (label > K_DNS_MAX_LABEL) return -1;
        if (label >= len - at) return -1; /* the label's bytes would reach len */
        at += 1 + label;
    }
}

/* Copies the dotted, lower-cased name into name; false when it does not fit with its zero. */
bool copy_name(const unsigned char *msg, size_t end, char *name, size_t name_size) {
    size_t out = 0;
    for (size_t at = K_DNS_HEADER_SIZE; at < end;) {
        const size_t label = msg[at++];
        const size_t need = (out ? 1 : 0) + label;
        if (need >= name_size - out) return false; /* the zero must fit after it too */
        if (out) name[out++] = '.';
        for (size_t i = 0; i < label; i++) {
            const unsigned char c = msg[at + i];
            name[out++] = (char)(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        }
        at += label;
    }
    if (name_size == 0) return false;
    name[out] = '\0';
    return true;
}

}  // namespace

int k_dns_parse_query(const unsigned char *msg, size_t len, uint16_t *id, char *name, size_t name_size,
                      uint16_t *qtype) {
    if (!msg || len <= K_DNS_HEADER_SIZE) return -1;
    if (get_u16(msg + 4) == 0) return -1; /* QDCOUNT */
    if (id) *id = get_u16(msg);
    const long end = question_name_end(msg, len);
    if (end < 0) return -1;
    if (name && !copy_name(msg, (size_t)end, name, name_size)) return -1;
    if ((size_t)end + 1 + K_DNS_QUESTION_TAIL > len) return -1;
    if (qtype) *qtype = get_u16(msg + end + 1);
    return 0;
}

int k_dns_build_a_reply(const unsigned char *query, size_t query_len, uint32_t ipv4, uint32_t ttl,
                        unsigned char *out, size_t out_size) {
    if (!query || !out || query_len <= K_DNS_HEADER_SIZE) return -1;
    const long end = question_name_end(query, query_len);
    if (end < 0) return -1;
    const size_t question_end = (size_t)end + 1 + K_DNS_QUESTION_TAIL;
    if (query_len < question_end || out_size < question_end + K_DNS_A_ANSWER_SIZE) return -1;
    if (question_end > (size_t)INT_MAX - K_DNS_A_ANSWER_SIZE) return -1; /* the length must fit the result */

    memmove(out, query, question_end);
    /* QR and AA set, opcode and RD kept, TC cleared; RA set, RCODE 0. */
    out[2] = (unsigned char)((query[2] & 0x79) | 0x84);
    out[3] = 0x80;
    put_u16(out + 4, 1);
    put_u16(out + 6, 1);
    put_u16(out + 8, 0);
    put_u16(out + 10, 0);

    unsigned char *p = out + question_end;
    *p++ = 0xC0; /* a pointer to the question's name at offset 12 */
    *p++ = K_DNS_HEADER_SIZE;
    p = put_u16(p, K_DNS_TYPE_A);
    p = put_u16(p, K_DNS_CLASS_IN);
    p = put_u16(p, (uint16_t)(ttl >> 16));
    p = put_u16(p, (uint16_t)ttl);
    p = put_u16(p, 4);
    memcpy(p, &ipv4, 4);
    return (int)(question_end + K_DNS_A_ANSWER_SIZE);
}
