/* NETWORK, one TCP or UDP endpoint of the library, with its send and receive threads, the frame
   that carries payloads between two peers, the transport functions under them, the text framing
   for PHP scripts, the error rings and the small utilities of the connection module.
   Not here: the typed message (k_network_msg), connecting (k_network_connect), listening
   (k_network_listen), TLS set-up and the TLS transport (k_network_ssl), pools (k_network_pool),
   closing (k_network_close). */
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <atomic>
#include <openssl/types.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/types.h>
#include <wchar.h>

/* The TLS objects are OpenSSL's; only their names are needed here. */
typedef struct ssl_method_st SSL_METHOD;

#include "k_list.h"
#include "k_log.h"
#include "k_net_platform.h"
#include "k_str.h"

/* A frame this long or longer is announced in the log as it begins: its bytes are held until it
   ends, and a peer that stops half-way would otherwise hold them unseen. */
#define NETW_LARGE_FRAME_NOTICE (64UL * 1024 * 1024)

/* NETW_* flags. The state word, the engine word, the mode and the netw_set actions share one
   numbering; the two COMPRESSED bits only ever appear in a frame's state word. */
#define NETW_CLIENT 2
#define NETW_SERVER 4
#define NETW_RESTART_TIMER 8
#define NETW_EMPTY_SENDBUF 16
#define NETW_EMPTY_RECVBUF 32
#define NETW_RUN 64
#define NETW_EXIT_ASKED 128 /* also the lone quit word on the wire */
#define NETW_EXITED 256
#define NETW_ERROR 512
#define NETW_ENCRYPT_NONE 1024
#define NETW_ENCRYPT_OPENSSL 2048
#define NETW_THR_ENGINE_STARTED 4096
#define NETW_THR_ENGINE_STOPPED 8192
#define NETW_DESTROY_RECVBUF 0x4000
#define NETW_DESTROY_SENDBUF 0x8000
#define NETW_COMPRESSED_ZLIB 0x10000
#define NETW_COMPRESSED_LZ4 0x20000
#define NETW_GONE (NETW_EXIT_ASKED | NETW_EXITED | NETW_ERROR) /* any of them: the link carries no more */
#define NETW_FLAG_UNKNOWN 0x20001 /* netw_flag_value of a name that is none of the above */

/* Keys of netw_setsockopt: the Windows socket option numbers, mapped to this system's options. */
#define NETW_SO_TCP_NODELAY 1
#define NETW_SO_REUSEADDR 4
#define NETW_SO_KEEPALIVE 8
#define NETW_SO_LINGER 128
#define NETW_SO_SNDBUF 4097
#define NETW_SO_RCVBUF 4098
#define NETW_SO_SNDTIMEO 4101 /* milliseconds */
#define NETW_SO_RCVTIMEO 4102 /* milliseconds */
/* Keys of the library's own settings, stored in the record. */
#define NETW_OPT_THR_STOP_WAIT 512       /* option_512: ms netw_stop_thr_engine waits for its threads */
#define NETW_OPT_WAIT_CLOSE_TIMEOUT 1024 /* wait_close_timeout, seconds */
#define NETW_OPT_SEND_PAUSE 2048         /* send_pause, microseconds; negative: no sleep */
#define NETW_OPT_CLOSE_DRAIN_TIMEOUT 4096 /* close_drain_timeout, seconds */
#define NETW_OPT_TLS_ACCEPT_TIMEOUT 8192 /* tls_accept_timeout, milliseconds; negative stored as 0 */

/* Payload compression of the send thread (netw_set_compression_mode). */
#define NETW_COMPRESSION_NONE 0
#define NETW_COMPRESSION_ZLIB 1
#define NETW_COMPRESSION_LZ4 2

/* Frame limits. Payloads up to NETW_COMPRESS_MIN_SIZE bytes are never compressed; a compressed
   form is kept only when it is at most NETW_COMPRESS_MAX_PERCENT % of the payload. */
#define NETW_MSG_MAX_FRAME_SIZE 0x40000000UL /* largest received payload length accepted */
#define NETW_MAX_SEND_PAYLOAD 0xfffffff7UL   /* header and payload must fit a 32-bit size */
#define NETW_FRAME_HEADER_SIZE 8
#define NETW_COMPRESS_MIN_SIZE 255
#define NETW_COMPRESS_MAX_PERCENT 90

/* netw_stop_thr_engine waits this long (unless option 512 says otherwise) for threads that are
   still blocked on a silent peer, then shuts the socket down so that their calls return. */
#define NETW_THR_STOP_WAIT_MSEC 1000

/* Error rings: the 8 newest texts, each cut at 511 characters. */
#define NETW_ERROR_RING_SIZE 8
#define NETW_ERROR_TEXT_SIZE 512

/* Transport results beside byte counts. */
#define NETW_TRANSPORT_ERROR (-1)
#define NETW_TRANSPORT_GONE (-2)
#define NETW_TRANSPORT_WANT_READ (-10)
#define NETW_TRANSPORT_WANT_WRITE (-11)
/* Whole-buffer TCP functions give up after this many interrupted or would-block calls in a row. */
#define NETW_TRANSPORT_MAX_RETRIES 8

/* The PHP framing: a 10-digit size, a 3-digit code, the body. recv_php_ex with no limit of its
   own refuses bodies above NETW_PHP_DEFAULT_MAX_SIZE rather than allocate what a peer declares. */
#define NETW_PHP_SIZE_DIGITS 10
#define NETW_PHP_CODE_DIGITS 3
#define NETW_PHP_CODE_MAX 999
#define NETW_PHP_DEFAULT_MAX_SIZE ((size_t)64 * 1024 * 1024)

struct NETWORK;

/* The transport shape: bytes moved, or one of the NETW_TRANSPORT_* results. */
typedef ssize_t (*NETW_SEND_FUNC)(NETWORK *netw, const char *buf, size_t size);
typedef ssize_t (*NETW_RECV_FUNC)(NETWORK *netw, char *buf, size_t size);

/* The socket side of a connection; the texts and the lookup result belong to the record. */
struct NETWORK_LINK {
    char *port;                     /* port as text (owned) */
    SOCKET sock;                    /* INVALID_SOCKET until a set-up fills it */
    char *ip;                       /* 64-byte numeric address text (owned) */
    int is_blocking;                /* 1 blocking, 0 non-blocking */
    struct addrinfo hints;          /* hints of the last name lookup */
    struct addrinfo *rhost;         /* result of the last name lookup (freed with the record) */
    struct addrinfo *current;       /* address tried by a connect in progress */
    struct sockaddr_storage raddr;  /* peer address of an accepted connection */
};

/* One endpoint. Made by netw_new (or a set-up that calls it) and freed by netw_close, which ends
   the threads, TLS and the socket and then releases the record with netw_free_record. The record
   owns its texts, queues and every payload in them. `state` and `engine_state` are written under
   eventbolt and read by any thread without it. */
struct NETWORK {
    int backlog;                    /* listen backlog of a listening socket */
    int mode;                       /* NETW_CLIENT or NETW_SERVER, -1 before a set-up */
    std::atomic<int> engine_state;  /* NETW_THR_ENGINE_STARTED or _STOPPED */
    int addr_infos_loaded;          /* 1 after a successful name lookup */
    int send_pause;                 /* microseconds slept after each frame; negative: none */
    int so_reuseaddr, so_keepalive, tcp_nodelay, so_sndbuf, so_rcvbuf, so_sndtimeo, so_rcvtimeo,
        so_linger;                  /* last value given to netw_setsockopt, -1 = never set */
    int crypto_algo;                /* NETW_ENCRYPT_NONE or NETW_ENCRYPT_OPENSSL */
    int user_id;                    /* caller-chosen id for the library messages */
    int nb_running_threads;         /* under eventbolt */
    int wait_close_timeout;         /* seconds netw_close waits for the threads (option 1024) */
    int option_512;                 /* ms netw_stop_thr_engine waits before the shutdown; <0: default */
    int close_drain_timeout;        /* seconds netw_close drains incoming data (option 4096) */
    int tls_accept_timeout;         /* ms for the TLS handshake of an accepted peer (option 8192) */
    int is_udp;                     /* 1 for a UDP record */
    std::atomic<int> state;         /* one of NETW_RUN, _EXIT_ASKED, _EXITED, _ERROR */
    NETW_SEND_FUNC send_data_fn;    /* whole-buffer send of the send thread */
    NETW_RECV_FUNC recv_data_fn;    /* whole-buffer receive of the receive thread */
    NETW_SEND_FUNC send_once_fn;    /* one-call send */
    NETW_RECV_FUNC recv_once_fn;    /* one-call receive */
    const SSL_METHOD *method;       /* TLS method (TLS set-up) */
    SSL_CTX *ctx;                   /* TLS context, owned when this record made it */
    SSL *ssl;                       /* TLS connection object */
    char *certificate;              /* certificate file path (owned) */
    char *key;                      /* private key file path (owned) */
    NETWORK_LINK link;
    LIST *send_buf;                 /* K_STR payloads to send; under sendbolt */
    LIST *recv_buf;                 /* K_STR payloads received; under recvbolt */
    pthread_t send_thr, recv_thr;
    pthread_mutex_t sendbolt, recvbolt, eventbolt;
    sem_t send_blocker;             /* posted per queued payload and per stopping state change */
    LIST *pools;                    /* pools holding this record (not owned) */
    char errors[NETW_ERROR_RING_SIZE][NETW_ERROR_TEXT_SIZE]; /* error ring; under errorbolt */
    int nb_errors;                  /* texts in the ring, 0..8 */
    int next_error;                 /* slot of the next text, 0..7 */
    int compression;                /* NETW_COMPRESSION_* of the send thread */
    int64_t resolve_time, connect_time; /* microseconds, kept by the connect family */
    pthread_mutex_t errorbolt;      /* guards the error ring: any thread may write it */
    pthread_mutex_t sslbolt;        /* the send and receive threads use `ssl` under it, one at a time */
    int thr_start_aborted;          /* under eventbolt: the receive thread must end unstarted */
    std::atomic<uint64_t> frames_received; /* whole frames the receive thread has queued */
};

/* Creation, options and state */
NETWORK *netw_new(size_t send_list_limit, size_t recv_list_limit); /* (size_t)-1 or 0: no limit */
int netw_free_record(NETWORK **netw);   /* frees what the record owns and the record, *netw NULL;
                                           leaves the socket, TLS and threads to netw_close */
int netw_setsockopt(NETWORK *netw, int optname, int value); /* NETW_SO_* / NETW_OPT_* keys */
int netw_set_compression_mode(NETWORK *netw, unsigned int mode); /* 0, 1 or 2 */
int netw_set_blocking(NETWORK *netw, unsigned long is_blocking); /* FALSE leaves the record valid */
int netw_set_user_id(NETWORK *netw, int id);
int netw_get_state(NETWORK *netw, int *state, int *thr_engine_status); /* each optional */
int netw_set(NETWORK *netw, int flag);  /* every action whose bit is set, in the fixed order */
int netw_get_queue_status(NETWORK *netw, size_t *nb_to_send, size_t *nb_to_read);

/* Queues and the thread engine */
int netw_add_msg(NETWORK *netw, K_STR *msg);            /* adopts msg on TRUE */
int netw_add_secret_msg(NETWORK *netw, K_STR *msg);     /* the same for bytes holding a secret (a password):
                                                           never compressed, and they and the send
                                                           thread's frame copy are overwritten before
                                                           they are freed, sent or not */
int netw_add_msg_ex(NETWORK *netw, char *data, unsigned int length); /* adopts the heap buffer */
K_STR *netw_get_msg(NETWORK *netw);                     /* oldest payload (caller's) or NULL */
K_STR *netw_wait_msg(NETWORK *netw, unsigned int refresh, size_t timeout); /* microseconds; 0: no time-out;
                                                   a time-out or a stopped link is logged and in the ring */
/* The same wait, quiet, for callers that poll often and judge silence themselves: it also ends when
   the state word has any of stop_bits (NETW_EXITED and NETW_ERROR always end it); *out_state
   (optional) gets the last state read. NULL on a time-out or a stop. */
K_STR *netw_await_msg(NETWORK *netw, unsigned int refresh, size_t timeout, int stop_bits, int *out_state);
int netw_start_thr_engine(NETWORK *netw);               /* receive thread, then send thread */
int netw_stop_thr_engine(NETWORK *netw);                /* quit word, bounded wait, joins */
void netw_get_traffic_totals(uint64_t *sent, uint64_t *received); /* library-wide, optional outs */
uint64_t netw_frames_received(NETWORK *netw);           /* whole frames queued so far (0 for NULL) */
/* Ends a live link at once, from any thread: the state becomes NETW_ERROR and the socket is shut
   down both ways, so that threads blocked on a silent peer return (a frame begun and never ended
   is freed) and netw_close need not wait for them. The reason goes to the error ring and the log. */
int netw_abort(NETWORK *netw, const char *reason);

/* The silence watch: a link on which no whole frame has arrived for a bound is lost. Only whole
   frames count, so a frame begun and never finished is silence too, however many of its bytes
   come. Times are seconds of one monotonic clock of the caller's choice. The record is the
   caller's; one thread uses it. */
struct NETW_SILENCE_WATCH {
    NETWORK *netw;    /* the link watched; NULL before the start */
    uint64_t frames;  /* its frame count at the last look */
    double since;     /* when that count was first seen (or the watch started) */
};
void netw_silence_watch_start(NETW_SILENCE_WATCH *watch, NETWORK *netw, double now);
/* Seconds without a whole frame up to now (0 when the watch is on another link or none). */
double netw_silence_seconds(NETW_SILENCE_WATCH *watch, double now);
/* TRUE when the link went limit seconds or more without a whole frame: it is then ended with
   netw_abort (its state shows the loss) and the watch lets it go. FALSE while frames come, and
   when the watch holds no link. */
int netw_silence_watch(NETW_SILENCE_WATCH *watch, double now, double limit);
void *netw_send_func(void *netw);                       /* send thread body; arg is the NETWORK */
void *netw_recv_func(void *netw);                       /* receive thread body */

/* Transport: TCP (installed by netw_new) and connected UDP. */
ssize_t send_data(NETWORK *netw, const char *buf, size_t size);      /* whole buffer */
ssize_t recv_data(NETWORK *netw, char *buf, size_t size);            /* whole buffer; size 0 gives 0 */
ssize_t send_data_once(NETWORK *netw, const char *buf, size_t size); /* one call, maybe partial */
ssize_t recv_data_once(NETWORK *netw, char *buf, size_t size);
ssize_t send_udp_data(NETWORK *netw, const char *buf, size_t size);  /* one datagram */
ssize_t recv_udp_data(NETWORK *netw, char *buf, size_t size);

/* The PHP text framing on a bare socket. */
int send_php(SOCKET s, int code, const char *buf, int len);          /* bytes of buf sent, or -1 */
int recv_php_ex(SOCKET s, int *code, char **buf, size_t max_size);   /* size, or -1; 0: default cap */
int recv_php(SOCKET s, int *code, char **buf);                       /* with the default cap */
int _recv_php_part(SOCKET s, char *buf, size_t len, const char *what); /* exactly len bytes */

/* Error rings. The connection's ring is locked; netw_get_error copies the text into the calling
   thread's own buffer for that index, valid until the thread asks for the same index again. */
void netw_add_error(NETWORK *netw, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void netw_vadd_error(NETWORK *netw, const char *fmt, va_list args);
int netw_get_error_count(NETWORK *netw);
const char *netw_get_error(NETWORK *netw, int i);       /* 0 = oldest; NULL when out of range */
void netw_clear_errors(NETWORK *netw);
void netw_add_thread_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int netw_get_thread_error_count(void);
const char *netw_get_thread_error(int i);
void netw_clear_thread_errors(void);

/* Flag names */
const char *netw_flag_name(unsigned int value);          /* NULL for a value that is no flag */
unsigned int netw_flag_value(const char *name);          /* NETW_FLAG_UNKNOWN when unknown */
unsigned int netw_flag_value_from_suffix(const char *name, int skip); /* compares from char skip */
int netw_is_flag_value(unsigned int value);
int netw_is_flag_name(const char *name);

/* Utilities */
int netw_init_wsa(int mode, int major, int minor);  /* 1 start, 0 stop, other: the started flag */
int netw_set_no_inherit(int flag);                  /* returns the previous process-wide flag */
int netw_get_no_inherit(void);
int netw_set_close_on_exec(int on);                 /* the same flag under the web library's name */
const void *netw_sockaddr_addr(const struct sockaddr *sa); /* IPv4 address, else the IPv6 one */
uint64_t netw_htonll(uint64_t value);
uint64_t netw_ntohll(uint64_t value);
char *wchar_to_char(const wchar_t *wstr);           /* low byte of each unit; caller frees */
int netw_stub_zero(void);
