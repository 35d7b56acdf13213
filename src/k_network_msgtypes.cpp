/*
 * Converts between the fields of five small message kinds and their byte form, and queues such
 * forms on a connection. A maker hands make() a lambda that adds the fields; make() owns the
 * temporary message, and finish() turns it into bytes and deletes it. A reader parses the form
 * into a temporary message, takes the fields out in the order they were added and drops the
 * message. Senders pass a maker's result straight to queue(), which also deals with a NULL form.
 * For an ident the secret flag has strings still in the message wiped before they are freed.
 */
#include "k_network_msgtypes.h"

#include <openssl/crypto.h>

namespace {

/* Overwrites the bytes of every string still in the message (the password's copy among them)
   before the message is freed. */
void wipe_strings(NETW_MSG *msg) {
    list_foreach(node, msg->tabstr) {
        K_STR *s = static_cast<K_STR *>(node->ptr);
        // OPENSSL_cleanse is used because a plain memset just before a free may be optimised away.
        // It covers length bytes rather than written, so bytes past the text in use go too.
        if (s && s->data && s->length) OPENSSL_cleanse(s->data, s->length);
    }
}

/* The byte form of msg, which is deleted (wiped first when it holds a secret); NULL when the
   form could not be made. */
K_STR *finish(NETW_MSG *msg, bool secret) {
    K_STR *tmpstr = make_str_from_msg(msg);
    // The wipe has to come after the form is built from these strings and before delete_msg frees
    // them. The form itself still holds the password.
    if (secret) wipe_strings(msg);
    delete_msg(&msg);
    __k_assert(tmpstr, return NULL);
    return tmpstr;
}

/* Builds with create, adds the fields with fill (false on a failed add), then finishes. */
template <typename Fill>
K_STR *make(bool secret, Fill fill) {
    NETW_MSG *msg = NULL;
    create_msg(&msg);
    __k_assert(msg, return NULL);
    // A chain of adds stops at the first failure, so the message may be half filled here; it is
    // wiped and deleted like a full one.
    if (!fill(msg)) {
        if (secret) wipe_strings(msg);
        delete_msg(&msg);
        return NULL;
    }
    return finish(msg, secret);
}

/* Frees a parsed message, wiping what is left of its strings when they may hold a secret. */
void drop(NETW_MSG *&msg, bool secret) {
    if (secret) wipe_strings(msg);
    delete_msg(&msg);
}

/* Parses msg and takes its first int into *type; NULL when it does not parse or has no int
   (logged as missing_type). */
NETW_MSG *parse_with_type(K_STR *msg, int *type, const char *missing_type, bool secret) {
    NETW_MSG *netmsg = make_msg_from_str(msg);
    __k_assert(netmsg, return NULL);
    // Taking the type removes it from the int list: the next get_int_from_msg gives the field
    // after it.
    if (!get_int_from_msg(netmsg, type)) {
        k_log(LOG_ERR, "%s", missing_type);
        drop(netmsg, secret);
        return NULL;
    }
    return netmsg;
}

void free_and_clear(K_STR **s) {
    if (s && *s) free_kstr(*s);
    if (s) *s = NULL;
}

/* Queues form on netw; a refused form is freed (wiped first when secret). */
int queue(NETWORK *netw, K_STR *form, bool secret) {
    // A maker that failed arrives here as NULL, so the senders need no check of their own.
    if (!form) return FALSE;
    if (netw_add_msg(netw, form)) return TRUE;
    if (secret && form->data && form->length) OPENSSL_cleanse(form->data, form->length);
    free_kstr(form);
    return FALSE;
}

}  // namespace

K_STR *netmsg_make_ident(int type, int id, K_STR *name, K_STR *passwd) {
    return make(true, [&](NETW_MSG *msg) {
        // Order is part of the format within each kind: type 0 and id 7 are read back as first and
        // second int, name and password as first and second string.
        return add_int_to_msg(msg, type) && add_int_to_msg(msg, id) && add_kstrdup_to_msg(msg, name) &&
               add_kstrdup_to_msg(msg, passwd);
    });
}

K_STR *netmsg_make_string_msg(int id_from, int id_to, K_STR *name, K_STR *chan, K_STR *txt, int color) {
    return make(false, [&](NETW_MSG *msg) {
        return add_int_to_msg(msg, NETMSG_STRING) && add_int_to_msg(msg, id_from) && add_int_to_msg(msg, id_to) &&
               add_int_to_msg(msg, color) && add_kstrdup_to_msg(msg, name) && add_kstrdup_to_msg(msg, chan) &&
               add_kstrdup_to_msg(msg, txt);
    });
}

K_STR *netmsg_make_position_msg(int id, double d1, double d2, double d3, double d4, double d5, double d6,
                                int timestamp) {
    return make(false, [&](NETW_MSG *msg) {
        // Ints and doubles sit in separate lists, so the timestamp, though added last, is the
        // third int, right after id.
        return add_int_to_msg(msg, NETMSG_POSITION) && add_int_to_msg(msg, id) && add_nb_to_msg(msg, d1) &&
               add_nb_to_msg(msg, d2) && add_nb_to_msg(msg, d3) && add_nb_to_msg(msg, d4) &&
               add_nb_to_msg(msg, d5) && add_nb_to_msg(msg, d6) && add_int_to_msg(msg, timestamp);
    });
}

K_STR *netmsg_make_ping(int type, int id_from, int id_to, int time) {
    return make(false, [&](NETW_MSG *msg) {
        return add_int_to_msg(msg, type) && add_int_to_msg(msg, id_from) && add_int_to_msg(msg, id_to) &&
               add_int_to_msg(msg, time);
    });
}

K_STR *netmsg_make_quit_msg(void) {
    return make(false, [](NETW_MSG *msg) { return add_int_to_msg(msg, NETMSG_QUIT) == TRUE; });
}

int netw_get_ident(K_STR *msg, int *type, int *id, K_STR **name, K_STR **passwd) {
    __k_assert(msg, return FALSE);
    const char *const missing = "failed to extract type/ident from ident message";
    NETW_MSG *netmsg = parse_with_type(msg, type, missing, true);
    if (!netmsg) return FALSE;
    if (!get_int_from_msg(netmsg, id)) {
        k_log(LOG_ERR, "%s", missing);
        drop(netmsg, true);
        return FALSE;
    }
    // The cast folds both bounds into one test: -1 becomes 4294967295 and is refused like 3. By
    // now *type and *id are already written.
    if ((unsigned)*type > NETMSG_IDENT_LAST) {
        k_log(LOG_ERR, "unknow (*type) %d", *type);
        drop(netmsg, true);
        return FALSE;
    }
    if (!get_kstr_from_msg(netmsg, name) || !get_kstr_from_msg(netmsg, passwd)) {
        k_log(LOG_ERR, "failed to extract name/passwd from ident message");
        // When only the password is missing, name has already been taken out, so it must be freed
        // here or the caller would own a string after FALSE.
        free_and_clear(name);
        free_and_clear(passwd);
        drop(netmsg, true);
        return FALSE;
    }
    // Name and password now belong to the caller; the wipe reaches just surplus strings a peer may
    // have added.
    drop(netmsg, true);
    return TRUE;
}

int netw_get_string(K_STR *msg, int *id_from, K_STR **name, K_STR **chan, K_STR **txt, int *color) {
    __k_assert(msg, return FALSE);
    int type = -1, id_to = -1;
    NETW_MSG *netmsg = parse_with_type(msg, &type, "failed to extract type from string message", false);
    if (!netmsg) return FALSE;
    // msg is not consumed, so after this FALSE the caller can hand it to another reader.
    if (type != NETMSG_STRING) {
        drop(netmsg, false);
        return FALSE;
    }
    // id_to has to be taken out to reach color: from 3, 5, -1, 2 the caller gets id_from 5 and
    // color 2.
    if (!get_int_from_msg(netmsg, id_from) || !get_int_from_msg(netmsg, &id_to) || !get_int_from_msg(netmsg, color)) {
        k_log(LOG_ERR, "failed to extract int fields from string message");
        drop(netmsg, false);
        return FALSE;
    }
    if (!get_kstr_from_msg(netmsg, name) || !get_kstr_from_msg(netmsg, chan) || !get_kstr_from_msg(netmsg, txt)) {
        k_log(LOG_ERR, "failed to extract string fields from string message");
        free_and_clear(name);
        free_and_clear(chan);
        free_and_clear(txt);
        drop(netmsg, false);
        return FALSE;
    }
    drop(netmsg, false);
    return TRUE;
}

int netw_get_position(K_STR *msg, int *id, double *d1, double *d2, double *d3, double *d4, double *d5, double *d6,
                      int *timestamp) {
    __k_assert(msg, return FALSE);
    int type = -1;
    NETW_MSG *netmsg = parse_with_type(msg, &type, "failed to extract type from position message", false);
    if (!netmsg) return FALSE;
    if (type != NETMSG_POSITION) {
        drop(netmsg, false);
        return FALSE;
    }
    const bool ok = get_int_from_msg(netmsg, id) && get_nb_from_msg(netmsg, d1) && get_nb_from_msg(netmsg, d2) &&
                    get_nb_from_msg(netmsg, d3) && get_nb_from_msg(netmsg, d4) && get_nb_from_msg(netmsg, d5) &&
                    get_nb_from_msg(netmsg, d6) && get_int_from_msg(netmsg, timestamp);
    if (!ok) k_log(LOG_ERR, "failed to extract fields from position message");
    drop(netmsg, false);
    return ok ? TRUE : FALSE;
}

int netw_get_ping(K_STR *msg, int *type, int *id_from, int *id_to, int *time) {
    __k_assert(msg, return FALSE);
    NETW_MSG *netmsg = parse_with_type(msg, type, "failed to extract type from ping message", false);
    if (!netmsg) return FALSE;
    if (*type != NETMSG_PING_FIRST && *type != NETMSG_PING_LAST) {
        drop(netmsg, false);
        return FALSE;
    }
    const bool ok = get_int_from_msg(netmsg, id_from) && get_int_from_msg(netmsg, id_to) && get_int_from_msg(netmsg, time);
    if (!ok) k_log(LOG_ERR, "failed to extract fields from ping message");
    drop(netmsg, false);
    return ok ? TRUE : FALSE;
}

int netw_get_quit(K_STR *msg) {
    __k_assert(msg, return FALSE);
    // Parses directly instead of through parse_with_type, so a message without any int gives FALSE
    // with no log line from here.
    NETW_MSG *netmsg = make_msg_from_str(msg);
    if (!netmsg) return FALSE;
    int type = -1;
    const bool quit = get_int_from_msg(netmsg, &type) && type == NETMSG_QUIT;
    drop(netmsg, false);
    return quit ? TRUE : FALSE;
}

int netw_send_ident(NETWORK *netw, int type, int id, K_STR *name, K_STR *passwd) {
    __k_assert(netw, return FALSE);
    return queue(netw, netmsg_make_ident(type, id, name, passwd), true);
}

int netw_send_string_to(NETWORK *netw, int id_to, K_STR *name, K_STR *chan, K_STR *txt, int color) {
    __k_assert(netw, return FALSE);
    // user_id is read here, so the check of netw must come first.
    return queue(netw, netmsg_make_string_msg(netw->user_id, id_to, name, chan, txt, color), false);
}

int netw_send_string_to_all(NETWORK *netw, K_STR *name, K_STR *chan, K_STR *txt, int color) {
    return netw_send_string_to(netw, NETMSG_TO_ALL, name, chan, txt, color);
}

int netw_send_position(NETWORK *netw, int id, double d1, double d2, double d3, double d4, double d5, double d6,
                       int timestamp) {
    __k_assert(netw, return FALSE);
    return queue(netw, netmsg_make_position_msg(id, d1, d2, d3, d4, d5, d6, timestamp), false);
}

int netw_send_ping(NETWORK *netw, int type, int id_from, int id_to, int time) {
    __k_assert(netw, return FALSE);
    // The type is sent unchecked; netw_get_ping accepts just 5 and 6.
    return queue(netw, netmsg_make_ping(type, id_from, id_to, time), false);
}

int netw_send_quit(NETWORK *netw) {
    __k_assert(netw, return FALSE);
    return queue(netw, netmsg_make_quit_msg(), false);
}
