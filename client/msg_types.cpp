/*
 * Maps message numbers to names and directions, and builds and queues outgoing messages. A request
 * is filled in a fixed order: type, usually a sequence number, then ints, doubles and strings. The
 * senders all end in send_msg, which serializes the message and deletes it whether or not queuing
 * succeeds. The sequence counter is shared by every connection until msg_sequence_reset sets it
 * back to 0.
 */
#include "msg_types.h"

#include <algorithm>

#include <openssl/crypto.h>

#include "k_log.h"

// Rows must stay in ascending number order, because find_type searches them by halves.
const MsgTypeInfo g_msg_types[] = {
#define KESTOVA_MSG_ROW_(name, number, direction) {number, #name, direction},
    KESTOVA_MSG_TYPES(KESTOVA_MSG_ROW_)
#undef KESTOVA_MSG_ROW_
};
const size_t g_msg_type_count = sizeof(g_msg_types) / sizeof(g_msg_types[0]);

uint32_t g_msg_seq = 0;

namespace {

const MsgTypeInfo *find_type(int type) {
    const MsgTypeInfo *end = g_msg_types + g_msg_type_count;
    const MsgTypeInfo *it =
        std::lower_bound(g_msg_types, end, type, [](const MsgTypeInfo &row, int t) { return row.type < t; });
    // The search stops at the first row not below type, so the match must be checked: with rows 3,
    // 5 and 9, asking for 6 lands on 9 and gives null.
    return it != end && it->type == type ? it : nullptr;
}

}  // namespace

const char *msg_type_name(int type) {
    const MsgTypeInfo *row = find_type(type);
    return row ? row->name : NULL;
}

int msg_type_direction(int type) {
    const MsgTypeInfo *row = find_type(type);
    return row ? row->direction : 0;
}

void msg_sequence_reset(void) { g_msg_seq = 0; }

int msg_begin(NETW_MSG *msg, int type) {
    __k_assert(msg, return FALSE);
    if (add_int_to_msg(msg, type) != TRUE) return FALSE;
    // Counted before it is written, so the first message after a reset carries 1. A failure to add
    // the type leaves the counter alone; a later failure still uses up a number.
    ++g_msg_seq;
    return add_int_to_msg(msg, static_cast<int>(g_msg_seq)) == TRUE ? TRUE : FALSE;
}

namespace {

/* The message's string copies overwritten (they go back to a pool of blocks, not to the system). */
void wipe_strings(NETW_MSG *msg) {
    list_foreach(node, msg->tabstr) {
        const K_STR *s = static_cast<const K_STR *>(node->ptr);
        if (s && s->data) OPENSSL_cleanse(s->data, s->length);
    }
}

int send_msg(NETWORK *connection, NETW_MSG **msg, bool secret) {
    __k_assert(msg && *msg, return FALSE);
    K_STR *bytes = connection ? make_str_from_msg(*msg) : NULL;
    // Wiping must come after serializing, which reads these strings, and before delete_msg gives
    // them up.
    if (secret) wipe_strings(*msg);
    delete_msg(msg);
    if (!bytes) return FALSE;
    if ((secret ? netw_add_secret_msg(connection, bytes) : netw_add_msg(connection, bytes)) != TRUE) {
        // A refused block still belongs to this function, which wipes and frees it; an accepted
        // one is left to the connection.
        if (secret && bytes->data) OPENSSL_cleanse(bytes->data, bytes->length);
        free_kstr(bytes);
        return FALSE;
    }
    return TRUE;
}

}  // namespace

int msg_send(NETWORK *connection, NETW_MSG **msg) { return send_msg(connection, msg, false); }

int msg_send_request(NETWORK *connection, int type, std::initializer_list<int> ints,
                     std::initializer_list<double> dbls, std::initializer_list<const char *> strs) {
    if (!connection) return FALSE;
    NETW_MSG *msg = NULL;
    if (create_msg(&msg) != TRUE) return FALSE;
    bool ok = msg_begin(msg, type) == TRUE;
    for (int v : ints) ok = ok && add_int_to_msg(msg, v) == TRUE;
    for (double v : dbls) ok = ok && add_nb_to_msg(msg, v) == TRUE;
    // A null string goes out as "", so the strings after it keep their positions.
    for (const char *v : strs) ok = ok && add_strdup_to_msg(msg, v ? v : "") == TRUE;
    if (!ok) {
        delete_msg(&msg);
        return FALSE;
    }
    return msg_send(connection, &msg);
}

int msg_send_pong(NETWORK *connection, int id, double time) {
    if (!connection) return FALSE;
    NETW_MSG *msg = NULL;
    if (create_msg(&msg) != TRUE) return FALSE;
    if (msg_begin(msg, MSG_PONG) != TRUE || add_int_to_msg(msg, id) != TRUE || add_nb_to_msg(msg, time) != TRUE) {
        delete_msg(&msg);
        return FALSE;
    }
    return msg_send(connection, &msg);
}

int msg_answer_ping(NETWORK *connection, NETW_MSG *ping) {
    int id = 0;
    double time = 0.0;
    // A null ping is still answered, with id 0 and time 0.0.
    if (ping) {
        get_int_from_msg(ping, &id);
        get_nb_from_msg(ping, &time);
    }
    return msg_send_pong(connection, id, time);
}

int msg_send_request(NETWORK *connection, int type, int with_sequence, const int *ints, size_t int_count,
                     const char *const *strs, size_t str_count, int secret) {
    if (!connection) return FALSE;
    NETW_MSG *msg = NULL;
    if (create_msg(&msg) != TRUE) return FALSE;
    // Without a sequence number the first int follows the type directly, and g_msg_seq does not
    // advance.
    bool ok = with_sequence ? msg_begin(msg, type) == TRUE : add_int_to_msg(msg, type) == TRUE;
    for (size_t i = 0; ok && i < int_count; ++i) ok = add_int_to_msg(msg, ints[i]) == TRUE;
    for (size_t i = 0; ok && i < str_count; ++i) ok = add_strdup_to_msg(msg, strs[i] ? strs[i] : "") == TRUE;
    if (!ok) {
        // Some secret strings may already be copied in when a later add fails.
        if (secret) wipe_strings(msg);
        delete_msg(&msg);
        return FALSE;
    }
    return send_msg(connection, &msg, secret != 0);
}
