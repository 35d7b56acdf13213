/*
 * Runs a framed message link over a socket: callers queue messages, a send thread turns each into
 * a frame, and a receive thread turns incoming frames into queued messages. A frame is a 32-bit
 * state word, a 32-bit length and the payload, numbers big-endian; a lone NETW_EXIT_ASKED word
 * ends the link. Each queue has its own mutex, eventbolt guards state changes and the thread
 * count, and the semaphore send_blocker wakes the send thread. A started engine must be stopped
 * before netw_free_record. The PHP framing at the end works on a bare socket.
 */
#include "k_network.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <openssl/crypto.h>

#include "k_lz4.h"
#include "k_time.h"
#include "k_zlib.h"

static_assert(std::atomic<int>::is_always_lock_free, "the state words are read without a lock");

namespace {

/* Library-wide traffic totals, before compression on the way out and after it on the way in. */
std::atomic<uint64_t> g_bytes_sent{0};
std::atomic<uint64_t> g_bytes_received{0};

/* The socket library's started flag and the no-inherit flag, shared by every set-up. */
std::atomic<int> g_wsa_started{0};
// Holds only 0 or 1, since netw_set_no_inherit reduces its argument before storing it.
std::atomic<int> g_no_inherit{0};

/* The ring of the calling thread, for failures that come before any NETWORK exists. */
struct ERROR_RING {
    char texts[NETW_ERROR_RING_SIZE][NETW_ERROR_TEXT_SIZE];
    // Texts held, from 0 up to NETW_ERROR_RING_SIZE, where it stays once the ring is full.
    int count;
    // Slot the next text goes to; in a full ring this is also the oldest text.
    int next;
};
thread_local ERROR_RING t_ring;
/* Copies handed out by netw_get_error: the connection's ring may be rewritten by another thread
   at any time, so its readers never get a pointer into it. */
thread_local char t_error_copy[NETW_ERROR_RING_SIZE][NETW_ERROR_TEXT_SIZE];

// Writes at *next and moves it on, wrapping at the end, so a full ring loses its oldest text
// first. Longer texts are cut to the slot. It takes no lock: the caller holds errorbolt for a
// connection's ring, and the thread's own ring needs none.
void ring_add(char (*texts)[NETW_ERROR_TEXT_SIZE], int *count, int *next, const char *text) {
    snprintf(texts[*next], NETW_ERROR_TEXT_SIZE, "%s", text);
    *next = (*next + 1) % NETW_ERROR_RING_SIZE;
    if (*count < NETW_ERROR_RING_SIZE) (*count)++;
}

// Turns index i, counted from the oldest text, into a slot. In a ring of 8 with count 3 and next
// 1, index 0 gives (1 - 3 + 8 + 0) % 8 = 6, then 7 and 0 follow. Adding the ring size keeps the
// left side of % from going negative.
int ring_slot(int count, int next, int i) {
    return (next - count + NETW_ERROR_RING_SIZE + i) % NETW_ERROR_RING_SIZE;
}

/* The system's text for an error code, held for the length of one full expression. */
struct SysText {
    char buf[K_NET_ERROR_TEXT_MAX];
    // NETW_FAIL expands its arguments twice, so a SysText inside it is built twice, with logging
    // calls in between. The callers therefore save the error code in a local first instead of
    // reading errno in the argument.
    explicit SysText(int code) { k_net_error_text(code, buf, sizeof(buf)); }
};

inline size_t sock_id(const NETWORK *netw) { return (size_t)netw->link.sock; }
inline const char *ip_text(const NETWORK *netw) { return netw->link.ip ? netw->link.ip : "NULL"; }
// Gives a printable text for any value, because netw_flag_name returns NULL for a number that is
// no single known flag and these results go to %s.
inline const char *flag_text(unsigned v) {
    const char *name = netw_flag_name(v);
    return name ? name : "NULL";
}

/* Settings that the application may change while the threads read them. */
inline int load_setting(int &field) { return std::atomic_ref<int>(field).load(std::memory_order_relaxed); }
inline void store_setting(int &field, int v) { std::atomic_ref<int>(field).store(v, std::memory_order_relaxed); }

// One post stands for one reason to look again: a queued message or a changed state. Posts may
// outnumber messages, and the send thread copes with a wake that finds nothing.
void post(NETWORK *netw) { sem_post(&netw->send_blocker); }

// A signal can end sem_wait without a post having been taken, so EINTR goes back to waiting.
void wait_post(NETWORK *netw) {
    while (sem_wait(&netw->send_blocker) != 0 && errno == EINTR) {
    }
}

// Holds eventbolt for the length of a scope, so early returns inside that scope release it too.
// The mutex is not made recursive here, so code under this lock must not call set_state_locked or
// anything else that takes eventbolt.
struct EventLock {
    explicit EventLock(NETWORK *n) : m(&n->eventbolt) { pthread_mutex_lock(m); }
    ~EventLock() { pthread_mutex_unlock(m); }
    pthread_mutex_t *m;
};

// The state is atomic and may be read without the lock. Writes still take eventbolt, so that they
// cannot fall between the check and the change made by a start, a stop or netw_set.
void set_state_locked(NETWORK *netw, int state) {
    EventLock lock(netw);
    netw->state.store(state);
}

// Writes the most significant byte first whatever the host's byte order: 0x01020304 becomes 01 02
// 03 04. Going byte by byte also means p needs no alignment.
inline void put_be32(unsigned char *p, uint32_t v) {
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

// Each byte is widened to uint32_t before its shift; a byte of 0x80 or more shifted by 24 as a
// plain int would reach the sign bit.
inline uint32_t get_be32(const unsigned char *p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

/* The error classes of the transport functions, in this system's errno names. */
inline bool is_would_block(int e) { return e == EAGAIN || e == EWOULDBLOCK; }
// EPIPE appears only in the send list, since it reports writing to a connection that can no longer
// take data. These codes end a transfer as NETW_TRANSPORT_GONE, a normal end, and not as an error.
inline bool in_d_send(int e) { return e == EPIPE || e == ECONNRESET || e == ENOTCONN || e == ESHUTDOWN; }
inline bool in_d_recv(int e) { return e == ECONNRESET || e == ENOTCONN || e == ESHUTDOWN; }
inline bool in_d_once_recv(int e) { return e == ECONNRESET || e == ENOTCONN; }
inline bool in_d_udp(int e) { return e == ECONNRESET || e == ENOTCONN; }


}  // namespace

/* A failure text for the connection's error ring and the log, from the calling place. */
#define NETW_FAIL(__NETW__, ...)                  \
    do {                                          \
        netw_add_error((__NETW__), __VA_ARGS__);  \
        k_log(LOG_ERR, __VA_ARGS__);              \
    } while (0)

/* ------------------------------------------------------------------ error rings */

void netw_vadd_error(NETWORK *netw, const char *fmt, va_list args) {
    // The text is formatted into a local before errorbolt is taken, which keeps the lock to one
    // short copy. A NULL connection is ignored, so failure paths can report without testing first.
    if (!netw || !fmt) return;
    char text[NETW_ERROR_TEXT_SIZE];
    vsnprintf(text, sizeof(text), fmt, args);
    pthread_mutex_lock(&netw->errorbolt);
    ring_add(netw->errors, &netw->nb_errors, &netw->next_error, text);
    pthread_mutex_unlock(&netw->errorbolt);
}

void netw_add_error(NETWORK *netw, const char *fmt, ...) {
    if (!netw || !fmt) return;
    va_list args;
    va_start(args, fmt);
    netw_vadd_error(netw, fmt, args);
    va_end(args);
}

int netw_get_error_count(NETWORK *netw) {
    if (!netw) return 0;
    pthread_mutex_lock(&netw->errorbolt);
    const int count = netw->nb_errors;
    pthread_mutex_unlock(&netw->errorbolt);
    return count;
}

// Index 0 is the oldest text still held. The copy goes to slot i of the calling thread's own
// buffer, so the returned pointer stays good until this thread asks for the same index again, and
// texts of different indexes can be used side by side.
const char *netw_get_error(NETWORK *netw, int i) {
    if (!netw || i < 0) return NULL;
    const char *out = NULL;
    pthread_mutex_lock(&netw->errorbolt);
    if (i < netw->nb_errors) {
        memcpy(t_error_copy[i], netw->errors[ring_slot(netw->nb_errors, netw->next_error, i)], NETW_ERROR_TEXT_SIZE);
        out = t_error_copy[i];
    }
    pthread_mutex_unlock(&netw->errorbolt);
    return out;
}

// Only the counters are reset. The old texts stay in their slots, but netw_get_error tests the
// count first and so cannot reach them.
void netw_clear_errors(NETWORK *netw) {
    if (!netw) return;
    pthread_mutex_lock(&netw->errorbolt);
    netw->nb_errors = 0;
    netw->next_error = 0;
    pthread_mutex_unlock(&netw->errorbolt);
}

// Formats into a local first, so an argument may itself point into this thread's ring, such as a
// text from netw_get_thread_error, without being overwritten while it is read.
void netw_add_thread_error(const char *fmt, ...) {
    if (!fmt) return;
    char text[NETW_ERROR_TEXT_SIZE];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    ring_add(t_ring.texts, &t_ring.count, &t_ring.next, text);
}

int netw_get_thread_error_count(void) { return t_ring.count; }

// Unlike netw_get_error this returns a pointer into the ring itself. No other thread writes there,
// but the text changes once later errors of this thread wrap round to its slot.
const char *netw_get_thread_error(int i) {
    if (i < 0 || i >= t_ring.count) return NULL;
    return t_ring.texts[ring_slot(t_ring.count, t_ring.next, i)];
}

void netw_clear_thread_errors(void) {
    t_ring.count = 0;
    t_ring.next = 0;
}

/* ------------------------------------------------------------------ flag names */

namespace {
struct FLAG_ROW {
    const char *name;
    unsigned value;
};
// Ties the flag names to their values for the lookups below, which scan from the top and take the
// first match. A flag missing from this table prints as "NULL" in the logs and is unknown to the
// name lookups.
const FLAG_ROW g_flags[] = {
    {"NETW_CLIENT", NETW_CLIENT},
    {"NETW_SERVER", NETW_SERVER},
    {"NETW_RESTART_TIMER", NETW_RESTART_TIMER},
    {"NETW_EMPTY_SENDBUF", NETW_EMPTY_SENDBUF},
    {"NETW_EMPTY_RECVBUF", NETW_EMPTY_RECVBUF},
    {"NETW_RUN", NETW_RUN},
    {"NETW_EXIT_ASKED", NETW_EXIT_ASKED},
    {"NETW_EXITED", NETW_EXITED},
    {"NETW_ERROR", NETW_ERROR},
    {"NETW_ENCRYPT_NONE", NETW_ENCRYPT_NONE},
    {"NETW_ENCRYPT_OPENSSL", NETW_ENCRYPT_OPENSSL},
    {"NETW_THR_ENGINE_STARTED", NETW_THR_ENGINE_STARTED},
    {"NETW_THR_ENGINE_STOPPED", NETW_THR_ENGINE_STOPPED},
    {"NETW_DESTROY_RECVBUF", NETW_DESTROY_RECVBUF},
    {"NETW_DESTROY_SENDBUF", NETW_DESTROY_SENDBUF},
    {"NETW_COMPRESSED_ZLIB", NETW_COMPRESSED_ZLIB},
    {"NETW_COMPRESSED_LZ4", NETW_COMPRESSED_LZ4},
};
}  // namespace

// Looks for an exact match, so a combination of flags has no name, and a state word carrying a
// compression flag gives NULL.
const char *netw_flag_name(unsigned int value) {
    for (const FLAG_ROW &row : g_flags)
        if (row.value == value) return row.name;
    return NULL;
}

unsigned int netw_flag_value(const char *name) { return netw_flag_value_from_suffix(name, 0); }

// Compares name with each flag name less its first skip characters: with skip 5, "CLIENT" matches
// NETW_CLIENT. The length test comes first because row.name + skip would otherwise point beyond
// the end of a shorter name.
unsigned int netw_flag_value_from_suffix(const char *name, int skip) {
    if (!name || skip < 0) return NETW_FLAG_UNKNOWN;
    for (const FLAG_ROW &row : g_flags) {
        if ((size_t)skip <= strlen(row.name) && strcmp(name, row.name + skip) == 0) return row.value;
    }
    return NETW_FLAG_UNKNOWN;
}

int netw_is_flag_value(unsigned int value) { return netw_flag_name(value) ? TRUE : FALSE; }

// Compares the names directly instead of going through netw_flag_value, so the answer does not
// depend on what value a known flag has.
int netw_is_flag_name(const char *name) {
    if (!name) return FALSE;
    for (const FLAG_ROW &row : g_flags)
        if (strcmp(name, row.name) == 0) return TRUE;
    return FALSE;
}

/* ------------------------------------------------------------------ utilities */

int netw_init_wsa(int mode, int major, int minor) {
    (void)major;
    (void)minor;
    // Mode 1 starts the socket layer unless it is started already, mode 0 stops it, and any other
    // mode changes nothing and returns the started flag. Starts are not counted, so a single mode
    // 0 call undoes however many mode 1 calls came before.
    if (mode == 1) {
        if (!g_wsa_started.load()) {
            if (!k_net_platform_start()) {
                g_wsa_started.store(0);
                return FALSE;
            }
            g_wsa_started.store(1);
        }
        return TRUE;
    }
    if (mode == 0) {
        if (g_wsa_started.load() && k_net_platform_stop()) g_wsa_started.store(0);
        return TRUE;
    }
    return g_wsa_started.load();
}

// Returns the previous setting, so a caller can put it back afterwards; the exchange makes the
// read and the write one step.
int netw_set_no_inherit(int flag) { return g_no_inherit.exchange(flag ? 1 : 0); }

int netw_get_no_inherit(void) { return g_no_inherit.load(); }

int netw_set_close_on_exec(int on) { return netw_set_no_inherit(on); }

const void *netw_sockaddr_addr(const struct sockaddr *sa) {
    __k_assert(sa, return NULL);
    // Any family other than AF_INET is read as IPv6, so the caller must pass one of the two. The
    // result points into sa and lives no longer than it does.
    if (sa->sa_family == AF_INET) return &reinterpret_cast<const struct sockaddr_in *>(sa)->sin_addr;
    return &reinterpret_cast<const struct sockaddr_in6 *>(sa)->sin6_addr;
}

// Converts each 32-bit half with htonl and swaps the halves. On a little-endian host
// 0x0102030405060708 becomes 0x0807060504030201, which lies in memory as 01 to 08.
uint64_t netw_htonll(uint64_t value) {
    return ((uint64_t)htonl((uint32_t)(value & 0xffffffffu)) << 32) | (uint64_t)htonl((uint32_t)(value >> 32));
}

uint64_t netw_ntohll(uint64_t value) {
    return ((uint64_t)ntohl((uint32_t)(value & 0xffffffffu)) << 32) | (uint64_t)ntohl((uint32_t)(value >> 32));
}

char *wchar_to_char(const wchar_t *pwchar) {
    __k_assert(pwchar, return NULL);
    size_t n = 0;
    while (((unsigned long)pwchar[n] & 0xffu) != 0) n++;
    // The length was counted on the same low bytes that are copied below, so the copy holds no
    // zero before its end. The result belongs to the caller.
    char *filePathC = NULL;
    K_ALLOC(filePathC, char, n + 1);
    if (!filePathC) return NULL;
    for (size_t i = 0; i < n; i++) filePathC[i] = (char)((unsigned long)pwchar[i] & 0xffu);
    return filePathC;
}

int netw_stub_zero(void) { return 0; }

/* ------------------------------------------------------------------ the record */

namespace {

/* One of the record's locks: how netw_new makes it, what it logs when it cannot, and how a
   later failure undoes it. */
struct NETW_SYNC_STAGE {
    // Logged when make fails; the undoing of the earlier stages logs nothing.
    const char *failure;
    bool (*make)(NETWORK *);
    void (*unmake)(NETWORK *);
};

// The member pointer is a template argument, so each mutex gets a plain function of its own that
// fits the table's function pointers.
template <pthread_mutex_t NETWORK::*M>
bool make_mutex(NETWORK *netw) { return pthread_mutex_init(&(netw->*M), NULL) == 0; }
template <pthread_mutex_t NETWORK::*M>
void unmake_mutex(NETWORK *netw) { pthread_mutex_destroy(&(netw->*M)); }
// The count starts at 0, so a new send thread sleeps until the first post. The middle 0 keeps the
// semaphore private to this process.
bool make_send_blocker(NETWORK *netw) { return sem_init(&netw->send_blocker, 0, 0) == 0; }
void unmake_send_blocker(NETWORK *netw) { sem_destroy(&netw->send_blocker); }

/* The semaphore's failure keeps the eventbolt text that logs have always shown for it. */
const NETW_SYNC_STAGE netw_sync_stages[] = {
    {"Error initializing netw -> sendbolt", make_mutex<&NETWORK::sendbolt>, unmake_mutex<&NETWORK::sendbolt>},
    {"Error initializing netw -> recvbolt", make_mutex<&NETWORK::recvbolt>, unmake_mutex<&NETWORK::recvbolt>},
    {"Error initializing netw -> eventbolt", make_mutex<&NETWORK::eventbolt>, unmake_mutex<&NETWORK::eventbolt>},
    {"Error initializing netw -> eventbolt", make_send_blocker, unmake_send_blocker},
    {"Error initializing netw -> errorbolt", make_mutex<&NETWORK::errorbolt>, unmake_mutex<&NETWORK::errorbolt>},
    {"Error initializing netw -> sslbolt", make_mutex<&NETWORK::sslbolt>, unmake_mutex<&NETWORK::sslbolt>},
};
constexpr size_t NETW_SYNC_STAGE_COUNT = sizeof(netw_sync_stages) / sizeof(netw_sync_stages[0]);

}  // namespace

// Builds a record that has no socket yet and whose engine is stopped. The -1 settings mean "not
// set", and the transport starts as plain TCP through the four function pointers, which a caller
// can replace. Any failure returns NULL with everything made so far released.
NETWORK *netw_new(size_t send_list_limit, size_t recv_list_limit) {
    NETWORK *netw = NULL;
    K_ALLOC(netw, NETWORK, 1);
    __k_assert(netw, return NULL);

    // The record comes from a C allocation, which runs no constructors, so the atomics are built
    // in place. netw_free_record ends their lives by hand to match.
    new (&netw->engine_state) std::atomic<int>(NETW_THR_ENGINE_STOPPED);
    new (&netw->state) std::atomic<int>(NETW_EXITED);
    new (&netw->frames_received) std::atomic<uint64_t>(0);
    netw->backlog = -1;
    netw->mode = -1;
    netw->send_pause = 0;
    netw->so_reuseaddr = netw->so_keepalive = netw->tcp_nodelay = netw->so_sndbuf = -1;
    netw->so_rcvbuf = netw->so_sndtimeo = netw->so_rcvtimeo = netw->so_linger = -1;
    netw->crypto_algo = NETW_ENCRYPT_NONE;
    netw->user_id = -1;
    netw->wait_close_timeout = -1;
    netw->option_512 = -1;
    netw->close_drain_timeout = -1;
    netw->tls_accept_timeout = 0;
    netw->send_data_fn = send_data;
    netw->recv_data_fn = recv_data;
    netw->send_once_fn = send_data_once;
    netw->recv_once_fn = recv_data_once;
    netw->link.sock = INVALID_SOCKET;
    netw->link.is_blocking = 1;
    netw->compression = NETW_COMPRESSION_ZLIB;

    /* Each lock is made in this order; a failure unwinds only the ones made before it. */
    size_t made = 0;
    while (made < NETW_SYNC_STAGE_COUNT && netw_sync_stages[made].make(netw)) made++;
    // made is the index of the stage that failed. If stage 3 fails, its text is logged and stages
    // 2, 1 and 0 are undone in that order.
    if (made < NETW_SYNC_STAGE_COUNT) {
        k_log(LOG_ERR, "%s", netw_sync_stages[made].failure);
        while (made > 0) netw_sync_stages[--made].unmake(netw);
        free(netw);
        return NULL;
    }
    /* From here on netw_free_record can release a partly made record. */
    if (!(netw->recv_buf = new_generic_list(recv_list_limit)))
        k_log(LOG_ERR, "Error when creating receive list with %zu item limit", recv_list_limit);
    else if (!(netw->send_buf = new_generic_list(send_list_limit)))
        k_log(LOG_ERR, "Error when creating send list with %zu item limit", send_list_limit);
    else if (!(netw->pools = new_generic_list((size_t)-1)))
        k_log(LOG_ERR, "Error when creating pools list");
    else
        return netw;
    netw_free_record(&netw);
    return NULL;
}

// Neither stops the threads nor closes the socket, so the engine must be stopped first: a thread
// still running would use destroyed locks and freed memory. The NULL tests on the lists are needed
// because netw_new also comes here when one of its lists could not be made.
int netw_free_record(NETWORK **netw) {
    __k_assert(netw && (*netw), return FALSE);
    NETWORK *n = *netw;
    free(n->link.ip);
    free(n->link.port);
    if (n->link.rhost) freeaddrinfo(n->link.rhost);
    free(n->key);
    free(n->certificate);
    // Messages still queued go through the destroy function given at their push, so a secret left
    // unsent is wiped here as well.
    if (n->send_buf) list_destroy(&n->send_buf);
    if (n->recv_buf) list_destroy(&n->recv_buf);
    /* The record does not own its pools: the list has no destructors. */
    if (n->pools) list_destroy(&n->pools);
    pthread_mutex_destroy(&n->sendbolt);
    pthread_mutex_destroy(&n->recvbolt);
    pthread_mutex_destroy(&n->eventbolt);
    pthread_mutex_destroy(&n->errorbolt);
    pthread_mutex_destroy(&n->sslbolt);
    sem_destroy(&n->send_blocker);
    n->frames_received.~atomic();
    n->state.~atomic();
    n->engine_state.~atomic();
    free(n);
    *netw = NULL;
    return TRUE;
}

namespace {

// Saves the error code before anything else runs, since logging may change errno. The failure goes
// both to the connection's ring and to the log.
int apply_sockopt(NETWORK *netw, int level, int optname, const void *value, socklen_t size, const char *name) {
    if (setsockopt(netw->link.sock, level, optname, value, size) == 0) return TRUE;
    const int err = k_net_last_error();
    NETW_FAIL(netw, "Error from setsockopt(%s) on socket %zu. neterrno: %s", name, sock_id(netw), SysText(err).buf);
    return FALSE;
}

int apply_int(NETWORK *netw, int level, int optname, int value, const char *name) {
    return apply_sockopt(netw, level, optname, &value, sizeof(value), name);
}

int apply_timeout(NETWORK *netw, int optname, int msec, const char *name) {
    if (k_net_set_timeout_msec(netw->link.sock, optname, msec) == 0) return TRUE;
    const int err = k_net_last_error();
    NETW_FAIL(netw, "Error from setsockopt(%s) on socket %zu. neterrno: %s", name, sock_id(netw), SysText(err).buf);
    return FALSE;
}

}  // namespace

// The record is updated only after the system accepted the value, so its fields show what is in
// force. For TCP_NODELAY, the buffer sizes and the time-outs a negative value makes no system call
// and is only recorded, leaving the socket as it was. SO_REUSEADDR and SO_KEEPALIVE pass any value
// on. The socket options need an open socket, while the NETW_OPT settings work without one.
int netw_setsockopt(NETWORK *netw, int optname, int value) {
    __k_assert(netw, return FALSE);
    switch (optname) {
        case NETW_SO_TCP_NODELAY:
            if (value >= 0 && !apply_int(netw, IPPROTO_TCP, TCP_NODELAY, value, "TCP_NODELAY")) return FALSE;
            netw->tcp_nodelay = value;
            return TRUE;
        case NETW_SO_REUSEADDR:
            if (!apply_int(netw, SOL_SOCKET, SO_REUSEADDR, value, "SO_REUSEADDR")) return FALSE;
            netw->so_reuseaddr = value;
            return TRUE;
        case NETW_SO_KEEPALIVE:
            if (!apply_int(netw, SOL_SOCKET, SO_KEEPALIVE, value, "SO_KEEPALIVE")) return FALSE;
            netw->so_keepalive = value;
            return TRUE;
        case NETW_SO_LINGER: {
            struct linger lg;
            // A negative value turns lingering off. Zero turns it on with no time to wait, which
            // on TCP makes close drop unsent data and reset the connection; 5 lets close wait up
            // to 5 seconds.
            lg.l_onoff = value >= 0 ? 1 : 0;
            lg.l_linger = value >= 0 ? value : 0;
            if (!apply_sockopt(netw, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg), "SO_LINGER")) return FALSE;
            netw->so_linger = value;
            return TRUE;
        }
        case NETW_SO_SNDBUF:
            if (value >= 0 && !apply_int(netw, SOL_SOCKET, SO_SNDBUF, value, "SO_SNDBUF")) return FALSE;
            netw->so_sndbuf = value;
            return TRUE;
        case NETW_SO_RCVBUF:
            if (value >= 0 && !apply_int(netw, SOL_SOCKET, SO_RCVBUF, value, "SO_RCVBUF")) return FALSE;
            netw->so_rcvbuf = value;
            return TRUE;
        case NETW_SO_SNDTIMEO:
            if (value >= 0 && !apply_timeout(netw, SO_SNDTIMEO, value, "SO_SNDTIMEO")) return FALSE;
            netw->so_sndtimeo = value;
            return TRUE;
        case NETW_SO_RCVTIMEO:
            if (value >= 0 && !apply_timeout(netw, SO_RCVTIMEO, value, "SO_RCVTIMEO")) return FALSE;
            netw->so_rcvtimeo = value;
            return TRUE;
        // The running threads or a stop in progress may read this setting and the send pause, so
        // these two are stored atomically.
        case NETW_OPT_THR_STOP_WAIT: store_setting(netw->option_512, value); return TRUE;
        case NETW_OPT_WAIT_CLOSE_TIMEOUT: netw->wait_close_timeout = value; return TRUE;
        case NETW_OPT_SEND_PAUSE: store_setting(netw->send_pause, value); return TRUE;
        case NETW_OPT_CLOSE_DRAIN_TIMEOUT: netw->close_drain_timeout = value; return TRUE;
        case NETW_OPT_TLS_ACCEPT_TIMEOUT: netw->tls_accept_timeout = value < 0 ? 0 : value; return TRUE;
        default: NETW_FAIL(netw, "%d is not a supported setsockopt", optname); return FALSE;
    }
}

int netw_set_compression_mode(NETWORK *netw, unsigned int mode) {
    __k_assert(netw, return FALSE);
    // Relies on NETW_COMPRESSION_LZ4 being the highest mode. The new mode applies from the next
    // message the send thread takes, and queued messages are not tied to the mode in force when
    // they were added.
    if (mode > NETW_COMPRESSION_LZ4) {
        k_log(LOG_ERR, "netw_set_compression_mode: unknown mode %d", (int)mode);
        return FALSE;
    }
    store_setting(netw->compression, (int)mode);
    return TRUE;
}

int netw_set_blocking(NETWORK *netw, unsigned long is_blocking) {
    __k_assert(netw, return FALSE);
    if (k_net_set_blocking(netw->link.sock, is_blocking ? 1 : 0) != 0) {
        const int err = k_net_last_error();
        NETW_FAIL(netw, "ioctlsocket failed with error: %d , neterrno: %s", -1, SysText(err).buf);
        return FALSE;
    }
    // Updated only after the system call succeeded, so the record's idea of the mode stays that of
    // the socket.
    netw->link.is_blocking = is_blocking ? 1 : 0;
    return TRUE;
}

int netw_set_user_id(NETWORK *netw, int id) {
    __k_assert(netw, return FALSE);
    netw->user_id = id;
    return TRUE;
}

int netw_get_state(NETWORK *netw, int *state, int *thr_engine_status) {
    if (!netw) {
        k_log(LOG_ERR, "Can't get status of a NULL network");
        return FALSE;
    }
    // Both values are read under one lock, so the pair cannot straddle a stop, which changes the
    // two together. Either pointer may be NULL.
    EventLock lock(netw);
    if (state) *state = netw->state.load();
    if (thr_engine_status) *thr_engine_status = netw->engine_state.load();
    return TRUE;
}

// Takes several flags in one call: the queue flags are handled first, each under its queue's
// mutex, then mode, state and engine state together under eventbolt. The locks are taken one after
// another and not nested. The other queue functions test the list pointer under the same mutexes,
// so a NULL queue counts 0, yields no message and refuses a push.
int netw_set(NETWORK *netw, int flag) {
    __k_assert(netw, return FALSE);
    if (flag & NETW_EMPTY_SENDBUF) {
        pthread_mutex_lock(&netw->sendbolt);
        if (netw->send_buf) list_empty(netw->send_buf);
        pthread_mutex_unlock(&netw->sendbolt);
    }
    if (flag & NETW_EMPTY_RECVBUF) {
        pthread_mutex_lock(&netw->recvbolt);
        if (netw->recv_buf) list_empty(netw->recv_buf);
        pthread_mutex_unlock(&netw->recvbolt);
    }
    if (flag & NETW_DESTROY_SENDBUF) {
        pthread_mutex_lock(&netw->sendbolt);
        if (netw->send_buf) list_destroy(&netw->send_buf);
        pthread_mutex_unlock(&netw->sendbolt);
    }
    if (flag & NETW_DESTROY_RECVBUF) {
        pthread_mutex_lock(&netw->recvbolt);
        if (netw->recv_buf) list_destroy(&netw->recv_buf);
        pthread_mutex_unlock(&netw->recvbolt);
    }
    {
        EventLock lock(netw);
        if (flag & NETW_CLIENT) netw->mode = NETW_CLIENT;
        if (flag & NETW_SERVER) netw->mode = NETW_SERVER;
        /* Tested in this order so that the last one given wins. */
        if (flag & NETW_RUN) netw->state.store(NETW_RUN);
        if (flag & NETW_EXITED) netw->state.store(NETW_EXITED);
        if (flag & NETW_ERROR) netw->state.store(NETW_ERROR);
        // Tested after the other states, so asking to exit overrides NETW_RUN, NETW_EXITED and
        // NETW_ERROR given in the same call.
        if (flag & NETW_EXIT_ASKED) netw->state.store(NETW_EXIT_ASKED);
        if (flag & NETW_THR_ENGINE_STARTED) netw->engine_state.store(NETW_THR_ENGINE_STARTED);
        if (flag & NETW_THR_ENGINE_STOPPED) netw->engine_state.store(NETW_THR_ENGINE_STOPPED);
    }
    // The send thread sleeps on its semaphore and reads the state only when woken; without this
    // post an idle one would not notice the change.
    if (flag & (NETW_EXIT_ASKED | NETW_EXITED | NETW_ERROR)) post(netw);
    return TRUE;
}

// The queues are locked one after the other, so the two counts belong to slightly different
// moments and may be out of date on return.
int netw_get_queue_status(NETWORK *netw, size_t *nb_to_send, size_t *nb_to_read) {
    __k_assert(netw, return FALSE);
    pthread_mutex_lock(&netw->sendbolt);
    const size_t to_send = netw->send_buf ? netw->send_buf->nb_items : 0;
    pthread_mutex_unlock(&netw->sendbolt);
    pthread_mutex_lock(&netw->recvbolt);
    const size_t to_read = netw->recv_buf ? netw->recv_buf->nb_items : 0;
    pthread_mutex_unlock(&netw->recvbolt);
    if (nb_to_send) *nb_to_send = to_send;
    if (nb_to_read) *nb_to_read = to_read;
    return TRUE;
}

/* ------------------------------------------------------------------ queues */

namespace {

/* The bytes of a message holding a secret are overwritten before they are freed, sent or not. */
void free_kstr_wiped(void *ptr) {
    // Serves as a mark as well as a destructor: netw_send_func recognises a secret message by
    // finding this function on its list node. Wiping covers the whole allocated length and not
    // only the written part. OPENSSL_cleanse is used because a plain memset just before a free may
    // be optimised away.
    K_STR *str = static_cast<K_STR *>(ptr);
    if (str && str->data) OPENSSL_cleanse(str->data, str->length);
    free_kstr_ptr(str);
}

// The message is in the queue before the post, so the thread that wakes finds it. When the list is
// gone or refuses, FALSE leaves msg with the caller and posts nothing.
int push_to_send(NETWORK *netw, K_STR *msg, LIST_DESTROY_FUNC destroy) {
    pthread_mutex_lock(&netw->sendbolt);
    const int pushed = netw->send_buf ? list_push(netw->send_buf, msg, destroy) : FALSE;
    pthread_mutex_unlock(&netw->sendbolt);
    if (!pushed) return FALSE;
    post(netw);
    return TRUE;
}

}  // namespace

namespace {

// On TRUE the message belongs to the queue and the caller must not touch it again; on FALSE it is
// still the caller's. The empty test looks at length, the allocated size, so a message with
// written 0 is accepted and travels as an empty frame.
int add_msg(NETWORK *netw, K_STR *msg, LIST_DESTROY_FUNC destroy) {
    __k_assert(netw, return FALSE);
    __k_assert(msg, return FALSE);
    __k_assert(msg->data, return FALSE);
    if (msg->length == 0) {
        NETW_FAIL(netw, "Empty messages are not supported. msg(%p)->length=%zu", (void *)msg, msg->length);
        return FALSE;
    }
    // Read before the push, because the send thread may already have sent and freed msg by the
    // time push_to_send returns.
    const size_t written = msg->written;
    if (!push_to_send(netw, msg, destroy)) return FALSE;
    g_bytes_sent.fetch_add(written, std::memory_order_relaxed);
    return TRUE;
}

}  // namespace

int netw_add_msg(NETWORK *netw, K_STR *msg) { return add_msg(netw, msg, free_kstr_ptr); }

int netw_add_secret_msg(NETWORK *netw, K_STR *msg) { return add_msg(netw, msg, free_kstr_wiped); }

// Wraps a raw buffer in a K_STR without copying it. On TRUE the buffer is released with the
// message, so it must be heap memory the caller gives up.
int netw_add_msg_ex(NETWORK *netw, char *data, unsigned int length) {
    if (length == 0) return FALSE;
    __k_assert(netw, return FALSE);
    __k_assert(data, return FALSE);
    K_STR *kstr = NULL;
    K_ALLOC(kstr, K_STR, 1);
    __k_assert(kstr, return FALSE);
    kstr->data = data;
    kstr->length = length;
    kstr->written = length;
    if (!push_to_send(netw, kstr, free_kstr_ptr)) {
        free(kstr); /* the buffer stays the caller's */
        return FALSE;
    }
    return TRUE;
}

// Does not wait: an empty or missing queue gives NULL at once. The message returned belongs to the
// caller, and its bytes enter the received total here and not when they arrive.
K_STR *netw_get_msg(NETWORK *netw) {
    __k_assert(netw, return NULL);
    pthread_mutex_lock(&netw->recvbolt);
    K_STR *msg = (netw->recv_buf && netw->recv_buf->nb_items) ? list_shift(netw->recv_buf, K_STR) : NULL;
    pthread_mutex_unlock(&netw->recvbolt);
    if (msg) g_bytes_received.fetch_add(msg->written, std::memory_order_relaxed);
    return msg;
}

// Polls the queue, sleeping refresh microseconds between looks, until a message comes, the time is
// up or the state holds a stop bit. A timeout of 0 waits without limit. NETW_EXITED and NETW_ERROR
// end the wait in any case; stop_bits adds others, such as NETW_EXIT_ASKED. *out_state gets the
// last state seen, which tells a time-out from an ended link.
K_STR *netw_await_msg(NETWORK *netw, unsigned int refresh, size_t timeout, int stop_bits, int *out_state) {
    __k_assert(netw, return NULL);
    /* A refresh of 0 would spin: count it as one microsecond. */
    const uint64_t step = refresh ? refresh : 1;
    const int stop = stop_bits | NETW_EXITED | NETW_ERROR;
    int state = NETW_RUN;
    if (out_state) *out_state = state;
    /* Elapsed time from the monotonic clock: on a loaded machine a sleep lasts longer than asked,
       and counting sleep steps stretched a 5 s wait to about 10 s. */
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        K_STR *msg = netw_get_msg(netw);
        if (msg) return msg;
        uint64_t nap = step;
        if (timeout != 0) {
            const uint64_t waited = (uint64_t)std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now() - started)
                                        .count();
            if (waited >= (uint64_t)timeout) return NULL;
            // Cuts the last nap to the time left. With refresh 1000 and timeout 2500 the naps ask
            // for 1000, 1000 and then at most 500 microseconds.
            nap = std::min<uint64_t>(step, (uint64_t)timeout - waited);
        }
        sleep_usec(nap);
        {
            EventLock lock(netw);
            state = netw->state.load();
        }
        if (out_state) *out_state = state;
        if (state & stop) {
            /* The receive thread may have queued a last payload before it ended. */
            return netw_get_msg(netw);
        }
    }
}

K_STR *netw_wait_msg(NETWORK *netw, unsigned int refresh, size_t timeout) {
    __k_assert(netw, return NULL);
    // Split into seconds and microseconds for the log line alone: 2500000 prints as 2 secs and
    // 500000 usecs. The wait itself uses refresh as given.
    const unsigned int secs = refresh > 999999 ? refresh / 1000000 : 0;
    const unsigned int usecs = refresh > 999999 ? refresh % 1000000 : refresh;
    k_log(LOG_DEBUG, "wait from socket %zu, refresh: %u usec (%u secs, %u usecs), timeout %zu usec", sock_id(netw),
          refresh, secs, usecs, timeout);
    int state = NETW_RUN;
    K_STR *msg = netw_await_msg(netw, refresh, timeout, 0, &state);
    if (msg) return msg;
    // The state from netw_await_msg decides the error text: a link that ended is reported as no
    // longer running, anything else as a time-out.
    if (state & (NETW_EXITED | NETW_ERROR))
        NETW_FAIL(netw, "got no answer and netw %zu is no more running, state: %s (%u)", sock_id(netw),
                  flag_text((unsigned)state), (unsigned)state);
    else
        NETW_FAIL(netw, "netw %zu, status: %s (%u), timeouted after waiting %zu msecs", sock_id(netw),
                  flag_text((unsigned)state), (unsigned)state, timeout);
    return NULL;
}

void netw_get_traffic_totals(uint64_t *sent, uint64_t *received) {
    if (sent) *sent = g_bytes_sent.load(std::memory_order_relaxed);
    if (received) *received = g_bytes_received.load(std::memory_order_relaxed);
}

/* ------------------------------------------------------------------ threads */

namespace {

// Exit codes of the two threads, turned into words by end_reason. THR_END_STATE_ERROR is shared
// and means that the thread found the error state already set.
enum { THR_END_OK = 0, THR_END_STATE_ERROR = 666 };
enum {
    RECV_END_STATE = 1,
    RECV_END_LENGTH = 2,
    RECV_END_RECORD = 3,
    RECV_END_BUFFER = 4,
    RECV_END_PAYLOAD = 5,
    RECV_END_QUEUE = 6,
    RECV_END_INFLATE = 7,
    RECV_END_OVERSIZED = 8,
};
enum { SEND_END_FRAME = 1, SEND_END_QUIT = 4 };

/* What a thread's exit code says happened, for the line that ends it. */
const char *end_reason(bool receive, int code) {
    if (code == THR_END_STATE_ERROR) return "the connection had already failed";
    if (!receive) return code == SEND_END_QUIT ? "the quit word could not be sent" : "a frame could not be sent";
    switch (code) {
        case RECV_END_STATE: return "the frame's state word could not be read";
        case RECV_END_LENGTH: return "the frame's length could not be read";
        case RECV_END_RECORD: return "no memory for a frame";
        case RECV_END_BUFFER: return "no memory for a frame's payload";
        case RECV_END_PAYLOAD: return "the frame's payload could not be read";
        case RECV_END_QUEUE: return "the receive queue refused a payload";
        case RECV_END_INFLATE: return "a payload did not decompress";
        case RECV_END_OVERSIZED: return "a frame was larger than the limit";
        default: return "unknown";
    }
}

// Common end of both threads. The state is set first, then the post wakes a send thread that may
// be asleep, so the end of the receive thread also ends its partner. The running count goes down
// last, when the thread has nothing left to do, because netw_stop_thr_engine watches it.
void thread_end(NETWORK *netw, bool receive, int code) {
    if (code == THR_END_OK) {
        if (receive)
            k_log(LOG_DEBUG, "Socket %zu (%s): Receive thread exiting correctly", sock_id(netw), ip_text(netw));
        else
            k_log(LOG_DEBUG, "Socket %zu: Sending thread exiting correctly", sock_id(netw));
        // A normal end asks for the exit of the other thread too. When the peer quits first, the
        // send thread sees this state and answers with a quit word of its own.
        set_state_locked(netw, NETW_EXIT_ASKED);
    } else {
        if (receive)
            NETW_FAIL(netw, "Socket %zu (%s): Receive thread exiting with code %d ! (%s)", sock_id(netw), ip_text(netw),
                      code, end_reason(true, code));
        else
            NETW_FAIL(netw, "Socket %zu (%s): Sending thread exiting with error %d ! (%s)", sock_id(netw), ip_text(netw),
                      code, end_reason(false, code));
        set_state_locked(netw, NETW_ERROR);
    }
    post(netw);
    EventLock lock(netw);
    netw->nb_running_threads--;
}

/* The lone quit word; a peer already gone counts as told. */
bool send_quit_word(NETWORK *netw) {
    unsigned char quit[4];
    put_be32(quit, NETW_EXIT_ASKED);
    const ssize_t r = netw->send_data_fn(netw, reinterpret_cast<const char *>(quit), sizeof(quit));
    return r >= 0 || r == NETW_TRANSPORT_GONE;
}

/* Compresses a payload when that pays: the compressed form replaces it (returned, with its flag
   in *flag); otherwise the payload itself comes back unchanged. */
K_STR *maybe_compress(NETWORK *netw, K_STR *msg, uint32_t *flag) {
    *flag = 0;
    // Read once, so a change by the application cannot make the codec and the flag disagree. Any
    // mode besides none and LZ4 uses zlib.
    const int mode = load_setting(netw->compression);
    if (mode == NETW_COMPRESSION_NONE || msg->written <= NETW_COMPRESS_MIN_SIZE) return msg;
    K_STR *packed = NULL;
    uint32_t packed_flag;
    if (mode == NETW_COMPRESSION_LZ4) {
        packed = zip4_kstr(msg);
        packed_flag = NETW_COMPRESSED_LZ4;
    } else {
        packed = zip_kstr(msg);
        packed_flag = NETW_COMPRESSED_ZLIB;
    }
    /* Kept only when it saves at least 10 %, in integer products so that exactly 90 % counts. */
    if (packed && packed->written != 0 && msg->written * NETW_COMPRESS_MAX_PERCENT >= packed->written * 100) {
        free_kstr_ptr(msg);
        *flag = packed_flag;
        return packed;
    }
    if (packed) free_kstr_ptr(packed);
    return msg;
}

}  // namespace

// Body of the send thread: each wake checks the state and then sends at most one message. An asked
// exit comes before the queue, so messages still queued at that moment are not sent, and the quit
// word is the last thing written.
void *netw_send_func(void *arg) {
    NETWORK *netw = static_cast<NETWORK *>(arg);
    int code = THR_END_OK;
    for (;;) {
        wait_post(netw);
        const int state = netw->state.load();
        // The error state is tested first and ends the thread without a quit word, since the link
        // is not expected to carry one any more.
        if (state & NETW_ERROR) {
            code = THR_END_STATE_ERROR;
            break;
        }
        if (state & NETW_EXITED) break;
        if (state & NETW_EXIT_ASKED) {
            k_log(LOG_DEBUG, "%zu Sending Quit !", sock_id(netw));
            if (send_quit_word(netw)) {
                k_log(LOG_DEBUG, "%zu Quit sent!", sock_id(netw));
            } else {
                NETW_FAIL(netw, "Error when sending state QUIT on socket %zu (%s), network: %s", sock_id(netw),
                          ip_text(netw), "socket error");
                code = SEND_END_QUIT;
            }
            break;
        }

        pthread_mutex_lock(&netw->sendbolt);
        // The node is looked at before the shift because list_shift hands back only the message,
        // and the destroy function that marks a secret goes with the node. Both steps share one
        // hold of sendbolt, so they concern the same message.
        const LIST_NODE *first = netw->send_buf && netw->send_buf->nb_items ? netw->send_buf->start : NULL;
        const bool secret = first && first->destroy_func == free_kstr_wiped;
        K_STR *msg = first ? list_shift(netw->send_buf, K_STR) : NULL;
        pthread_mutex_unlock(&netw->sendbolt);
        // A wake without a message is normal: posts also announce state changes, and the queue may
        // have been emptied since.
        if (!msg) continue;
        const LIST_DESTROY_FUNC release = secret ? free_kstr_wiped : free_kstr_ptr;
        if (msg->length == 0 || !msg->data) {
            release(msg);
            continue;
        }
        // The length field of a frame has 32 bits, so a message beyond the limit is dropped before
        // it is framed. The connection goes on with the next one.
        if (msg->written > NETW_MAX_SEND_PAYLOAD) {
            NETW_FAIL(netw, "discarded packet of size %zu which is greater than %u", msg->written, UINT_MAX);
            release(msg);
            continue;
        }
        k_log(LOG_DEBUG, "Sending ptr size %zu written %zu...", msg->length, msg->written);

        uint32_t flag = 0;
        /* A secret is never compressed: no copy of it is made but the frame's, and its size
           says nothing of its content. */
        K_STR *payload = secret ? msg : maybe_compress(netw, msg, &flag);
        // A data frame carries the state read at the top of the loop plus the codec flag, so the
        // receiver needs no setting of its own to know how to unpack it.
        const uint32_t frame_state = (uint32_t)state | flag;
        const size_t frame_size = payload->written + NETW_FRAME_HEADER_SIZE;
        ssize_t result = 0;
        /* Header and payload leave in one transport call. */
        char *frame = static_cast<char *>(malloc(frame_size));
        if (!frame) {
            // result is still 0 here, so after the release below the loop goes on; lack of memory
            // costs this one message and not the link.
            NETW_FAIL(netw, "could not allocate %zu byte send frame, packet dropped", frame_size);
        } else {
            put_be32(reinterpret_cast<unsigned char *>(frame), frame_state);
            put_be32(reinterpret_cast<unsigned char *>(frame) + 4, (uint32_t)payload->written);
            if (payload->written) memcpy(frame + NETW_FRAME_HEADER_SIZE, payload->data, payload->written);
            result = netw->send_data_fn(netw, frame, frame_size);
            // The frame holds a second copy of the secret, so it is wiped before free, whether or
            // not the send worked.
            if (secret) OPENSSL_cleanse(frame, frame_size);
            free(frame);
        }
        // A pause spaces out the frames; a negative setting skips the sleep call altogether.
        const int pause = load_setting(netw->send_pause);
        if (pause >= 0) sleep_usec((uint64_t)pause);
        // payload is either the original message or its packed form, and maybe_compress has freed
        // the original in the second case, so a single release is right for both.
        release(payload);

        if (result >= 0) continue;
        // A peer that has gone is a normal end: code stays THR_END_OK and no error is recorded.
        if (result == NETW_TRANSPORT_GONE) break;
        NETW_FAIL(netw, "Error when sending state %u on socket %zu (%s), network: %s", frame_state, sock_id(netw),
                  ip_text(netw), "socket error");
        code = SEND_END_FRAME;
        break;
    }
    thread_end(netw, false, code);
    return NULL;
}

// Body of the receive thread: reads the state word, the length and the payload of each frame,
// unpacks it if flagged and queues it. It mostly waits inside recv_data_fn, so a changed state is
// noticed only when that call returns. This is why a stop may have to shut the socket down.
void *netw_recv_func(void *arg) {
    NETWORK *netw = static_cast<NETWORK *>(arg);
    {
        /* The start holds eventbolt while it makes both threads: wait for its verdict. */
        EventLock lock(netw);
        if (netw->thr_start_aborted) {
            // Leaves without thread_end, so a failed start does not touch the state or wake
            // anyone; the starter is waiting to join this thread.
            netw->nb_running_threads--;
            return NULL;
        }
    }
    int code = THR_END_OK;
    unsigned char word[4];
    /* Every frame is the peer's choice: no line of this thread repeats unbounded. */
    K_LOG_GUARD_SCOPE guard;
    for (;;) {
        k_log_guard_flush();
        const int state = netw->state.load();
        if (state & NETW_ERROR) {
            code = THR_END_STATE_ERROR;
            break;
        }
        if (state & (NETW_EXIT_ASKED | NETW_EXITED)) break;

        k_log(LOG_DEBUG, "socket %zu : waiting to receive status", sock_id(netw));
        ssize_t r = netw->recv_data_fn(netw, reinterpret_cast<char *>(word), 4);
        if (r == NETW_TRANSPORT_GONE) break;
        // The transport reads all 4 bytes or reports a negative result, so any other count means
        // the stream can no longer be followed.
        if (r != 4) {
            NETW_FAIL(netw, "Error when receiving state from socket %zu (%s), net_status: %s", sock_id(netw),
                      ip_text(netw), "socket error");
            code = RECV_END_STATE;
            break;
        }
        const uint32_t frame_state = get_be32(word);
        // An exact comparison and not a bit test: the quit word comes alone, while a state word
        // with other bits set is followed by a length and a payload.
        if (frame_state == NETW_EXIT_ASKED) {
            k_log(LOG_DEBUG, "socket %zu : receiving order to QUIT !", sock_id(netw));
            break;
        }

        k_log(LOG_DEBUG, "socket %zu : waiting to receive next message nboctets", sock_id(netw));
        r = netw->recv_data_fn(netw, reinterpret_cast<char *>(word), 4);
        if (r == NETW_TRANSPORT_GONE) break;
        if (r != 4) {
            NETW_FAIL(netw, "Error when receiving nboctet from socket %zu (%s), net_status: %s", sock_id(netw),
                      ip_text(netw), "socket error");
            code = RECV_END_LENGTH;
            break;
        }
        const uint32_t length = get_be32(word);

        K_STR *recvdmsg = NULL;
        K_ALLOC(recvdmsg, K_STR, 1);
        if (!recvdmsg) {
            NETW_FAIL(netw, "Error when receiving data from socket %zu (%s), net_status: %s", sock_id(netw),
                      ip_text(netw), "socket error");
            code = RECV_END_RECORD;
            break;
        }
        // Checked before the payload buffer is allocated, so the length the peer announces cannot
        // ask for more than the limit. The unread payload still sits in the stream, so the next
        // frame cannot be found and the link has to end.
        if (length > NETW_MSG_MAX_FRAME_SIZE) {
            free(recvdmsg);
            NETW_FAIL(netw,
                      "Rejected oversized frame from socket %zu (%s): length exceeds NETW_MSG_MAX_FRAME_SIZE (%lu bytes)",
                      sock_id(netw), ip_text(netw), (unsigned long)NETW_MSG_MAX_FRAME_SIZE);
            code = RECV_END_OVERSIZED;
            break;
        }
        if (length >= NETW_LARGE_FRAME_NOTICE)
            k_log(LOG_NOTICE, "socket %zu (%s): receiving a frame of %u bytes", sock_id(netw), ip_text(netw), length);
        else
            k_log(LOG_DEBUG, "socket %zu : %u octets to receive...", sock_id(netw), length);
        // One byte more than the payload, which leaves room for a terminator after the data: a
        // payload of 10 bytes gives length 11 and written 10.
        K_ALLOC(recvdmsg->data, char, (size_t)length + 1);
        if (!recvdmsg->data) {
            free(recvdmsg);
            NETW_FAIL(netw, "Error allocating received message struct from socket %zu (%s), net_status: %s",
                      sock_id(netw), ip_text(netw), "socket error");
            code = RECV_END_BUFFER;
            break;
        }
        recvdmsg->length = (size_t)length + 1;
        recvdmsg->written = length;

        /* An empty frame has no payload to read: the TLS transport refuses reads of 0 bytes,
           and an empty K_STR is a legal payload on every transport. */
        r = length ? netw->recv_data_fn(netw, recvdmsg->data, length) : 0;
        if (r < 0 || (size_t)r != length) {
            free_kstr_ptr(recvdmsg);
            if (r == NETW_TRANSPORT_GONE) break;
            NETW_FAIL(netw, "Error allocating received messages data array from socket %zu (%s), net_status: %s",
                      sock_id(netw), ip_text(netw), "socket error");
            code = RECV_END_PAYLOAD;
            break;
        }

        // The codec comes from the frame and not from the local compression setting, so the two
        // ends may be set differently. LZ4 wins if both flags are present.
        if (frame_state & (NETW_COMPRESSED_ZLIB | NETW_COMPRESSED_LZ4)) {
            recvdmsg->data[recvdmsg->written] = 0;
            const bool lz4 = (frame_state & NETW_COMPRESSED_LZ4) != 0;
            K_STR *plain = lz4 ? unzip4_kstr(recvdmsg) : unzip_kstr(recvdmsg);
            // A payload that does not unpack ends the link: the packed form is freed and nothing
            // is queued for the application.
            if (!plain) {
                k_log(LOG_ERR, "socket %zu : failed to decompress payload (%u bytes, codec=%s); dropping", sock_id(netw),
                      length, lz4 ? "lz4" : "zlib");
                free_kstr_ptr(recvdmsg);
                code = RECV_END_INFLATE;
                break;
            }
            free_kstr_ptr(recvdmsg);
            recvdmsg = plain;
        }

        pthread_mutex_lock(&netw->recvbolt);
        const int pushed = netw->recv_buf ? list_push(netw->recv_buf, recvdmsg, free_kstr_ptr) : FALSE;
        pthread_mutex_unlock(&netw->recvbolt);
        // The list did not take the message, so it is still this thread's to free. A queue that
        // refuses also ends the link, since going on would lose a message unnoticed.
        if (!pushed) {
            NETW_FAIL(netw, "Error adding receved message from socket %zu (%s), net_status: %s", sock_id(netw),
                      ip_text(netw), "socket error");
            free_kstr_ptr(recvdmsg);
            code = RECV_END_QUEUE;
            break;
        }
        // Counted only once the whole frame is queued. A peer that sends a few bytes of a frame
        // now and then therefore still counts as silent for netw_silence_seconds.
        netw->frames_received.fetch_add(1);
        k_log(LOG_DEBUG, "socket %zu : %u octets received !", sock_id(netw), length);
    }
    thread_end(netw, true, code);
    return NULL;
}

// Starts the receive thread, then the send thread, and marks the engine started only when both
// exist. Threads that end by themselves leave the engine marked as started, so
// netw_stop_thr_engine is still needed to join them before another start.
int netw_start_thr_engine(NETWORK *netw) {
    __k_assert(netw, return FALSE);
    pthread_t recv_thr;
    {
        EventLock lock(netw);
        if (netw->engine_state.load() == NETW_THR_ENGINE_STARTED) {
            NETW_FAIL(netw, "THR Engine already started for network %p (%s)", (void *)netw, ip_text(netw));
            return FALSE;
        }
        netw->thr_start_aborted = 0;
        if (pthread_create(&netw->recv_thr, NULL, netw_recv_func, netw) != 0) {
            NETW_FAIL(netw, "Unable to create recv_thread for network %p (%s)", (void *)netw, ip_text(netw));
            return FALSE;
        }
        // Counted by the starter while it holds eventbolt, so the new thread, which first waits
        // for that lock, cannot lower the count before it was raised.
        netw->nb_running_threads++;
        if (pthread_create(&netw->send_thr, NULL, netw_send_func, netw) == 0) {
            netw->nb_running_threads++;
            netw->engine_state.store(NETW_THR_ENGINE_STARTED);
            return TRUE;
        }
        NETW_FAIL(netw, "Unable to create send_thread for network %p (%s)", (void *)netw, ip_text(netw));
        /* No cancellation: the receive thread sees this at its start and ends without reading. */
        netw->thr_start_aborted = 1;
        recv_thr = netw->recv_thr;
    }
    // Joined after the lock is released: the receive thread needs eventbolt to read
    // thr_start_aborted, so a join under the lock would wait forever.
    pthread_join(recv_thr, NULL);
    return FALSE;
}

// Asks both threads to end, gives them a bounded time, shuts the socket down if they are still
// running, and joins them. It must not be called from either thread, which would then join itself.
// The socket stays open and the record stays allocated; FALSE means that the engine was not
// started.
int netw_stop_thr_engine(NETWORK *netw) {
    __k_assert(netw, return FALSE);
    k_log(LOG_DEBUG, "Network %zu stop threads event", sock_id(netw));
    {
        EventLock lock(netw);
        if (netw->engine_state.load() != NETW_THR_ENGINE_STARTED) {
            NETW_FAIL(netw, "Thread engine status already stopped for network %p", (void *)netw);
            return FALSE;
        }
        netw->state.store(NETW_EXIT_ASKED);
    }
    post(netw);
    k_log(LOG_DEBUG, "Network %zu waits for send threads to stop", sock_id(netw));
    // The extra posts do no harm: the state was stored before the first of them, so whichever wake
    // the send thread takes shows it the exit request.
    for (int i = 0; i < 10; i++) {
        sleep_usec(1000);
        post(netw);
    }

    /* A receive thread blocked on a silent peer (or a send thread on a peer that reads nothing)
       would hold the joins forever: after a bounded wait, shut the socket down so that their
       calls return, then join. */
    const int configured = load_setting(netw->option_512);
    // A configured value of 0 is kept and gives no waiting time at all; only a negative one falls
    // back to the default.
    const int wait_ms = configured >= 0 ? configured : NETW_THR_STOP_WAIT_MSEC;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    int running;
    for (;;) {
        {
            EventLock lock(netw);
            running = netw->nb_running_threads;
        }
        if (running <= 0 || std::chrono::steady_clock::now() >= deadline) break;
        sleep_usec(1000);
    }
    if (running > 0) {
        k_log(LOG_INFO, "Network %zu: %d threads still running after %d ms, shutting the socket down", sock_id(netw),
              running, wait_ms);
        // Shut down and not closed: blocked calls return, while the descriptor number stays
        // reserved, so no other socket can receive it while the threads still use it.
        if (netw->link.sock != INVALID_SOCKET) k_net_shutdown(netw->link.sock, SHUT_RDWR);
    }

    pthread_join(netw->send_thr, NULL);
    k_log(LOG_DEBUG, "Network %zu waits for recv threads to stop", sock_id(netw));
    pthread_join(netw->recv_thr, NULL);
    {
        EventLock lock(netw);
        // Set after both joins, so no thread can overwrite it; from here on the engine may be
        // started again or the record freed.
        netw->state.store(NETW_EXITED);
        netw->engine_state.store(NETW_THR_ENGINE_STOPPED);
    }
    post(netw);
    k_log(LOG_DEBUG, "Network %zu threads Stopped !", sock_id(netw));
    return TRUE;
}

uint64_t netw_frames_received(NETWORK *netw) { return netw ? netw->frames_received.load() : 0; }

// Ends a link from outside its threads without waiting for them. The error state is stored before
// the post and the shutdown, so a thread woken by either finds it on its next look. The threads
// still have to be joined with netw_stop_thr_engine.
int netw_abort(NETWORK *netw, const char *reason) {
    __k_assert(netw, return FALSE);
    NETW_FAIL(netw, "Socket %zu (%s): link ended: %s", sock_id(netw), ip_text(netw), reason ? reason : "aborted");
    set_state_locked(netw, NETW_ERROR);
    post(netw);
    if (netw->link.sock != INVALID_SOCKET) k_net_shutdown(netw->link.sock, SHUT_RDWR);
    return TRUE;
}

// Starts counting from now, so a link gets the full limit before its first frame is due. The watch
// takes no clock of its own: all calls on one watch must pass times in seconds from the same
// clock.
void netw_silence_watch_start(NETW_SILENCE_WATCH *watch, NETWORK *netw, double now) {
    __k_assert(watch, return);
    watch->netw = netw;
    watch->frames = netw_frames_received(netw);
    watch->since = now;
}

// Compares the frame counter with the one last seen and restarts the silence when it moved. The
// restart takes the time of this call and not that of the arrival, so frequent calls give a finer
// answer. With since at 10.0 and no new frame, now 12.5 gives 2.5; a clock that steps back gives
// 0.
double netw_silence_seconds(NETW_SILENCE_WATCH *watch, double now) {
    if (!watch || !watch->netw) return 0.0;
    const uint64_t frames = netw_frames_received(watch->netw);
    if (frames != watch->frames) {
        watch->frames = frames;
        watch->since = now;
    }
    return now > watch->since ? now - watch->since : 0.0;
}

// TRUE is returned once, on the call that ended the link, when the silence is equal to the limit
// or longer. Clearing the connection afterwards makes later calls return FALSE until the watch is
// started again.
int netw_silence_watch(NETW_SILENCE_WATCH *watch, double now, double limit) {
    __k_assert(watch, return FALSE);
    if (!watch->netw) return FALSE;
    const double silent = netw_silence_seconds(watch, now);
    if (silent < limit) return FALSE;
    char reason[128];
    snprintf(reason, sizeof reason, "no whole frame for %.1f s (the bound is %.1f s)", silent, limit);
    netw_abort(watch->netw, reason);
    watch->netw = NULL; /* one end per link */
    return TRUE;
}

/* ------------------------------------------------------------------ transport: TCP */

namespace {

/* What tells the two directions of the TCP transport apart in the steps they share. */
struct TcpWay {
    const char *verb, *Verb;        /* "send" or "recv", in the failure texts */
    bool (*gone)(int err);          /* the errors that say the peer has gone, while moving it all */
    bool (*once_gone)(int err);     /* the same for the one-shot call */
    const char *once_zero;          /* the one-shot call's DEBUG line when it moved nothing */
    ssize_t wait;                   /* the one-shot call's result when the socket must wait */
};

// The one-shot receive uses a shorter list than the full one, without ESHUTDOWN, so that code is
// reported there as an error and not as a departed peer.
const TcpWay kTcpSend = {"send", "Send", in_d_send, in_d_send, " : send returned 0", NETW_TRANSPORT_WANT_WRITE};
const TcpWay kTcpRecv = {"recv", "Recv", in_d_recv, in_d_once_recv, " disconnected !", NETW_TRANSPORT_WANT_READ};

/* Moves all of size bytes with io(done) (the system call on the rest), retrying an interrupted or
   would-block call up to NETW_TRANSPORT_MAX_RETRIES times in a row; zero(err) logs a call that
   moved nothing. */
template <typename Io, typename Zero>
ssize_t tcp_move_all(NETWORK *netw, size_t size, const TcpWay &way, Io io, Zero zero) {
    // Counts only failures in a row: any progress sets it back to 0, so a slow transfer that keeps
    // moving is not cut off.
    int retries = 0;
    return k_net_move_all(size, [&](size_t done) -> ssize_t {
        const ssize_t r = io(done);
        if (r > 0) {
            retries = 0;
            return r;
        }
        const int err = k_net_last_error();
        if (r == 0) {
            zero(err);
            return NETW_TRANSPORT_GONE;
        }
        // Returning 0 makes k_net_move_all call the step again at the same offset. On a blocking
        // socket with SO_SNDTIMEO or SO_RCVTIMEO set, an expired time-out shows up as EAGAIN and
        // so uses up one of these retries.
        if (k_net_is_retry(err) && ++retries < NETW_TRANSPORT_MAX_RETRIES) return 0;
        if (way.gone(err)) {
            k_log(LOG_DEBUG, "socket %zu disconnected !", sock_id(netw));
            return NETW_TRANSPORT_GONE;
        }
        if (retries >= NETW_TRANSPORT_MAX_RETRIES) {
            NETW_FAIL(netw, "Socket %zu : retry storm on %s (%d retries)", sock_id(netw), way.verb,
                      NETW_TRANSPORT_MAX_RETRIES);
            return NETW_TRANSPORT_ERROR;
        }
        NETW_FAIL(netw, "Socket %zu %s error: %zd, %s", sock_id(netw), way.verb, (ssize_t)-1, SysText(err).buf);
        return NETW_TRANSPORT_ERROR;
    });
}

/* One call of io() on the socket: what it moved, or that the socket must wait or the peer went. */
template <typename Io>
ssize_t tcp_once(NETWORK *netw, size_t size, const TcpWay &way, Io io) {
    // Refused because a 0 from the call would otherwise be ambiguous: below it is read as the peer
    // having closed.
    if (size == 0) {
        NETW_FAIL(netw, "%s of 0 is unsupported.", way.Verb);
        return NETW_TRANSPORT_ERROR;
    }
    const ssize_t r = io();
    if (r > 0) return r;
    if (r == 0) {
        k_log(LOG_DEBUG, "socket %zu%s", sock_id(netw), way.once_zero);
        return NETW_TRANSPORT_GONE;
    }
    const int err = k_net_last_error();
    // Waiting is not a failure here, so nothing is logged; the caller polls for the direction
    // named by the result and calls again.
    if (is_would_block(err)) return way.wait;
    if (way.once_gone(err)) {
        k_log(LOG_DEBUG, "socket %zu disconnected !", sock_id(netw));
        return NETW_TRANSPORT_GONE;
    }
    NETW_FAIL(netw, "Socket %zu %s_once error: %s", sock_id(netw), way.verb, SysText(err).buf);
    return NETW_TRANSPORT_ERROR;
}

}  // namespace

ssize_t send_data(NETWORK *netw, const char *buf, size_t size) {
    __k_assert(netw, return NETW_TRANSPORT_ERROR);
    __k_assert(buf, return NETW_TRANSPORT_ERROR);
    // The size is tested before the loop, because k_net_move_all would return 0 for an empty
    // buffer without making any call.
    if (size == 0) {
        NETW_FAIL(netw, "Send of 0 is unsupported.");
        return NETW_TRANSPORT_ERROR;
    }
    return tcp_move_all(
        netw, size, kTcpSend,
        [&](size_t done) { return send(netw->link.sock, buf + done, size - done, K_NET_SEND_FLAGS); },
        [&](int err) {
            if (in_d_send(err))
                k_log(LOG_DEBUG, "socket %zu disconnected !", sock_id(netw));
            else
                k_log(LOG_DEBUG, "socket %zu : send returned 0", sock_id(netw));
        });
}

// Returns size once the buffer is full and otherwise a negative code; bytes that arrived before a
// failure are not reported. Unlike send_data it accepts a size of 0 and returns 0.
ssize_t recv_data(NETWORK *netw, char *buf, size_t size) {
    __k_assert(netw, return NETW_TRANSPORT_ERROR);
    __k_assert(buf, return NETW_TRANSPORT_ERROR);
    if (size == 0) return 0;
    return tcp_move_all(
        netw, size, kTcpRecv, [&](size_t done) { return recv(netw->link.sock, buf + done, size - done, 0); },
        [&](int) { k_log(LOG_DEBUG, "socket %zu : peer closed connection", sock_id(netw)); });
}

ssize_t send_data_once(NETWORK *netw, const char *buf, size_t size) {
    __k_assert(netw, return NETW_TRANSPORT_ERROR);
    __k_assert(buf, return NETW_TRANSPORT_ERROR);
    return tcp_once(netw, size, kTcpSend, [&] { return k_net_send(netw->link.sock, buf, size); });
}

ssize_t recv_data_once(NETWORK *netw, char *buf, size_t size) {
    __k_assert(netw, return NETW_TRANSPORT_ERROR);
    __k_assert(buf, return NETW_TRANSPORT_ERROR);
    return tcp_once(netw, size, kTcpRecv, [&] { return k_net_recv(netw->link.sock, buf, size); });
}

/* ------------------------------------------------------------------ transport: UDP */

ssize_t send_udp_data(NETWORK *netw, const char *buf, size_t size) {
    __k_assert(netw, return NETW_TRANSPORT_ERROR);
    __k_assert(buf, return NETW_TRANSPORT_ERROR);
    if (size == 0) {
        NETW_FAIL(netw, "Send of 0 is unsupported.");
        return NETW_TRANSPORT_ERROR;
    }
    // One call and no loop: each send on a datagram socket makes a datagram of its own, so sending
    // a rest separately would change the message the peer sees.
    const ssize_t r = k_net_send(netw->link.sock, buf, size);
    if (r >= 0) return r;
    const int err = k_net_last_error();
    if (in_d_udp(err)) {
        k_log(LOG_DEBUG, "UDP socket %zu disconnected !", sock_id(netw));
        return NETW_TRANSPORT_GONE;
    }
    NETW_FAIL(netw, "UDP Socket %zu send Error: %zd , %s", sock_id(netw), r, SysText(err).buf);
    return NETW_TRANSPORT_ERROR;
}

ssize_t recv_udp_data(NETWORK *netw, char *buf, size_t size) {
    __k_assert(netw, return NETW_TRANSPORT_ERROR);
    __k_assert(buf, return NETW_TRANSPORT_ERROR);
    if (size == 0) {
        NETW_FAIL(netw, "Recv of 0 is unsupported.");
        return NETW_TRANSPORT_ERROR;
    }
    const ssize_t r = k_net_recv(netw->link.sock, buf, size);
    if (r >= 0) {
        // Zero is a valid empty datagram and not the end of a connection, so it is returned as a
        // result, unlike in the TCP transport.
        if (r == 0) k_log(LOG_DEBUG, "UDP socket %zu: zero-length recv", sock_id(netw));
        return r;
    }
    const int err = k_net_last_error();
    NETW_FAIL(netw, "UDP socket %zu recv returned %zd, error: %s", sock_id(netw), r, SysText(err).buf);
    return NETW_TRANSPORT_ERROR;
}

/* ------------------------------------------------------------------ PHP framing */

namespace {

/* Sends all of len bytes; the last send result (< 1) when it fails. */
ssize_t php_send_all(SOCKET s, const char *buf, size_t len) {
    ssize_t last = 0;
    // The step gives k_net_move_all -1 both for 0 and for an error, because a 0 would make it call
    // again. last keeps the real result for the caller's log line.
    const ssize_t r = k_net_move_all(len, [&](size_t done) -> ssize_t {
        last = k_net_send(s, buf + done, len - done);
        return last < 1 ? -1 : last;
    });
    return r < 0 ? last : r;
}

}  // namespace

// Sends the body size and the code as zero-padded decimal digits, then the body. Returns the
// number of body bytes, 0 for an empty body (any len below 1), or -1. After a failure part of the
// message may already be out, so the stream cannot be used for another one.
int send_php(SOCKET s, int code, const char *buf, int len) {
    // A negative code would need a sign and a larger one more digits; either would break the fixed
    // widths by which the receiver splits the header.
    if (code < 0 || code > NETW_PHP_CODE_MAX) {
        k_log(LOG_ERR, "send_php: code %d cannot be framed in %d digits", code, NETW_PHP_CODE_DIGITS);
        return -1;
    }
    if (len >= 1) __k_assert(buf, return -1);
    const int body = len < 1 ? 0 : len;
    char head[NETW_PHP_SIZE_DIGITS + NETW_PHP_CODE_DIGITS + 1];
    snprintf(head, sizeof(head), "%0*d%0*d", NETW_PHP_SIZE_DIGITS, body, NETW_PHP_CODE_DIGITS, code);

    ssize_t r = php_send_all(s, head, NETW_PHP_SIZE_DIGITS);
    if (r < 1) {
        const int err = k_net_last_error();
        k_log(LOG_ERR, "Socket %zu sending Error %zd when sending head size, neterrno: %s", (size_t)s, r, SysText(err).buf);
        return -1;
    }
    r = php_send_all(s, head + NETW_PHP_SIZE_DIGITS, NETW_PHP_CODE_DIGITS);
    if (r < 1) {
        const int err = k_net_last_error();
        k_log(LOG_ERR, "Socket %zu sending Error %zd when sending head code, neterrno: %s", (size_t)s, r, SysText(err).buf);
        return -1;
    }
    if (body == 0) return 0;
    r = php_send_all(s, buf, (size_t)body);
    if (r < 1) {
        const int err = k_net_last_error();
        k_log(LOG_ERR, "Socket %zu sending Error %zd when sending message of size %d, neterrno: %s", (size_t)s, r, body,
              SysText(err).buf);
        return -1;
    }
    return body;
}

// Succeeds only when all len bytes came. A connection closed part way gives 0 from k_net_recv,
// which counts as a failure here and is logged without an error code, since errno says nothing
// about it.
int _recv_php_part(SOCKET s, char *buf, size_t len, const char *what) {
    __k_assert(buf, return FALSE);
    const ssize_t r = k_net_move_all(len, [&](size_t done) -> ssize_t {
        const ssize_t got = k_net_recv(s, buf + done, len - done);
        if (got > 0) return got;
        const int err = got < 0 ? k_net_last_error() : 0;
        k_log(LOG_ERR, "Socket %zu receive %zd when reading %s, neterrno: %s", (size_t)s, got, what ? what : "NULL",
              got < 0 ? SysText(err).buf : "NULL");
        return -1;
    });
    return r < 0 ? FALSE : TRUE;
}

// Reads one message: size digits, code digits, then the body. Returns the body size or -1. *buf
// must be NULL or a heap block on entry, as an old block is freed and replaced; the new one is the
// caller's to free.
int recv_php_ex(SOCKET s, int *_code, char **buf, size_t max_size) {
    __k_assert(_code, return -1);
    __k_assert(buf, return -1);
    /* No limit of the caller's own still means a bounded allocation, and the result is an int. */
    size_t limit = max_size ? max_size : NETW_PHP_DEFAULT_MAX_SIZE;
    if (limit > (size_t)INT_MAX) limit = (size_t)INT_MAX;

    char head[NETW_PHP_SIZE_DIGITS + 1] = {0};
    if (!_recv_php_part(s, head, NETW_PHP_SIZE_DIGITS, "head size")) return -1;
    long long size = 0;
    for (int i = 0; i < NETW_PHP_SIZE_DIGITS; i++) {
        // Each character must be a digit, which rules out the signs and blanks a library parser
        // would accept. The value is built digit by digit: '4' then '2' gives 4, then 4 * 10 + 2 =
        // 42.
        if (head[i] < '0' || head[i] > '9') {
            k_log(LOG_ERR, "Size received is not a number on socket %zu", (size_t)s);
            return -1;
        }
        size = size * 10 + (head[i] - '0');
    }
    // Tested before anything is allocated. The limit is at most INT_MAX, so the size also fits the
    // int returned at the end.
    if ((unsigned long long)size > (unsigned long long)limit) {
        k_log(LOG_ERR, "Size received ( %lld ) is over the limit of %zu on socket %zu", size, limit, (size_t)s);
        return -1;
    }

    char code_text[NETW_PHP_CODE_DIGITS + 1] = {0};
    if (!_recv_php_part(s, code_text, NETW_PHP_CODE_DIGITS, "head code")) return -1;
    char *end = NULL;
    errno = 0;
    const long code = strtol(code_text, &end, 10);
    // Refuses a text without a number, with characters left over or out of range. errno was
    // cleared before the call because strtol sets it on overflow but does not reset it on success.
    if (end == code_text || *end != 0 || errno != 0 || code >= INT_MAX || code <= INT_MIN) {
        k_log(LOG_ERR, "Code received is not a valid code on socket %zu", (size_t)s);
        return -1;
    }
    *_code = (int)code;

    // Freed only after the header proved valid, so an earlier failure leaves the caller's old
    // buffer in place. The code has been stored by now, so it may be set even when the body then
    // fails.
    if (*buf) {
        free(*buf);
        *buf = NULL;
    }
    // One extra zeroed byte ends the body as a C string. An empty message therefore still gives a
    // buffer, holding "".
    char *body = static_cast<char *>(calloc((size_t)size + 1, 1));
    if (!body) {
        k_log(LOG_ERR, "Could not allocate PHP receive buf");
        return -1;
    }
    // The body is handed over only when complete; on a failure the caller is left with NULL and
    // has nothing to free.
    if (size > 0 && !_recv_php_part(s, body, (size_t)size, "message")) {
        free(body);
        *buf = NULL;
        return -1;
    }
    *buf = body;
    return (int)size;
}

int recv_php(SOCKET s, int *code, char **buf) { return recv_php_ex(s, code, buf, 0); }
