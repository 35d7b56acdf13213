/*
 * Wraps the message getters so that a null message or a failed read gives a default value instead
 * of an error.
 */
#include "msg_read.h"

int msg_take_int(NETW_MSG *msg, int missing) {
    int v = missing;
    if (msg) get_int_from_msg(msg, &v);
    return v;
}

double msg_take_double(NETW_MSG *msg, double missing) {
    double v = missing;
    if (msg) get_nb_from_msg(msg, &v);
    return v;
}

MsgText msg_take_str(NETW_MSG *msg) {
    char *s = nullptr;
    // Dropping the pointer after a failed read keeps MsgText from freeing it.
    if (msg && !get_str_from_msg(msg, &s)) s = nullptr;
    return MsgText(s);
}

MsgText msg_take_bytes(NETW_MSG *msg, size_t *len) {
    char *b = nullptr;
    size_t n = 0;
    if (!msg || !get_bytes_from_msg(msg, &b, &n)) {
        b = nullptr;
        n = 0;
    }
    if (len) *len = n;
    return MsgText(b);
}
