/* The library's ready-made messages for simple chat-style servers and clients: identification,
   text to one user or to everybody, a position update, ping and quit. Each has a maker that
   returns the message in its byte form, a reader that parses such a byte form, and a sender that
   queues the maker's result on a connection. The type is the first int, as in every message of
   the byte form; the game protocol uses its own types and none of these. */
#pragma once

#include "k_network.h"
#include "k_network_msg.h"
#include "k_str.h"

/* Types (first int). 7 and 8 are not used. */
#define NETMSG_IDENT_FIRST 0 /* ident: the caller picks 0, 1 or 2 */
#define NETMSG_IDENT_LAST 2
#define NETMSG_STRING 3
#define NETMSG_POSITION 4
#define NETMSG_PING_FIRST 5  /* ping: the caller picks 5 or 6 */
#define NETMSG_PING_LAST 6
#define NETMSG_QUIT 9
#define NETMSG_TO_ALL (-1)   /* id_to of netw_send_string_to_all */

/* Fields in the order added (ints, doubles and strings each keep their own order):
     ident     ints type, id                          strings name, password
     string    ints 3, id_from, id_to, color          strings name, chan, txt
     position  ints 4, id, timestamp; doubles d1..d6 (the timestamp is added after the doubles)
     ping      ints type, id_from, id_to, time
     quit      ints 9
   The ident carries its password in the clear, as peers expect it: send it only on a TLS
   connection. The library never logs it and wipes the copies it makes of it. */

/* Makers: a new byte form (the caller's), or NULL when a step failed (logged). Strings are
   copied; the caller keeps its own. */
K_STR *netmsg_make_ident(int type, int id, K_STR *name, K_STR *passwd);
K_STR *netmsg_make_string_msg(int id_from, int id_to, K_STR *name, K_STR *chan, K_STR *txt, int color);
K_STR *netmsg_make_position_msg(int id, double d1, double d2, double d3, double d4, double d5, double d6,
                                int timestamp);
K_STR *netmsg_make_ping(int type, int id_from, int id_to, int time);
K_STR *netmsg_make_quit_msg(void);

/* Readers: TRUE with every field out. The input stays the caller's. A message of another type
   gives FALSE without a log line (ident: a type outside 0..2 is logged). Fields are written as
   they are read, so a failure may leave the first ones set; pass string out-parameters as NULL:
   when a string is missing every string out-parameter is freed and set to NULL. Strings read
   out are the caller's (free_kstr). */
int netw_get_ident(K_STR *msg, int *type, int *id, K_STR **name, K_STR **passwd);
int netw_get_string(K_STR *msg, int *id_from, K_STR **name, K_STR **chan, K_STR **txt, int *color); /* id_to
                                                                                                 is skipped */
int netw_get_position(K_STR *msg, int *id, double *d1, double *d2, double *d3, double *d4, double *d5, double *d6,
                      int *timestamp);
int netw_get_ping(K_STR *msg, int *type, int *id_from, int *id_to, int *time);
int netw_get_quit(K_STR *msg);

/* Senders: the maker's byte form queued with netw_add_msg; its result. A form the queue refuses
   is freed (an ident's wiped first). */
int netw_send_ident(NETWORK *netw, int type, int id, K_STR *name, K_STR *passwd);
int netw_send_string_to(NETWORK *netw, int id_to, K_STR *name, K_STR *chan, K_STR *txt, int color); /* id_from:
                                                                                 the record's user_id */
int netw_send_string_to_all(NETWORK *netw, K_STR *name, K_STR *chan, K_STR *txt, int color); /* id_to -1 */
int netw_send_position(NETWORK *netw, int id, double d1, double d2, double d3, double d4, double d5, double d6,
                       int timestamp);
int netw_send_ping(NETWORK *netw, int type, int id_from, int id_to, int time);
int netw_send_quit(NETWORK *netw);
