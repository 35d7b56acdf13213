#include "k_log.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>
#include <unistd.h>

const LOG_LEVEL_ROW k_log_levels[] = {
    {"EMERG", LOG_EMERG, "ERROR"},     {"ALERT", LOG_ALERT, "ERROR"},   {"CRITICAL", LOG_CRIT, "ERROR"},
    {"ERR", LOG_ERR, "ERROR"},         {"WARNING", LOG_WARNING, "WARNING"}, {"NOTICE", LOG_NOTICE, "SUCCESS"},
    {"INFO", LOG_INFO, "INFORMATION"}, {"DEBUG", LOG_DEBUG, "INFORMATION"}, {NULL, -1, NULL},
};

std::atomic<int> k_log_global_level{LOG_QUIET};

namespace {

/* The process-wide log state. The level is read by every logging thread without a lock, so
   every field is atomic; changes happen at start-up or in tests. */
std::atomic<int> g_target{LOG_TO_STDERR};
std::atomic<FILE *> g_file{nullptr};
std::atomic<bool> g_file_owned{false};
std::atomic<bool> g_colours{false};

/* The event-log identity and writer; the mutex keeps the identity alive while syslog reads it. */
std::mutex g_sysjrnl_mutex;
char *g_identity = nullptr;
K_EVENTLOG_WRITER g_eventlog_writer = nullptr;

/* Changes of the log file are serialised so that an owned file is closed exactly once. */
std::mutex g_file_mutex;

const char *level_name(int level) {
    return (level >= LOG_EMERG && level <= LOG_DEBUG) ? k_log_levels[level].name : "UNKNOWN";
}

const char *level_event_type(int level) {
    return (level >= LOG_EMERG && level <= LOG_DEBUG) ? k_log_levels[level].event_type : "INFORMATION";
}

const char *level_colour(int level) {
    switch (level) {
        case LOG_EMERG:
        case LOG_CRIT:
        case LOG_ERR: return "\033[31m";
        case LOG_ALERT: return "\033[35m";
        case LOG_WARNING: return "\033[33m";
        case LOG_NOTICE: return "\033[32m";
        case LOG_INFO: return "\033[36m";
        case LOG_DEBUG: return "\033[34m";
        default: return level > LOG_DEBUG ? "\033[37m" : "";
    }
}

/* The system log stands in for the Windows event log: the event type chooses the priority. */
int event_priority(const char *event_type) {
    if (strcmp(event_type, "ERROR") == 0) return LOG_ERR;
    if (strcmp(event_type, "WARNING") == 0) return LOG_WARNING;
    if (strcmp(event_type, "SUCCESS") == 0) return LOG_NOTICE;
    return LOG_INFO;
}

void syslog_writer(int priority, const char *identity, const char *message) {
    /* The message is an argument, never a format or part of a command. */
    openlog(identity, LOG_PID, LOG_USER);
    syslog(LOG_USER | priority, "%s", message);
    closelog();
}

/* Set while this thread writes an event-log entry: the allocation failure that formatting may
   log would otherwise come back here and recurse. */
thread_local bool t_in_eventlog = false;

void write_eventlog(int level, const char *format, va_list args) {
    if (t_in_eventlog) return;
    t_in_eventlog = true;
    char *message = nullptr;
    if (!format || k::vasprintf(&message, format, args) < 0) message = nullptr;
    std::string text = message ? message : (format ? "<log: vasprintf failed>" : "");
    free(message);
    /* These characters were unsafe in the original shell command; the entry keeps them as '_'
       so that log readers see the same text on every platform. */
    for (char &c : text)
        if (strchr("\"&<>^|", c) && c != '\0') c = '_';
    std::lock_guard<std::mutex> lock(g_sysjrnl_mutex);
    K_EVENTLOG_WRITER writer = g_eventlog_writer ? g_eventlog_writer : syslog_writer;
    writer(event_priority(level_event_type(level)), g_identity, text.c_str());
    t_in_eventlog = false;
}

/* Replace the current log file; closes the old one when the logger owns it and it is not the
   new stream. */
void install_log_file(FILE *stream, bool owned) {
    FILE *old = g_file.exchange(stream);
    bool old_owned = g_file_owned.exchange(owned);
    if (old && old_owned && old != stream) fclose(old);
    g_target = LOG_TO_FILE;
}

/* Formats one stream line and writes it with a single call. */
void write_line(FILE *stream, const char *colour, const char *reset, int level, const char *file, const char *func,
                int line, const char *format, va_list args) {
    std::string out;
    char prefix[512];
    int n = snprintf(prefix, sizeof prefix, "%s%s:%jd:%s->%s:%d ", colour, level_name(level),
                     (intmax_t)time(nullptr), file ? file : "NULL", func ? func : "NULL", line);
    if (n >= (int)sizeof prefix) {
        out.resize((size_t)n + 1);
        snprintf(out.data(), out.size(), "%s%s:%jd:%s->%s:%d ", colour, level_name(level),
                 (intmax_t)time(nullptr), file ? file : "NULL", func ? func : "NULL", line);
        out.resize((size_t)n);
    } else if (n > 0) {
        out.assign(prefix, (size_t)n);
    }
    if (format) {
        char buf[1024];
        va_list copy;
        va_copy(copy, args);
        int m = vsnprintf(buf, sizeof buf, format, copy);
        va_end(copy);
        if (m >= (int)sizeof buf) {
            size_t at = out.size();
            out.resize(at + (size_t)m + 1);
            vsnprintf(out.data() + at, (size_t)m + 1, format, args);
            out.resize(at + (size_t)m);
        } else if (m > 0) {
            out.append(buf, (size_t)m);
        }
    }
    out += reset;
    out += '\n';
    fwrite(out.data(), 1, out.size(), stream);
}

}  // namespace

void _k_vlog(int level, const char *file, const char *func, int line, const char *format, va_list args) {
    if (level == LOG_QUIET) return;
    FILE *stream = g_file.load();
    if (!stream) stream = stderr;
    if (level > k_log_global_level.load(std::memory_order_relaxed)) return;

    const bool colours = g_colours.load();
    const char *colour = colours ? level_colour(level) : "";
    const char *reset = colours ? "\033[0m" : "";

    if (g_target.load() == LOG_TO_EVENTLOG) {
        try {
            write_eventlog(level, format, args);
        } catch (const std::bad_alloc &) {
            t_in_eventlog = false; /* the entry is lost; the logger never throws */
        }
        fflush(stream);
        return;
    }

    /* The whole line is built first and written in one call, so lines of concurrent threads never
       interleave. Without memory for the line, its three parts are written one by one. */
    try {
        va_list copy;
        va_copy(copy, args);
        write_line(stream, colour, reset, level, file, func, line, format, copy);
        va_end(copy);
    } catch (const std::bad_alloc &) {
        fprintf(stream, "%s%s:%jd:%s->%s:%d ", colour, level_name(level), (intmax_t)time(nullptr),
                file ? file : "NULL", func ? func : "NULL", line);
        if (format) vfprintf(stream, format, args);
        fprintf(stream, "%s\n", reset);
    }
    fflush(stream);
}

void _k_log(int level, const char *file, const char *func, int line, const char *format, ...) {
    va_list args;
    va_start(args, format);
    _k_vlog(level, file, func, line, format, args);
    va_end(args);
}

void set_log_level(int value) {
    if (value == LOG_TO_FILE || value == LOG_TO_STDERR || value == LOG_TO_EVENTLOG) {
        g_target = value;
        return;
    }
    k_log_global_level = value;
    /* Colours go on when the log stream is a terminal (which accepts ANSI sequences here);
       like the console switch they stand for, they are never switched off again. */
    FILE *stream = g_file.load();
    if (!stream) stream = stderr;
    if (isatty(fileno(stream))) g_colours = true;
}

int get_log_level(void) { return k_log_global_level.load(); }

int set_log_file(const char *path) {
    __k_assert(path, return FALSE);
    std::lock_guard<std::mutex> lock(g_file_mutex);
    FILE *old = g_file.exchange(nullptr);
    if (old && g_file_owned.exchange(false)) fclose(old);
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        k_log(LOG_ERR, "couldn't create %s with 0600 permission", path);
        return FALSE;
    }
    FILE *stream = fdopen(fd, "a");
    if (!stream) {
        k_log(LOG_ERR, "fdopen returned an invalid file descriptor pointer for %s:%d", path, fd);
        close(fd);
        return FALSE;
    }
    install_log_file(stream, true);
    return TRUE;
}

int set_log_file_fd(FILE *fd) {
    __k_assert(fd, return FALSE);
    std::lock_guard<std::mutex> lock(g_file_mutex);
    install_log_file(fd, false);
    return TRUE;
}

FILE *get_log_file(void) { return g_file.load(); }

const char *open_sysjrnl(const char *identity) {
    __k_assert(identity, return NULL);
    char *copy = strdup(identity);
    if (!copy) {
        k_log(LOG_ERR, "( %s *)calloc( %zu , sizeof( %s ) ) %s at line %d of %s", "identity",
              strlen(identity) + 1, "char", strerror(errno), __LINE__, __FILE__);
        return NULL;
    }
    std::lock_guard<std::mutex> lock(g_sysjrnl_mutex);
    free(g_identity); /* a replaced identity is released, not leaked */
    g_identity = copy;
    return g_identity;
}

void close_sysjrnl(void) {
    std::lock_guard<std::mutex> lock(g_sysjrnl_mutex);
    free(g_identity);
    g_identity = nullptr;
}

void k_log_set_eventlog_writer(K_EVENTLOG_WRITER writer) {
    std::lock_guard<std::mutex> lock(g_sysjrnl_mutex);
    g_eventlog_writer = writer;
}

namespace k {

int vasprintf(char **out, const char *format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) return -1;
    char *str = nullptr;
    K_ALLOC(str, char, (size_t)n + 9);
    if (!str) return -1;
    if (vsnprintf(str, (size_t)n + 1, format, args) < 0) {
        free(str);
        return -1;
    }
    *out = str;
    return n;
}

int asprintf(char **out, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = k::vasprintf(out, format, args);
    va_end(args);
    return n;
}

}  // namespace k

int open_safe_logging(TS_LOG **log, const char *pathname, const char *opt) {
    if (!log) {
        k_log(LOG_ERR, "Invalid log pointer (NULL)");
        return FALSE;
    }
    if (*log) {
        if ((*log)->file) {
            k_log(LOG_ERR, "Log file '%s' already open", pathname ? pathname : "NULL");
            return K_LOG_SAFE_EXISTS;
        }
        k_log(LOG_ERR, "Log struct already allocated without file");
        return FALSE;
    }
    if (!pathname || !opt) {
        k_log(LOG_ERR, "Invalid pathname or mode (pathname=%s, opt=%s)", pathname ? pathname : "NULL",
              opt ? opt : "NULL");
        return FALSE;
    }
    K_ALLOC((*log), TS_LOG, 1);
    if (!*log) {
        k_log(LOG_ERR, "Failed to allocate TS_LOG structure");
        return FALSE;
    }
    pthread_mutex_init(&(*log)->LOG_MUTEX, NULL);
    auto fail = [&]() {
        pthread_mutex_destroy(&(*log)->LOG_MUTEX);
        free(*log);
        *log = NULL;
        return FALSE;
    };
    int flags = 0;
    if (strcmp(opt, "a") == 0 || strcmp(opt, "a+") == 0) {
        flags = O_WRONLY | O_APPEND | O_CREAT;
    } else if (strcmp(opt, "w") == 0 || strcmp(opt, "w+") == 0) {
        flags = O_WRONLY | O_TRUNC | O_CREAT;
    } else {
        k_log(LOG_ERR, "Unsupported open mode '%s' for pathname '%s'", opt, pathname);
        return fail();
    }
    int fd = open(pathname, flags | O_CLOEXEC, 0600);
    if (fd < 0) {
        k_log(LOG_ERR, "Failed to open '%s' with 0600 permissions", pathname);
        return fail();
    }
    /* The descriptor is write-only, so the "+" modes wrap it for writing alone. */
    const char *stream_mode = opt[0] == 'a' ? "a" : "w";
    (*log)->file = fdopen(fd, stream_mode);
    if (!(*log)->file) {
        k_log(LOG_ERR, "fdopen failed for '%s' (fd=%d, mode='%s')", pathname, fd, opt);
        close(fd);
        return fail();
    }
    return TRUE;
}

int write_safe_log(TS_LOG *log, const char *format, ...) {
    if (!log) return FALSE;
    char buf[K_LOG_SAFE_LINE_MAX + 1];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (n < 0) n = 0;
    size_t len = (size_t)n < K_LOG_SAFE_LINE_MAX ? (size_t)n : K_LOG_SAFE_LINE_MAX;
    pthread_mutex_lock(&log->LOG_MUTEX);
    fwrite(buf, 1, len, log->file);
    fflush(log->file);
    pthread_mutex_unlock(&log->LOG_MUTEX);
    return TRUE;
}

int close_safe_logging(TS_LOG *log) {
    if (!log) return FALSE;
    pthread_mutex_lock(&log->LOG_MUTEX);
    fflush(log->file);
    pthread_mutex_unlock(&log->LOG_MUTEX);
    pthread_mutex_destroy(&log->LOG_MUTEX);
    fclose(log->file);
    free(log);
    return TRUE;
}

void *k_calloc_logged(size_t count, size_t size, const char *expr, const char *type, const char *file,
                      const char *func, int line) {
    errno = 0;
    void *p = calloc(count, size);
    if (!p)
        _k_log(LOG_ERR, file, func, line, "( %s *)calloc( %zu , sizeof( %s ) ) %s at line %d of %s", expr, count,
               type, errno ? strerror(errno) : "malloc error", line, file);
    return p;
}

bool k_realloc_logged(void **ptr, size_t size, const char *expr, const char *type, const char *file,
                      const char *func, int line) {
    errno = 0;
    void *p = realloc(*ptr, size);
    if (!p && size != 0) {
        _k_log(LOG_ERR, file, func, line, "( %s *)realloc( %s * sizeof( %zu ) ) %s at line %d of %s", expr, type,
               size, errno ? strerror(errno) : "realloc error", line, file);
        return false;
    }
    *ptr = p;
    return true;
}

void k_lock_failed(int err, const char *step, const char *expr, const char *file, const char *func, int line) {
    char text[256];
    const char *msg = strerror_r(err, text, sizeof text);
    _k_log(LOG_ERR, file, func, line, "Error %s while %s %s at %s:%s:%d", msg, step, expr, file, func, line);
}

int k_log_first_time(const char *text) {
    /* Never destroyed: a line logged by an exit handler may still ask. */
    static std::mutex *lock = new std::mutex;
    static auto *seen = new std::unordered_set<std::string>;
    if (!text) return FALSE;
    std::lock_guard<std::mutex> guard(*lock);
    if (seen->size() >= K_LOG_ONCE_MAX) return FALSE;
    return seen->insert(text).second ? TRUE : FALSE;
}
