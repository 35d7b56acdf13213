/* K_USERLIST: a fixed-size table of a server's connected users. Each used slot ties a
   connection to its index, a name area the caller fills, a position with a short history, and
   messages held back until the caller releases them. Fan-out to everybody, to everybody but one
   or to one user, all under one read-write lock. Not a connection manager: the table never opens
   or closes a connection. */
#pragma once

#include <cstddef>
#include <pthread.h>

#include "k_3d.h"
#include "k_list.h"
#include "k_network.h"
#include "k_str.h"

#define K_USER_NAME_SIZE 1024
#define K_USER_DEFAULT_NB_LAST_POSITIONS 10 /* history entries of a new table's slots */

/* Fan-out modes of userlist_add_msg_to_ex; any other value acts as USERLIST_ONE. */
#define USERLIST_ALL 0
#define USERLIST_ALL_EXCEPT 1
#define USERLIST_ONE 2

/* One slot, owned by its table. The table sizes last_positions but never writes positions:
   callers store them in the fields directly, under the table's lock when other threads run. */
struct K_USER {
    char name[K_USER_NAME_SIZE]; /* the caller's text; cleared on deletion, never read */
    NETWORK *netw;               /* the user's connection, not owned */
    int state;                   /* 1 used, 0 free */
    int nb_last_positions;       /* history length wanted */
    int only_last_pos;           /* 1: keep the last position only; 0: nb_last_positions */
    int id;                      /* -1 at creation and deletion; the table never sets it otherwise */
    VECTOR3D *last_positions;    /* history storage, owned (NULL when it could not be allocated) */
    VECTOR3D position;           /* current position */
    LIST *waiting_msgs;          /* K_STR held for the user, owned; handed on when flushed */
    size_t last_positions_size;  /* entries in last_positions */
};

/* Made by userlist_new, freed by userlist_destroy. Lock order: user_rwbolt, then a connection's
   sendbolt (inside netw_add_msg), never the reverse. */
struct K_USERLIST {
    K_USER *list;                /* max slots, owned */
    int max;                     /* number of slots, at least 1 */
    int highest_id;              /* highest used slot, -1 when none */
    pthread_rwlock_t user_rwbolt;/* guards everything in the table */
};

K_USERLIST *userlist_new(int max);                              /* max free slots, or NULL */
int userlist_destroy(K_USERLIST **ulist);                       /* held messages freed, not sent;
                                                                   connections left open; *ulist NULL */

/* Slots */
int userlist_add_user(K_USERLIST *ulist, NETWORK *netw);        /* first free slot's index, -1 if full */
int userlist_del_user(K_USERLIST *ulist, int id);               /* frees a used slot; held messages
                                                                   freed, history back to one entry */
int userlist_set_position_behavior(K_USERLIST *ulist, int id, int nb, int only_last_pos); /* resizes the
                                        history of a used slot; FALSE, silent, for only_last_pos not
                                        0 or 1 or nb below 1 */

/* Fan-out, under the read lock. Modes 0 and 1 queue a copy on each used slot's connection (1
   skips slot id) and return TRUE whatever each queue answered; msg stays the caller's, and a copy
   a queue refuses is freed. Mode 2 queues msg itself on slot id's connection and returns
   netw_add_msg's result: msg is the queue's on TRUE and stays the caller's on FALSE (also when id
   names no used slot). */
int userlist_add_msg_to_ex(K_USERLIST *ulist, K_STR *msg, int mode, int id);
int userlist_add_msg_to(K_USERLIST *ulist, K_STR *msg, int id);            /* mode 2 */
int userlist_add_msg_to_all(K_USERLIST *ulist, K_STR *msg);                /* mode 0 */
int userlist_add_msg_to_all_except(K_USERLIST *ulist, K_STR *msg, int id); /* mode 1 */

/* Held messages. add adopts netmsg on TRUE (FALSE when id names no used slot). The sends hand
   every held message, oldest first, to the slot's connection and free those it refuses. */
int userlist_user_add_waiting_msg(K_USERLIST *ulist, int id, K_STR *netmsg);
int userlist_user_send_waiting_msgs(K_USERLIST *ulist, int id); /* TRUE, also when nothing was held */
int userlist_send_waiting_msgs(K_USERLIST *ulist);              /* every used slot; TRUE */
