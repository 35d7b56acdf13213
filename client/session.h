/* The session values that the screens before the world produce and the rest of the client reads:
   the server's address, the connection, where assets come from (the root, and the manifest the
   server sent), the kept login, the map and the local entity. One process-wide record,
   g_session; main thread only.
   The password is kept only to log in again after a lost connection: it is sent in the login
   message and nowhere else, and never logged, shown or written to a file. It is the one copy the
   process keeps from the accepted login on (the login screen's field, the profiling mode's and
   every login message's copies are overwritten once sent), until the world ends or the session
   closes, when it is overwritten too. */
#pragma once

#include "k_list.h"
#include "k_network.h"

#define SESSION_HOST_SIZE 256        /* the main menu's host field, 255 characters */
#define SESSION_PORT_SIZE 16         /* decimal port text, 15 characters */
#define SESSION_ASSET_ROOT_SIZE 16   /* "assets" or "cache" */
#define SESSION_ACCOUNT_SIZE 33      /* 32 characters */
#define SESSION_PASSWORD_SIZE 65     /* 64 characters */
#define SESSION_MAP_NAME_SIZE 64     /* 63 characters */
#define SESSION_DEFAULT_PORT "4242"

struct ClientSession {
    char host[SESSION_HOST_SIZE];
    char port[SESSION_PORT_SIZE];
    NETWORK *connection;             /* the live connection, NULL while there is none */
    char asset_root[SESSION_ASSET_ROOT_SIZE];
    char account[SESSION_ACCOUNT_SIZE];
    char password[SESSION_PASSWORD_SIZE]; /* never logged */
    char map_name[SESSION_MAP_NAME_SIZE];
    int local_eid;                   /* -1 when the login gave none */
    int first_login;
    int moderator;                   /* the third int of the login reply */
    LIST *manifest;                  /* the connection's asset manifest, which the index and the lazy
                                        fetch point into; NULL none; freed with the connection */
    int no_manifest;                 /* connected, but the server sent no usable manifest */
    int plain_login_warned;          /* the WARNING of a login in the clear was given on this link */
};

extern ClientSession g_session;

void client_session_reset(ClientSession *session);         /* empty texts, NULL connection and manifest, eid -1,
                                                               asset root "assets"; NULL ignored */
void client_session_set_map(ClientSession *session, const char *name); /* cut to 63 characters; NULL: "" */
void client_session_forget_password(ClientSession *session); /* overwrites the kept password with zeros */
