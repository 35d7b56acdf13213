/* Fuzzes the message byte form parser: any input either fails cleanly or parses into a message
   whose own byte form parses back to the same byte form. The parse that takes its input over
   agrees with the copying one on the input's form with a string long enough to be adopted put
   first or last, whole or cut anywhere. The library messages' readers run on the
   same input: each fails cleanly, leaving no string behind, or reads fields that its maker turns
   into a byte form the reader reads back the same. */
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "k_network_msg.h"
#include "k_network_msgtypes.h"

namespace {

K_STR *copy_of(const uint8_t *data, size_t size) {
    K_STR *s = new_kstr(size + 1);
    if (s && size) memcpy(s->data, data, size);
    if (s) s->written = size;
    return s;
}

bool same(const K_STR *a, const K_STR *b) {
    return a->written == b->written && memcmp(a->data, b->data, a->written) == 0;
}

void free_all(K_STR *a, K_STR *b, K_STR *c = nullptr) {
    if (a) free_kstr(a);
    if (b) free_kstr(b);
    if (c) free_kstr(c);
}

uint32_t be32_at(const char *p) {
    const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
    return (uint32_t)u[0] << 24 | (uint32_t)u[1] << 16 | (uint32_t)u[2] << 8 | u[3];
}

void put_be32(std::string &out, uint32_t v) {
    const char b[4] = {(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
    out.append(b, 4);
}

/* Both parses of the same bytes: both refuse them, or both give the same byte form. */
void check_parses_agree(const std::string &bytes) {
    K_STR *copied_in = copy_of(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    K_STR *taken = copy_of(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    if (!copied_in || !taken) {
        free_all(copied_in, taken);
        return;
    }
    NETW_MSG *copied = make_msg_from_str(copied_in);
    NETW_MSG *adopted = make_msg_adopting_str(&taken);
    if (taken || !copied != !adopted) __builtin_trap();
    if (copied) {
        K_STR *a = make_str_from_msg(copied), *b = make_str_from_msg(adopted);
        if (!a || !b || !same(a, b)) __builtin_trap();
        free_all(a, b);
        delete_msg(&copied);
        delete_msg(&adopted);
    }
    free_kstr(copied_in);
}

/* The canonical form of a parsed message with one long string put first or last, then whole and
   cut at a point the input chooses. A long string costs far more than the rest of a run, so one
   input in kLongStringShare (chosen by its hash) gets it. */
constexpr uint32_t kLongStringShare = 128;
void check_adopting_parse(NETW_MSG *msg, const uint8_t *data, size_t size) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; i++) h = (h ^ data[i]) * 16777619u;
    if (h % kLongStringShare != 0) return;
    h /= kLongStringShare;
    K_STR *form = make_str_from_msg(msg);
    if (!form) __builtin_trap();
    const std::string f(form->data, form->written);
    free_kstr(form);
    const uint32_t nb_int = be32_at(f.data()), nb_flt = be32_at(f.data() + 4), nb_str = be32_at(f.data() + 8);
    const size_t strings_at = 12 + 4 * (size_t)nb_int + 8 * (size_t)nb_flt;
    std::string big;
    const size_t len = NETW_MSG_ADOPT_MIN + size % 7;
    put_be32(big, (uint32_t)len + 1);
    put_be32(big, (uint32_t)len);
    big.resize(8 + len, 'x');
    for (size_t at = 8; size && at < big.size(); at += size) memcpy(&big[at], data, std::min(size, big.size() - at));
    std::string grown = f.substr(0, 8);
    put_be32(grown, nb_str + 1);
    const bool first = size && (data[0] & 1);
    grown += f.substr(12, strings_at - 12);
    if (first) grown += big;
    grown += f.substr(strings_at);
    if (!first) grown += big;
    check_parses_agree(grown);
    check_parses_agree(grown.substr(0, h % grown.size()));
}

void check_library_readers(K_STR *in) {
    int type = 0, id = 0, id2 = 0, n = 0;
    K_STR *s1 = nullptr, *s2 = nullptr, *s3 = nullptr;
    if (netw_get_ident(in, &type, &id, &s1, &s2)) {
        if (!s1 || !s2 || type < NETMSG_IDENT_FIRST || type > NETMSG_IDENT_LAST) __builtin_trap();
        K_STR *form = netmsg_make_ident(type, id, s1, s2);
        int t2 = -1, i2 = -1;
        K_STR *r1 = nullptr, *r2 = nullptr;
        if (!form || !netw_get_ident(form, &t2, &i2, &r1, &r2) || t2 != type || i2 != id || !same(r1, s1) || !same(r2, s2))
            __builtin_trap();
        free_all(r1, r2, form);
    } else if (s1 || s2) {
        __builtin_trap();
    }
    free_all(s1, s2);
    s1 = s2 = nullptr;
    if (netw_get_string(in, &id, &s1, &s2, &s3, &n)) {
        K_STR *form = netmsg_make_string_msg(id, 0, s1, s2, s3, n);
        int f2 = -1, c2 = -1;
        K_STR *r1 = nullptr, *r2 = nullptr, *r3 = nullptr;
        if (!form || !netw_get_string(form, &f2, &r1, &r2, &r3, &c2) || f2 != id || c2 != n || !same(r1, s1) ||
            !same(r2, s2) || !same(r3, s3))
            __builtin_trap();
        free_all(r1, r2, r3);
        free_kstr(form);
    } else if (s1 || s2 || s3) {
        __builtin_trap();
    }
    free_all(s1, s2, s3);
    double d[6];
    if (netw_get_position(in, &id, &d[0], &d[1], &d[2], &d[3], &d[4], &d[5], &n)) {
        K_STR *form = netmsg_make_position_msg(id, d[0], d[1], d[2], d[3], d[4], d[5], n);
        double e[6];
        int i2 = -1, t2 = -1;
        if (!form || !netw_get_position(form, &i2, &e[0], &e[1], &e[2], &e[3], &e[4], &e[5], &t2) || i2 != id ||
            t2 != n || memcmp(d, e, sizeof(d)) != 0)
            __builtin_trap();
        free_kstr(form);
    }
    if (netw_get_ping(in, &type, &id, &id2, &n)) {
        K_STR *form = netmsg_make_ping(type, id, id2, n);
        int a = -1, b = -1, c = -1, e = -1;
        if (!form || !netw_get_ping(form, &a, &b, &c, &e) || a != type || b != id || c != id2 || e != n) __builtin_trap();
        free_kstr(form);
    }
    if (netw_get_quit(in) && netw_msg_get_type(in) != NETMSG_QUIT) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    K_STR *in = copy_of(data, size);
    if (!in) return 0;
    const int type = netw_msg_get_type(in);
    NETW_MSG *msg = make_msg_from_str(in);
    if (msg) {
        check_adopting_parse(msg, data, size);
        if (msg->tabint->nb_items && type != *static_cast<int *>(msg->tabint->start->ptr)) __builtin_trap();
        K_STR *form = make_str_from_msg(msg);
        if (!form) __builtin_trap();
        NETW_MSG *again = make_msg_from_str(form);
        if (!again) __builtin_trap();
        K_STR *form2 = make_str_from_msg(again);
        if (!form2 || !same(form, form2)) __builtin_trap();
        /* Taking every value out must leave an empty message. */
        int i;
        double d;
        char *bytes = nullptr;
        size_t len = 0;
        while (get_int_from_msg(again, &i)) {
        }
        while (get_nb_from_msg(again, &d)) {
        }
        while (again->tabstr->nb_items) {
            if (get_bytes_from_msg(again, &bytes, &len)) free(bytes);
            bytes = nullptr;
        }
        free_kstr(form2);
        delete_msg(&again);
        free_kstr(form);
        delete_msg(&msg);
    }
    check_library_readers(in);
    free_kstr(in);
    return 0;
}
