/*
 * Runs other programs in several ways and adds small helpers for paths, the host name, environment
 * logging and exit. The spawn functions measure the command line, build an argv and start the
 * program through a Spawn object holding its redirections. Every started child has to be reaped
 * once: by a thread for detached runs, before returning for waited and captured runs, and in
 * k_spawn_pipe_close for pipes. Captures go through one poll loop that watches output, exit and
 * time limit together, while k_popen relies on the C library's popen.
 */
#include "k_common.h"

#include <fcntl.h>
#include <libgen.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program. Children inherit this environment, and
// log_environment walks it.
extern char **environ;

namespace {

/* The argv of a spawn: the program, then args. */
std::vector<char *> make_argv(const char *program, const char *const *args) {
    // Only pointers are stored, so the program name and the arguments must outlive the vector. A
    // NULL args means no arguments.
    std::vector<char *> argv{const_cast<char *>(program)};
    for (const char *const *a = args; a && *a; ++a) argv.push_back(const_cast<char *>(*a));
    argv.push_back(nullptr);
    return argv;
}

/* The quoted line the Windows form would build: 0 when it fits, 1 when the program alone is
   too long, 2 when an argument is. */
int measure_command_line(const char *program, const char *const *args) {
    // One byte more than the limit, for the terminator that k_append_quoted_arg writes after a
    // line of full length. The text itself is thrown away; only whether it fits matters.
    std::vector<char> line(K_CMDLINE_MAX + 1);
    size_t len = 0;
    if (!k_append_quoted_arg(line.data(), &len, program)) return 1;
    for (const char *const *a = args; a && *a; ++a)
        if (!k_append_quoted_arg(line.data(), &len, *a)) return 2;
    return 0;
}

/* A run's file actions and attributes; released on every path. */
struct Spawn {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    Spawn() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~Spawn() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    Spawn(const Spawn &) = delete;
    Spawn &operator=(const Spawn &) = delete;
    /* No descriptor of the caller beyond the three standard ones reaches the program. */
    void close_others() { posix_spawn_file_actions_addclosefrom_np(&actions, 3); }
    void flags(short f) { posix_spawnattr_setflags(&attr, f); }
    // posix_spawnp looks the program up in PATH and returns the error number itself, which is why
    // callers log the result and not errno.
    int run(pid_t *pid, std::vector<char *> &argv) { return posix_spawnp(pid, argv[0], &actions, &attr, argv.data(), environ); }
};

/* A waitpid status as an exit code: the code of a normal exit, 128 + the signal of a killed
   program, -1 when unreadable. */
int exit_code_of(int status) {
    // A program that exits with 3 gives 3; one ended by SIGKILL (9) gives 137.
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Blocks until the child ends and reaps it, so it may be called once per child. A signal that
// interrupts the wait restarts it; any other failure gives -1.
int wait_for(pid_t pid) {
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    return r == pid ? exit_code_of(status) : -1;
}

// The monotonic clock keeps a time limit unaffected when the wall clock is set. 5 s and 250000000
// ns give 5250.
long long now_msecs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

/* Writes with SIGPIPE held back on this thread, so that a reader gone is EPIPE, not the end of
   the process; a SIGPIPE raised by this write is taken out of the pending set. */
ssize_t write_no_sigpipe(int fd, const void *buf, size_t len) {
    sigset_t pipe_set, old, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    // Looked at before the write, so that a SIGPIPE already pending for another reason is left
    // pending afterwards.
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE);
    ssize_t n;
    do {
        n = write(fd, buf, len);
    } while (n < 0 && errno == EINTR);
    // Saved because the calls below may change errno, and callers log the error of the write.
    const int err = errno;
    if (n < 0 && err == EPIPE && !was_pending) {
        // The zero timeout makes this a test and not a wait: it returns at once when no SIGPIPE is
        // pending.
        const struct timespec zero = {0, 0};
        while (sigtimedwait(&pipe_set, NULL, &zero) < 0 && errno == EINTR) {
        }
    }
    // The old mask comes back only after the signal has been taken out; unblocking earlier would
    // deliver it.
    pthread_sigmask(SIG_SETMASK, &old, NULL);
    errno = err;
    return n;
}

/* Appends to a capture's output with doubling growth (K_STR grows exactly). */
bool append_output(K_STR *out, const char *data, size_t n) {
    /* The terminator lives inside `length` once the string has been resized. */
    if (out->written + n >= out->length) {
        // Grows until the data and a terminator fit: length 4096 with 4000 written and 200 more
        // bytes becomes 8192. Doubling keeps the number of copies small for long output.
        size_t want = out->length ? out->length : K_CAPTURE_CHUNK;
        while (want <= out->written + n) want *= 2;
        if (!resize_kstr(out, want)) return false;
    }
    memcpy(out->data + out->written, data, n);
    out->written += n;
    out->data[out->written] = 0;
    return true;
}

}  // namespace

// Appends one argument in the Windows quoting style, with a space before it unless the line is
// empty. The line must have room for K_CMDLINE_MAX + 1 bytes. The piece is built aside first, so
// FALSE for a line that would be too long leaves both line and *len as they were.
int k_append_quoted_arg(char *line, size_t *len, const char *arg) {
    __k_assert(line && len && arg, return FALSE);
    std::string q;
    if (*len > 0) q += ' ';
    q += '"';
    size_t slashes = 0;
    for (const char *p = arg; *p; ++p) {
        if (*p == '\\') {
            ++slashes;
            continue;
        }
        if (*p == '"') {
            // Backslashes count as escapes only in front of a quote: each is doubled and one more
            // escapes the quote itself, so one backslash and a quote become three backslashes and
            // a quote.
            q.append(2 * slashes + 1, '\\');
        } else {
            // Before any other character the held-back backslashes go out unchanged, as in C:\dir.
            q.append(slashes, '\\');
        }
        slashes = 0;
        q += *p;
    }
    q.append(2 * slashes, '\\');
    q += '"';
    if (*len + q.size() > K_CMDLINE_MAX) return FALSE;
    memcpy(line + *len, q.data(), q.size());
    *len += q.size();
    line[*len] = 0;
    return TRUE;
}

/* Starting and waiting */

int k_spawn_detached(const char *program, const char *const *args) {
    __k_assert(program, return FALSE);
    const int measured = measure_command_line(program, args);
    if (measured == 1) return FALSE;
    if (measured == 2) {
        k_log(LOG_ERR, "k_spawn_detached: the command line is too long");
        return FALSE;
    }
    std::vector<char *> argv = make_argv(program, args);
    Spawn s;
    posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&s.actions, 2, "/dev/null", O_WRONLY, 0);
    // File actions run in the order they were added, so the redirections of 0 to 2 come before
    // everything from 3 up is closed.
    s.close_others();
    // A session of its own detaches the program from the caller's terminal, so an interrupt typed
    // there or a hangup does not reach it.
    s.flags(POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int rc = s.run(&pid, argv);
    if (rc != 0) {
        k_log(LOG_ERR, "k_spawn_detached: cannot start %s (%lu)", program, (unsigned long)rc);
        return FALSE;
    }
    /* Nobody waits for a detached program: a thread of its own reaps it. */
    std::thread([pid] { wait_for(pid); }).detach();
    return TRUE;
}

// Runs a program to its end on the caller's own standard streams and returns TRUE only for exit
// code 0. With a cancel pointer the child is polled, and a nonzero value there, which another
// thread may set, kills it; *exit_code then stays -1. Without one the call simply blocks.
int k_spawn_wait_cancel(const char *program, const char *const *args, int *exit_code, int *cancel) {
    if (exit_code) *exit_code = -1;
    __k_assert(program, return FALSE);
    const int measured = measure_command_line(program, args);
    if (measured == 1) return FALSE;
    if (measured == 2) {
        k_log(LOG_ERR, "k_spawn_wait: the command line is too long");
        return FALSE;
    }
    std::vector<char *> argv = make_argv(program, args);
    Spawn s;
    s.close_others();
    pid_t pid = 0;
    const int rc = s.run(&pid, argv);
    if (rc != 0) {
        k_log(LOG_ERR, "k_spawn_wait: cannot start %s (%lu)", program, (unsigned long)rc);
        return FALSE;
    }
    int code = -1;
    if (cancel) {
        for (;;) {
            int status = 0;
            const pid_t r = waitpid(pid, &status, WNOHANG);
            // The exit is tested before the cancel flag, so a program that has already ended is
            // judged by its own code even if cancel is set too.
            if (r == pid) {
                code = exit_code_of(status);
                break;
            }
            // A wait that fails outright leaves the code at -1, and the call returns FALSE.
            if (r < 0 && errno != EINTR) break;
            // Relaxed order is enough, since no other data is read on the strength of this flag.
            if (__atomic_load_n(cancel, __ATOMIC_RELAXED)) {
                kill(pid, SIGKILL);
                // SIGKILL does not reap: without this wait the child would remain as a zombie.
                wait_for(pid);
                k_log(LOG_NOTICE, "k_spawn_wait_cancel: %s stopped", program);
                return FALSE;
            }
            struct timespec step = {0, K_SPAWN_CANCEL_POLL_MSECS * 1000000L};
            nanosleep(&step, NULL);
        }
    } else {
        code = wait_for(pid);
    }
    if (exit_code) *exit_code = code;
    return code == 0 ? TRUE : FALSE;
}

int k_spawn_wait(const char *program, const char *const *args, int *exit_code) {
    return k_spawn_wait_cancel(program, args, exit_code, NULL);
}

/* Pipes */

K_SPAWN_PIPE *_k_spawn_pipe_start(const char *program, const char *const *args, const char *path, int read_mode) {
    // Both openers share this function, so the log lines carry the name of the one that was
    // called.
    const char *name = read_mode ? "k_spawn_pipe_open_read" : "k_spawn_pipe_open";
    __k_assert(program, return NULL);
    const int measured = measure_command_line(program, args);
    if (measured == 1) return NULL;
    if (measured == 2) {
        k_log(LOG_ERR, "%s: the command line is too long", name);
        return NULL;
    }
    K_SPAWN_PIPE *sp = NULL;
    K_ALLOC(sp, K_SPAWN_PIPE, 1);
    if (!sp) return NULL;
    // Kept for the log lines of later reads and writes; a long name is cut to the field.
    snprintf(sp->program, sizeof sp->program, "%s", program);
    sp->read_mode = read_mode ? 1 : 0;
    int fds[2];
    // Close-on-exec keeps both ends out of programs that other threads start meanwhile. A stray
    // copy of the write end would keep the reader from ever seeing the end of the data.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        k_log(LOG_ERR, "%s: no pipe (%lu)", name, (unsigned long)errno);
        free(sp);
        return NULL;
    }
    const int mine = read_mode ? fds[0] : fds[1];
    const int theirs = read_mode ? fds[1] : fds[0];
    int file = -1;
    if (path) {
        file = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        // Not fatal: the program still starts, and the output meant for the file goes to the
        // caller's own streams instead.
        if (file < 0) k_log(LOG_ERR, "%s: cannot write %s (%lu)", name, path, (unsigned long)errno);
    }
    std::vector<char *> argv = make_argv(program, args);
    Spawn s;
    if (read_mode) {
        posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&s.actions, theirs, 1);
        // When reading, standard output is the pipe, so only the error stream goes to the file;
        // when writing, both do.
        if (file >= 0) posix_spawn_file_actions_adddup2(&s.actions, file, 2);
    } else {
        posix_spawn_file_actions_adddup2(&s.actions, theirs, 0);
        if (file >= 0) {
            posix_spawn_file_actions_adddup2(&s.actions, file, 1);
            posix_spawn_file_actions_adddup2(&s.actions, file, 2);
        }
    }
    s.close_others();
    const int rc = s.run(&sp->process, argv);
    // The child has its own copy by now. Keeping this one would hide the end of output from
    // k_spawn_pipe_read, or the EPIPE of a vanished reader from k_spawn_pipe_write.
    close(theirs);
    if (file >= 0) close(file);
    if (rc != 0) {
        k_log(LOG_ERR, "%s: cannot start %s (%lu)", name, program, (unsigned long)rc);
        close(mine);
        free(sp);
        return NULL;
    }
    sp->pipe = mine;
    return sp;
}

K_SPAWN_PIPE *k_spawn_pipe_open(const char *program, const char *const *args, const char *path) {
    return _k_spawn_pipe_start(program, args, path, 0);
}

K_SPAWN_PIPE *k_spawn_pipe_open_read(const char *program, const char *const *args, const char *path) {
    return _k_spawn_pipe_start(program, args, path, 1);
}

// Reads on until the buffer is full or the output ends, so a count below len means the end and 0
// means nothing was left. An error gives -1 even if some bytes had already arrived in the buffer.
long k_spawn_pipe_read(K_SPAWN_PIPE *sp, void *buffer, size_t len) {
    __k_assert(sp, return -1);
    if (!sp->read_mode) {
        k_log(LOG_ERR, "k_spawn_pipe_read: %s was started to be written to", sp->program);
        return -1;
    }
    if (len == 0) return 0;
    if (!buffer || sp->pipe < 0) return -1;
    size_t done = 0;
    while (done < len) {
        // A single read asks for at most 1 GiB; the loop makes up larger requests from several.
        const size_t step = len - done < (1u << 30) ? len - done : (1u << 30);
        const ssize_t n = read(sp->pipe, static_cast<char *>(buffer) + done, step);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) break;
        if (n < 0) {
            k_log(LOG_ERR, "k_spawn_pipe_read: reading %s failed (%lu)", sp->program, (unsigned long)errno);
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<long>(done);
}

// Returns TRUE only when all bytes have gone into the pipe, and blocks while it is full. After
// FALSE part of the data may already have reached the program.
int k_spawn_pipe_write(K_SPAWN_PIPE *sp, const void *buffer, size_t len) {
    __k_assert(sp, return FALSE);
    if (sp->read_mode) {
        k_log(LOG_ERR, "k_spawn_pipe_write: %s was started to be read from", sp->program);
        return FALSE;
    }
    if (len == 0) return TRUE;
    if (!buffer || sp->pipe < 0) return FALSE;
    size_t done = 0;
    while (done < len) {
        const size_t step = len - done < (1u << 30) ? len - done : (1u << 30);
        const ssize_t n = write_no_sigpipe(sp->pipe, static_cast<const char *>(buffer) + done, step);
        if (n <= 0) {
            k_log(LOG_ERR, "k_spawn_pipe_write: %s stopped reading (%lu)", sp->program, (unsigned long)errno);
            return FALSE;
        }
        done += static_cast<size_t>(n);
    }
    return TRUE;
}

// Ends a pipe from either opener, frees it and sets *sp to NULL. A normal close waits for the
// program and reports its exit code; with kill_it the result is FALSE and *exit_code stays -1.
int k_spawn_pipe_close(K_SPAWN_PIPE **sp, int kill_it, int *exit_code) {
    if (exit_code) *exit_code = -1;
    __k_assert(sp && *sp, return FALSE);
    K_SPAWN_PIPE *p = *sp;
    int result = FALSE;
    if (kill_it) {
        // Killed before the pipe is closed, so that the program does not take the cut as the
        // regular end of its input.
        kill(p->process, SIGKILL);
        if (p->pipe >= 0) close(p->pipe);
        wait_for(p->process);
    } else {
        // The close has to come before the wait: a program that reads to the end of its input
        // would otherwise never finish, and the wait would not return.
        if (p->pipe >= 0) close(p->pipe);
        const int code = wait_for(p->process);
        if (exit_code) *exit_code = code;
        result = code == 0 ? TRUE : FALSE;
    }
    free(p);
    *sp = NULL;
    return result;
}

/* Captures */

int _k_capture_run(const char *name, const char *program, char *const *argv, int msecs, size_t limit, K_STR **out,
                   int *exit_code, int *flags) {
    // Once the program has started, whatever was collected goes to *out even after a time-out or a
    // nonzero exit code, and belongs to the caller. The failures before that leave *out alone;
    // both callers have set it to NULL beforehand.
    K_STR *output = new_kstr(K_CAPTURE_CHUNK);
    if (!output) return FALSE;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        k_log(LOG_ERR, "%s: no pipe (%lu)", name, (unsigned long)errno);
        free_kstr(output);
        return FALSE;
    }
    Spawn s;
    posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&s.actions, fds[1], 1);
    // Output and errors share one pipe and arrive mixed in the order they were written.
    posix_spawn_file_actions_adddup2(&s.actions, fds[1], 2);
    s.close_others();
    /* The program leads a process group of its own: the time limit ends it with everything it started. */
    s.flags(POSIX_SPAWN_SETPGROUP);
    // Group 0 means the child's own pid becomes the group number, which is what lets killpg take
    // pid below.
    posix_spawnattr_setpgroup(&s.attr, 0);
    std::vector<char *> args;
    for (char *const *a = argv; *a; ++a) args.push_back(*a);
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = s.run(&pid, args);
    // With the write end still open here, the read would never report the end of the output.
    close(fds[1]);
    if (rc != 0) {
        k_log(LOG_ERR, "%s: cannot start %s (%lu)", name, program, (unsigned long)rc);
        close(fds[0]);
        free_kstr(output);
        return FALSE;
    }
    const long long start = now_msecs();
    /* The exit is watched through a process descriptor, so that the loop wakes at once for it
       as for output; without one (old kernels) it looks again every few milliseconds. */
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    int flag_bits = 0;
    bool exited = false, pipe_done = false, stopped = false;
    int status = 0;
    char chunk[K_CAPTURE_CHUNK];
    for (;;) {
        /* The limit is tested on every turn: a program that shut its output and hangs is caught too. */
        if (msecs > 0 && !exited && now_msecs() - start >= msecs) {
            killpg(pid, SIGKILL);
            // Covers a program that has moved itself to another group and is missed by the group
            // kill.
            kill(pid, SIGKILL);
            flag_bits |= K_CAPTURE_TIMED_OUT;
            stopped = true;
            break;
        }
        // Reaps the child exactly once; the exited flag keeps a later turn from waiting again for
        // a pid that is no longer its own.
        if (!exited && waitpid(pid, &status, WNOHANG) == pid) exited = true;
        if (exited && pipe_done) break;
        // After the exit the wait is zero: the loop only drains what is already in the pipe.
        int wait_ms = 0;
        if (!exited) {
            // With the output closed and no process descriptor, poll has nothing to watch and
            // serves as a 5 ms sleep between looks at the child.
            wait_ms = pidfd >= 0 || !pipe_done ? K_CAPTURE_POLL_MSECS : 5;
            if (msecs > 0) {
                const long long left = msecs - (now_msecs() - start);
                // Shortens the wait to the time left: with a limit of 1000 and 990 passed, at most
                // 10 ms.
                if (left < wait_ms) wait_ms = left > 0 ? static_cast<int>(left) : 0;
            }
        }
        struct pollfd pfd[2];
        nfds_t n_pfd = 0;
        // The pipe has to take slot 0, because the test after poll looks at pfd[0]. Once it is
        // done the process descriptor moves there, and the pipe_done check keeps it from being
        // taken for output.
        if (!pipe_done) pfd[n_pfd++] = {fds[0], POLLIN, 0};
        if (!exited && pidfd >= 0) pfd[n_pfd++] = {pidfd, POLLIN, 0};
        const int pr = poll(pfd, n_pfd, wait_ms);
        if (pr < 0 && errno == EINTR) continue;
        // Any event counts, hang-up included: the read then returns 0 and marks the pipe as done.
        const bool readable = !pipe_done && pr > 0 && pfd[0].revents != 0;
        if (!readable) {
            /* Nothing waiting: an exited program's output is complete (a descendant may still hold
               the pipe; it is not waited for). */
            if (exited) break;
            continue;
        }
        const ssize_t n = read(fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            pipe_done = true;
            continue;
        }
        size_t keep = static_cast<size_t>(n);
        if (limit > 0) {
            // Past the limit the loop goes on reading and drops the bytes, since a full pipe would
            // block the program. With limit 100 and 90 written, a chunk of 30 keeps 10 and sets
            // the truncated flag; output of exactly 100 does not set it.
            const size_t room = output->written < limit ? limit - output->written : 0;
            if (keep > room) {
                keep = room;
                flag_bits |= K_CAPTURE_TRUNCATED;
            }
        }
        if (keep > 0 && !append_output(output, chunk, keep)) {
            k_log(LOG_ERR, "%s: out of memory for the output of %s", name, program);
            // The chunk is lost but the run goes on, and the caller learns of the gap from the
            // flag.
            flag_bits |= K_CAPTURE_TRUNCATED;
        }
    }
    if (pidfd >= 0) close(pidfd);
    close(fds[0]);
    int code = -1;
    if (stopped) {
        // The killed program still has to be reaped; its code is not used, so *exit_code becomes
        // -1.
        wait_for(pid);
        k_log(LOG_NOTICE, "%s: %s stopped after %d msecs", name, program, msecs);
    } else {
        // Without a time-out the loop ends only after waitpid has filled status.
        code = exit_code_of(status);
    }
    if (exit_code) *exit_code = code;
    if (flags) *flags = flag_bits;
    if (out) {
        *out = output;
    } else {
        free_kstr(output);
    }
    return !stopped && code == 0 ? TRUE : FALSE;
}

// Runs a program without a shell and collects its output. msecs of 0 or less means no time limit,
// and limit 0 no cap on the output. The results are reset first, so they are defined on every
// failure. FALSE can also mean a nonzero exit code, with the output still in *out.
int k_spawn_capture(const char *program, const char *const *args, int msecs, size_t limit, K_STR **out,
                    int *exit_code, int *flags) {
    if (exit_code) *exit_code = -1;
    if (flags) *flags = 0;
    if (out) *out = NULL;
    __k_assert(program, return FALSE);
    const int measured = measure_command_line(program, args);
    if (measured == 1) return FALSE;
    if (measured == 2) {
        k_log(LOG_ERR, "k_spawn_capture: the command line is too long");
        return FALSE;
    }
    std::vector<char *> argv = make_argv(program, args);
    return _k_capture_run("k_spawn_capture", program, argv.data(), msecs, limit, out, exit_code, flags);
}

int k_shell_capture(const char *command, int msecs, size_t limit, K_STR **out, int *exit_code, int *flags) {
    if (exit_code) *exit_code = -1;
    if (flags) *flags = 0;
    if (out) *out = NULL;
    __k_assert(command, return FALSE);
    // Serves only to measure the quoted form: 12 characters here and 1 for the closing quote leave
    // K_CMDLINE_MAX - 13 for the command.
    static const char shell_prefix[] = "/bin/sh -c \"";
    if (sizeof shell_prefix - 1 + strlen(command) + 1 > K_CMDLINE_MAX) {
        k_log(LOG_ERR, "k_shell_capture: the command line is too long");
        return FALSE;
    }
    // The command stays one argument that the shell parses itself, so pipes, quotes and expansions
    // in it work.
    char *argv[] = {const_cast<char *>("/bin/sh"), const_cast<char *>("-c"), const_cast<char *>(command), nullptr};
    return _k_capture_run("k_shell_capture", "/bin/sh", argv, msecs, limit, out, exit_code, flags);
}

// Runs a shell command and collects its standard output without line ends: the lines a and b come
// out as ab. TRUE means the command was run and closed properly, whatever its exit code, so
// callers who care must look at *exit_code.
int k_popen(const char *command, size_t read_buf_size, K_STR **out, int *exit_code) {
    __k_assert(command, return FALSE);
    if (read_buf_size > 2147483647u) {
        k_log(LOG_ERR, "read_buf_size buffer size is too large for fgets (%zu>%d)", read_buf_size, 2147483647);
        return FALSE;
    }
    if (read_buf_size > K_POPEN_BUF_MAX) {
        k_log(LOG_ERR, "read_buf_size %zu exceeds safe stack limit", read_buf_size);
        return FALSE;
    }
    /* fgets needs room for one byte and its terminator: smaller buffers would read nothing, for ever. */
    if (read_buf_size < 2) {
        k_log(LOG_ERR, "read_buf_size %zu is too small for fgets (<2)", read_buf_size);
        return FALSE;
    }
    K_STR *output = new_kstr(read_buf_size + 1);
    if (!output) return FALSE;
    std::vector<char> piece(read_buf_size);
    FILE *stream = popen(command, "re");
    if (!stream) {
        k_log(LOG_ERR, "popen( %s ) returned NULL , %s (%d)", command, strerror(errno), errno);
        free_kstr(output);
        return FALSE;
    }
    while (fgets(piece.data(), static_cast<int>(read_buf_size), stream)) {
        size_t n = strlen(piece.data());
        // A line longer than the buffer arrives in pieces, and only the last of them carries the
        // newline to drop.
        if (n > 0 && piece[n - 1] == '\n') --n;
        if (n > 0) append_output(output, piece.data(), n);
    }
    const int status = pclose(stream);
    if (status == -1) {
        k_log(LOG_ERR, "pclose( %s ) returned -1 , %s (%d)", command, strerror(errno), errno);
        free_kstr(output);
        return FALSE;
    }
    // The exit code sits in bits 8 to 15 of the wait status: 768 gives 3.
    if (exit_code) *exit_code = (status >> 8) & 0xFF;
    if (out) {
        *out = output;
    } else {
        free_kstr(output);
    }
    return TRUE;
}

int k_open_with_default(const char *path) {
    __k_assert(path, return FALSE);
    const char *args[] = {path, nullptr};
    int code = -1;
    // Waits for xdg-open and not for the viewer as such; the logged code is -1 when xdg-open could
    // not be started.
    if (!k_spawn_wait("xdg-open", args, &code)) {
        k_log(LOG_ERR, "k_open_with_default: cannot open %s (%ld)", path, (long)code);
        return FALSE;
    }
    return TRUE;
}

/* Utilities */

int k_get_host_name(char *dst, size_t len) {
    if (!dst || len == 0) return FALSE;
    memset(dst, 0, len);
    std::vector<char> work(len + 1, 0);
    // A name that does not fit may be cut without a terminator, so one must be found within len
    // bytes. A four-letter name with len 4 fails this and gets the substitute name and FALSE.
    if (gethostname(work.data(), len) == 0 && memchr(work.data(), 0, len)) {
        memcpy(dst, work.data(), len);
        dst[len - 1] = 0;
        return TRUE;
    }
    snprintf(dst, len, "%s", K_UNKNOWN_HOST_NAME);
    dst[len - 1] = 0;
    return FALSE;
}

// TRUE means the path can be opened for reading and is not a folder, so a file the process may not
// read counts as absent.
int k_file_exists(const char *path) {
    if (!path) return FALSE;
    FILE *f = fopen(path, "r");
    if (!f) return FALSE;
    struct stat st;
    // Opening a folder with mode r succeeds on Linux, hence the separate test.
    const bool folder = fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode);
    fclose(f);
    return folder ? FALSE : TRUE;
}

namespace {

/* The running program's path, or "" with the reason on standard error. */
std::string program_path() {
    char buf[PATH_MAX];
    // readlink writes no terminator, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) {
        const char *why = strerror(errno);
        (void)!write(STDERR_FILENO, why, strlen(why));
        (void)!write(STDERR_FILENO, "\n", 1);
        return std::string();
    }
    return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

char *k_get_program_dir(void) {
    std::string path = program_path();
    if (path.empty()) return NULL;
    // dirname may change its argument and return a pointer into it, so it works on the local
    // string and the result is copied. The caller releases the copy with free().
    return strdup(dirname(path.data()));
}

char *k_get_program_name(void) {
    std::string path = program_path();
    if (path.empty()) return NULL;
    // The result may point into the local path, which ends with this function, hence the copy; the
    // caller frees it.
    return strdup(basename(path.data()));
}

// Returns a pointer into path, from the last dot on, or to its terminator when there is no
// extension; nothing is allocated, so it lives as long as path. For a/b.tar.gz it is .gz.
const char *k_get_file_extension(const char *path) {
    __k_assert(path, return "");
    const size_t n = strlen(path);
    // Goes from the last character down to index 1. Index 0 is left out because a leading dot
    // marks a hidden name, and an empty path never enters the loop.
    for (size_t i = n; i-- > 1;) {
        const char c = path[i];
        if (c == '/' || c == '\\') break;
        if (c == '.') {
            // A dot at the very end or right after a separator starts no extension: name. and
            // dir/.rc both give the empty string.
            if (i == n - 1 || path[i - 1] == '/' || path[i - 1] == '\\') break;
            return path + i;
        }
    }
    return path + n;
}

namespace {

/* Names whose values are secrets: written as NAME=***. */
bool secret_name(const std::string &name) {
    std::string upper = name;
    // The cast matters: toupper is undefined for negative values, which plain char can hold for
    // bytes above 127.
    for (char &c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    // Matches anywhere in the name, in either case: api_key is masked, and so is KEYBOARD.
    for (const char *word : {"PASS", "SECRET", "TOKEN", "KEY", "AUTH", "COOKIE"})
        if (upper.find(word) != std::string::npos) return true;
    return false;
}

}  // namespace

int log_environment(int level) {
    if (!environ) return 0;
    for (char **e = environ; *e; ++e) {
        const char *eq = strchr(*e, '=');
        // An entry without an equals sign is all name, has no value to mask and is logged as it
        // stands.
        const std::string name = eq ? std::string(*e, eq - *e) : std::string(*e);
        if (eq && secret_name(name)) {
            _k_log(level, __FILE__, __func__, __LINE__, "env: %s=***", name.c_str());
        } else {
            _k_log(level, __FILE__, __func__, __LINE__, "env: %s", *e);
        }
    }
    return 1;
}

// Prints the message to standard error and ends the process with status 1; it does not return.
// Text beyond K_EXIT_MESSAGE_MAX - 1 characters is cut, no newline is added, and a NULL fmt prints
// nothing. Since exit is used, atexit handlers and static destructors still run.
void k_exit_with_message(const char *fmt, ...) {
    char buf[K_EXIT_MESSAGE_MAX] = "";
    if (fmt) {
        va_list args;
        va_start(args, fmt);
        vsnprintf(buf, sizeof buf, fmt, args);
        va_end(args);
    }
    fputs(buf, stderr);
    fflush(stderr);
    exit(1);
}

// Builds a string from characters given one by one: a, b, 0 gives ab. The list must end with 0, or
// the loop reads past the arguments, and buf needs room for the characters and a terminator.
char *k_chars_to_str(char *buf, int c, ...) {
    __k_assert(buf, return NULL);
    size_t n = 0;
    va_list args;
    va_start(args, c);
    // Characters passed through the ellipsis are promoted to int, so they must be fetched as int.
    for (int ch = c; ch != 0; ch = va_arg(args, int)) buf[n++] = static_cast<char>(ch);
    va_end(args);
    buf[n] = 0;
    return buf;
}
