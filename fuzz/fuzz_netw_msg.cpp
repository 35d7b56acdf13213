/* Fuzzes the message byte form parser: any input either fails cleanly or parses into a message
   whose own byte form parses back to the same byte form. The library messages' readers run on
   the same input: each fails cleanly, leaving no string behind, or reads fields that its maker
   turns into a byte form the reader reads back the same. */
#include <cstdint>
#include <cstdlib>
#include <cstring>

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
