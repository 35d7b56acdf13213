/* The socket layer under the network library. On this system it stands in for Winsock 2:
   BSD sockets as ints, errno for WSAGetLastError, strerror_r / gai_strerror for FormatMessage,
   poll() for select(), ioctl FIONBIO for ioctlsocket, SOCK_CLOEXEC / accept4 for handle inheritance.
   It knows nothing of NETWORK records; the rest of the library never tests the platform. */
#pragma once

#include <arpa/inet.h>
#include <cstddef>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

typedef int SOCKET;
#define INVALID_SOCKET (-1)
#define SOCKET_ERROR (-1)

/* Every send of the library passes these flags: a peer that has gone must give EPIPE, never a
   SIGPIPE that ends the process. */
#define K_NET_SEND_FLAGS MSG_NOSIGNAL

/* Texts of system errors fit in this many bytes (strerror_r and gai_strerror texts are short). */
#define K_NET_ERROR_TEXT_MAX 256

int k_net_platform_start(void);       /* ignores SIGPIPE, once per process; TRUE */
int k_net_platform_stop(void);        /* nothing to release here; TRUE */
int k_net_last_error(void);           /* the error code of the last failed socket call (errno) */
void k_net_set_last_error(int code);  /* restores a saved code for the caller */

/* The system's message for a socket error code (or a resolver code with k_net_gai_text), written
   into buf and returned; never NULL. */
const char *k_net_error_text(int code, char *buf, size_t size);
const char *k_net_gai_text(int code);
int k_net_gai_error(int code);        /* the error code standing for a resolver code (EAI_SYSTEM: errno) */

/* Sockets. no_inherit TRUE makes the new socket close-on-exec atomically at its creation. */
SOCKET k_net_socket(int family, int type, int protocol, int no_inherit);
/* Options of a TCP socket about to be bound for listening. Here SO_REUSEADDR: a restarted
   server binds its port at once while connections of the old one linger in TIME_WAIT, and a
   port another socket listens on still refuses the bind. (Winsock's option of that name would
   let another program take a port in use, so there nothing is set.) 0, or -1 with the error
   code set. */
int k_net_prepare_listener(SOCKET sock);
/* The accepted socket is blocking whatever the listener's mode (a Winsock socket would inherit
   the listener's). */
SOCKET k_net_accept(SOCKET listener, struct sockaddr *addr, socklen_t *addrlen, int no_inherit);
SOCKET k_net_accept_nonblocking(SOCKET listener, struct sockaddr *addr, socklen_t *addrlen, int no_inherit); /* the
                                         accepted socket non-blocking in the same call (accept4) */
int k_net_close(SOCKET sock);                            /* 0, or -1 with the error code set */
int k_net_shutdown(SOCKET sock, int how);                /* SHUT_RD, SHUT_WR, SHUT_RDWR; 0 or -1 */
int k_net_set_blocking(SOCKET sock, int blocking);       /* O_NONBLOCK through FIONBIO; 0 or -1 */
int k_net_is_blocking(SOCKET sock);                      /* 1, 0, or -1 for a bad socket */
int k_net_set_no_inherit(SOCKET sock);                   /* FD_CLOEXEC on an existing socket; 0 or -1 */
int k_net_set_timeout_msec(SOCKET sock, int optname, int msec); /* SO_SNDTIMEO / SO_RCVTIMEO; 0 or -1 */

/* One send (with K_NET_SEND_FLAGS), recv or sendto, made again only when a signal interrupted it:
   the last call's result, its error left for k_net_last_error. */
ssize_t k_net_send(SOCKET sock, const void *buf, size_t size);
ssize_t k_net_recv(SOCKET sock, void *buf, size_t size);
ssize_t k_net_sendto(SOCKET sock, const void *buf, size_t size, const struct sockaddr *to, socklen_t to_len);
/* TRUE for the codes after which the same call may simply be made again (EINTR, EAGAIN). */
int k_net_is_retry(int code);

/* Moves size bytes in steps, the loop of every transport that sends or reads a whole buffer:
   step(done) moves bytes from offset done and returns how many (> 0), 0 to be called again, or a
   negative result, which ends the transfer and is returned; size once every byte has moved. */
template <class Step>
ssize_t k_net_move_all(size_t size, Step step) {
    size_t done = 0;
    while (done < size) {
        const ssize_t r = step(done);
        if (r < 0) return r;
        done += (size_t)r;
    }
    return (ssize_t)size;
}

/* Waits up to timeout_ms (-1: no limit) for events (POLLIN, POLLOUT) on one socket with poll(),
   so any descriptor number works. 1 ready (revents in *revents when given), 0 time-out, -1 error. */
int k_net_wait(SOCKET sock, short events, int timeout_ms, short *revents);
/* The same over n sockets at once (their revents filled): the number ready, 0, or -1. */
int k_net_wait_many(struct pollfd *fds, size_t n, int timeout_ms);

/* Bytes received and not read yet on the socket (FIONREAD), or -1. */
long long k_net_bytes_waiting(SOCKET sock);

/* A pair that wakes a poll from another thread: a byte written to pair[1] makes pair[0]
   readable (a non-blocking, close-on-exec pipe here). 0, or -1 with the error code set. */
int k_net_wake_pair(SOCKET pair[2]);
void k_net_wake(SOCKET writer);        /* one byte, never waiting (a full pipe is awake already) */
void k_net_wake_drain(SOCKET reader);  /* reads every byte waiting */

/* Sends up to count bytes of the file fd from *offset straight from the kernel's page cache
   (sendfile(2)); the bytes sent with *offset moved on, 0 at the file's
   end, or -1 with the error code set (EAGAIN on a full non-blocking socket; EINVAL or ENOSYS
   for a descriptor that cannot be sent this way, which the caller then reads itself). */
long long k_net_sendfile(SOCKET sock, int fd, long long *offset, size_t count);
