/* NETW_MSG, the library's typed message: ordered ints, doubles and byte strings, and its
   big-endian byte form, which is the payload of the network frame. The byte form knows nothing
   of connections; queueing and framing are k_network's. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "k_list.h"
#include "k_str.h"

/* The largest declared string length a receiver accepts in the byte form. */
#define NETW_MSG_MAX_STRING_LENGTH 0x40000000UL
/* Counts, string lengths and written counts of this value or more cannot be sent. */
#define NETW_MSG_MAX_COUNT 0xffffffffUL
/* Size of the three counts that open every byte form. */
#define NETW_MSG_HEADER_SIZE 12
/* make_msg_adopting_str keeps the buffer of a string of at least this many bytes rather than copy it. */
#define NETW_MSG_ADOPT_MIN 65536

/* Made by create_msg, freed by delete_msg (which frees every value still in it). A value taken
   out with a get operation is the caller's. No lock: one thread uses a message at a time. */
struct NETW_MSG {
    LIST *tabint; /* int values, each in its own heap int */
    LIST *tabstr; /* K_STR values, destructor free_kstr_ptr (the pool's for the strings it made) */
    LIST *tabflt; /* double values, each in its own heap double */
};

/* Life */
int create_msg(NETW_MSG **msg);   /* *msg must be NULL; TRUE with a new empty message */
int delete_msg(NETW_MSG **msg);   /* frees it with its values, *msg NULL; TRUE */
int empty_msg(NETW_MSG **msg);    /* drops every value, keeps the record; TRUE */

/* Adding at the end. On FALSE what the caller handed over stays the caller's. */
int add_int_to_msg(NETW_MSG *msg, int value);
int add_nb_to_msg(NETW_MSG *msg, double value);
int add_kstrptr_to_msg(NETW_MSG *msg, K_STR *str);                   /* adopts str */
int add_kstrdup_to_msg(NETW_MSG *msg, K_STR *str);                   /* a kstrdup copy */
int add_strdup_to_msg(NETW_MSG *msg, const char *str);               /* copy of a C string */
int add_bytes_to_msg(NETW_MSG *msg, const void *bytes, size_t len);  /* copy of len bytes */

/* Taking from the front, in the order added; FALSE with the out-parameter unchanged when none is
   left. The value taken is the caller's. */
int get_int_from_msg(NETW_MSG *msg, int *value);
int get_nb_from_msg(NETW_MSG *msg, double *value);
int get_kstr_from_msg(NETW_MSG *msg, K_STR **value);   /* logs when *value was not NULL */
int get_str_from_msg(NETW_MSG *msg, char **value);     /* the zero-terminated buffer; free() it */
int get_bytes_from_msg(NETW_MSG *msg, char **bytes, size_t *len); /* FALSE for an empty string */

/* Byte form */
K_STR *make_str_from_msg(NETW_MSG *msg);   /* new K_STR (length written + 1), or NULL */
NETW_MSG *make_msg_from_str(K_STR *str);   /* every bound checked; NULL on any violation */
/* The same parse of a byte form the caller gives up: *str is freed and NULL afterwards, whatever the
   result. The longest string, when it has NETW_MSG_ADOPT_MIN bytes or more, keeps str's buffer
   (moved to its front) instead of a copy, so that a large string is held once, not twice. */
NETW_MSG *make_msg_adopting_str(K_STR **str);
int netw_msg_get_type(K_STR *msg);         /* first int of a byte form, -1 when there is none */

/* Library-wide counts of messages created and deleted; each out-parameter optional. */
void netw_msg_get_counters(uint64_t *created, uint64_t *deleted);

/* A double with its 8 bytes reversed: host order to big-endian and back on this host. */
double netw_double_swap(double value);
double netw_htond(double value);
double netw_ntohd(double value);
