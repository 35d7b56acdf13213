/* A minimal single-threaded HTTP/1.1 responder for exercising HTTP clients: it listens on
   127.0.0.1, accepts one connection at a time, reads one request with a single receive, hands a
   parsed view of it to the caller's callback, writes the callback's answer with
   "Connection: close" and closes the connection. It runs in the thread that calls
   k_mock_server_run until k_mock_server_stop, from any thread, asks it to end. */
#pragma once

#include <atomic>

#include "k_list.h"
#include "k_network.h"
#include "k_str.h"

#define K_MOCK_BACKLOG 5
#define K_MOCK_WAIT_MSEC 200          /* the loop looks at the stop flag at least this often */
#define K_MOCK_ACCEPT_WAIT_MSEC 1000
#define K_MOCK_RECV_MAX 8191          /* bytes of a request read, in one receive */
#define K_MOCK_REQUEST_LINE_MAX 4095  /* bytes of the request line examined */
#define K_MOCK_HEAD_SIZE 1024         /* response head buffer */
#define K_MOCK_METHOD_SIZE 16
#define K_MOCK_PATH_SIZE 2048
#define K_MOCK_CONTENT_TYPE_SIZE 128

/* One request, built by the server for one callback and freed by it afterwards. */
struct K_MOCK_REQUEST {
    char method[K_MOCK_METHOD_SIZE]; /* before the first space */
    char path[K_MOCK_PATH_SIZE];     /* the target up to '?' */
    char query[K_MOCK_PATH_SIZE];    /* after '?'; "" when none */
    LIST *headers;                   /* every header line (C strings, no line end); NULL without a space */
    K_STR *body;                     /* after the empty line, when non-empty; else NULL */
};

/* Preset by the server (404, "text/plain", no body), filled by the callback. */
struct K_MOCK_RESPONSE {
    int status;
    char content_type[K_MOCK_CONTENT_TYPE_SIZE];
    K_STR *body;                     /* sent, then freed by the server */
};

typedef void (*K_MOCK_ON_REQUEST)(K_MOCK_REQUEST *request, K_MOCK_RESPONSE *response, void *user_data);

/* The caller's, released with k_mock_server_free. */
struct K_MOCK_SERVER {
    NETWORK *listener;              /* owned */
    std::atomic<int> stop;          /* set by k_mock_server_stop */
    K_MOCK_ON_REQUEST on_request;
    void *user_data;
    int port;                       /* the port listened on; the bound one when 0 was asked */
};

K_MOCK_SERVER *k_mock_server_start(int port, K_MOCK_ON_REQUEST on_request, void *user_data); /* NULL on failure */
void k_mock_server_run(K_MOCK_SERVER *server);   /* serves until stopped */
void k_mock_server_stop(K_MOCK_SERVER *server);  /* any thread */
void k_mock_server_free(K_MOCK_SERVER **server); /* closes the listener; *server = NULL */
