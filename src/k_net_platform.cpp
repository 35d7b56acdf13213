/*
 * Wraps the system's socket, pipe, poll and sendfile calls in functions that leave their error in
 * errno, so a caller reads k_net_last_error right after a failure. The accept, send, receive and
 * wake calls start again when a signal interrupts them; the poll and sendfile wrappers hand that
 * interruption back as an error. The only state kept is the once flag of the SIGPIPE set-up, which
 * has to run before any traffic that goes through plain write.
 */
#include "k_net_platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/time.h>
#include <unistd.h>

#include "k_log.h"

namespace {

std::once_flag g_sigpipe_once;

/* GNU strerror_r returns its text (maybe a static one), the XSI form fills the buffer: accept
   both so the layer builds with either declaration. */
[[maybe_unused]] const char *strerror_result(int rc, char *buf) { return rc == 0 ? buf : nullptr; }
[[maybe_unused]] const char *strerror_result(const char *text, char *) { return text; }

}  // namespace

int k_net_platform_start(void) {
    /* Sends use MSG_NOSIGNAL, but OpenSSL writes through plain write(): only an ignored SIGPIPE
       keeps a vanished TLS peer from ending the process. Done once so that a handler the
       program installs later is never replaced. */
    std::call_once(g_sigpipe_once, [] { signal(SIGPIPE, SIG_IGN); });
    return TRUE;
}

int k_net_platform_stop(void) { return TRUE; }

int k_net_last_error(void) { return errno; }

void k_net_set_last_error(int code) { errno = code; }

// strerror_r may put its text in buf or return a pointer to another place, so a text outside buf
// is copied in, cut to size. An empty text becomes the code itself, such as "error 9999". With no
// usable buffer the constant "NULL" comes back, so the result can be printed in every case.
const char *k_net_error_text(int code, char *buf, size_t size) {
    if (!buf || size == 0) return "NULL";
    buf[0] = 0;
    const char *text = strerror_result(strerror_r(code, buf, size), buf);
    if (!text || !text[0]) {
        snprintf(buf, size, "error %d", code);
        return buf;
    }
    if (text != buf) snprintf(buf, size, "%s", text);
    return buf;
}

const char *k_net_gai_text(int code) {
    const char *text = gai_strerror(code);
    return text ? text : "NULL";
}

// EAI_SYSTEM means the real cause is in errno, so this has to be called before anything else
// overwrites it. Resolver codes without a case of their own become EINVAL.
int k_net_gai_error(int code) {
    switch (code) {
    case EAI_SYSTEM: return errno;
    case EAI_MEMORY: return ENOMEM;
    case EAI_AGAIN: return EAGAIN;
    case EAI_NONAME: return EADDRNOTAVAIL;
    case EAI_FAMILY: return EAFNOSUPPORT;
    default: return EINVAL;
    }
}

SOCKET k_net_socket(int family, int type, int protocol, int no_inherit) {
    return socket(family, type | (no_inherit ? SOCK_CLOEXEC : 0), protocol);
}

int k_net_prepare_listener(SOCKET sock) {
    const int on = 1;
    return setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

SOCKET k_net_accept(SOCKET listener, struct sockaddr *addr, socklen_t *addrlen, int no_inherit) {
    SOCKET s;
    do {
        s = accept4(listener, addr, addrlen, no_inherit ? SOCK_CLOEXEC : 0);
    } while (s < 0 && errno == EINTR);
    return s;
}

SOCKET k_net_accept_nonblocking(SOCKET listener, struct sockaddr *addr, socklen_t *addrlen, int no_inherit) {
    SOCKET s;
    do {
        s = accept4(listener, addr, addrlen, SOCK_NONBLOCK | (no_inherit ? SOCK_CLOEXEC : 0));
    } while (s < 0 && errno == EINTR);
    return s;
}

int k_net_close(SOCKET sock) { return close(sock); }

int k_net_shutdown(SOCKET sock, int how) { return shutdown(sock, how); }

int k_net_set_blocking(SOCKET sock, int blocking) {
    /* One call, where reading the flags and writing them back would take two. */
    int non_blocking = blocking ? 0 : 1;
    return ioctl(sock, FIONBIO, &non_blocking) < 0 ? -1 : 0;
}

int k_net_is_blocking(SOCKET sock) {
    const int flags = fcntl(sock, F_GETFL, 0);
    if (flags < 0) return -1;
    return (flags & O_NONBLOCK) ? 0 : 1;
}

int k_net_set_no_inherit(SOCKET sock) {
    const int flags = fcntl(sock, F_GETFD, 0);
    if (flags < 0) return -1;
    return fcntl(sock, F_SETFD, flags | FD_CLOEXEC) < 0 ? -1 : 0;
}

// Splits the milliseconds over the two timeval fields: 1500 gives 1 s and 500000 us. A value of 0
// gives a zero timeval, which the system takes as no time-out at all.
int k_net_set_timeout_msec(SOCKET sock, int optname, int msec) {
    struct timeval tv;
    tv.tv_sec = msec / 1000;
    tv.tv_usec = (suseconds_t)(msec % 1000) * 1000;
    return setsockopt(sock, SOL_SOCKET, optname, &tv, sizeof(tv));
}

ssize_t k_net_send(SOCKET sock, const void *buf, size_t size) {
    ssize_t r;
    do {
        r = send(sock, buf, size, K_NET_SEND_FLAGS);
    } while (r < 0 && errno == EINTR);
    return r;
}

ssize_t k_net_recv(SOCKET sock, void *buf, size_t size) {
    ssize_t r;
    do {
        r = recv(sock, buf, size, 0);
    } while (r < 0 && errno == EINTR);
    return r;
}

ssize_t k_net_sendto(SOCKET sock, const void *buf, size_t size, const struct sockaddr *to, socklen_t to_len) {
    ssize_t r;
    do {
        r = sendto(sock, buf, size, K_NET_SEND_FLAGS, to, to_len);
    } while (r < 0 && errno == EINTR);
    return r;
}

int k_net_is_retry(int code) { return code == EINTR || code == EAGAIN || code == EWOULDBLOCK; }

long long k_net_bytes_waiting(SOCKET sock) {
    int n = 0;
    return ioctl(sock, FIONREAD, &n) < 0 ? -1 : n;
}

int k_net_wake_pair(SOCKET pair[2]) { return pipe2(pair, O_NONBLOCK | O_CLOEXEC); }

void k_net_wake(SOCKET writer) {
    const char one = 1;
    ssize_t n;
    do {
        n = write(writer, &one, 1);
    } while (n < 0 && errno == EINTR);
}

// The loop ends when read finds the pipe empty (EAGAIN) or its writer closed (0). On a blocking
// descriptor it would wait there, which is why k_net_wake_pair asks for O_NONBLOCK.
void k_net_wake_drain(SOCKET reader) {
    char bytes[64];
    ssize_t n;
    do {
        n = read(reader, bytes, sizeof bytes);
    } while (n > 0 || (n < 0 && errno == EINTR));
}

int k_net_wait_many(struct pollfd *fds, size_t n, int timeout_ms) {
    const int rc = poll(fds, (nfds_t)n, timeout_ms);
    return rc < 0 ? -1 : rc;
}

// sendfile advances the local copy of the offset and leaves the file's own position alone. *offset
// is written back only after bytes went out, so after 0 or -1 it still names the first unsent
// byte.
long long k_net_sendfile(SOCKET sock, int fd, long long *offset, size_t count) {
    off_t at = (off_t)*offset;
    const ssize_t n = sendfile(sock, fd, &at, count);
    if (n > 0) *offset = (long long)at;
    return n;
}

// A time-out writes 0 to *revents, while an error, EINTR included, leaves it untouched.
int k_net_wait(SOCKET sock, short events, int timeout_ms, short *revents) {
    struct pollfd pfd;
    pfd.fd = sock;
    pfd.events = events;
    pfd.revents = 0;
    const int rc = poll(&pfd, 1, timeout_ms);
    if (rc < 0) return -1;
    if (revents) *revents = pfd.revents;
    return rc > 0 ? 1 : 0;
}
