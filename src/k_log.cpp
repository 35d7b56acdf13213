#include "k_log.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <chrono>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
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

/* Length of the well-formed UTF-8 sequence that starts at p (n bytes left), 0 when none does:
   overlong forms, surrogates and code points above U+10FFFF are ill-formed. */
size_t utf8_sequence(const unsigned char *p, size_t n) {
    const unsigned c = p[0];
    size_t len;
    unsigned low = 0x80, high = 0xBF; /* the range of the second byte */
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (n < len || p[1] < low || p[1] > high) return 0;
    for (size_t i = 2; i < len; i++)
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    return len;
}

/* True when some byte of the text may need an escape: the common plain ASCII line is then
   copied as it is. */
bool may_need_escape(const char *text, size_t len) {
    for (size_t i = 0; i < len; i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x7f) return true;
    }
    return false;
}

std::string escaped(const char *text, size_t len) {
    if (!may_need_escape(text, len)) return std::string(text, len);
    std::string out(k_log_escape(nullptr, 0, text, len) + 1, '\0');
    out.resize(k_log_escape(out.data(), out.size(), text, len));
    return out;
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
    std::string text = message ? escaped(message, strlen(message)) : (format ? "<log: vasprintf failed>" : "");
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
            std::string message((size_t)m + 1, '\0');
            vsnprintf(message.data(), message.size(), format, args);
            out += escaped(message.data(), (size_t)m);
        } else if (m > 0) {
            out += escaped(buf, (size_t)m);
        }
    }
    out += reset;
    out += '\n';
    fwrite(out.data(), 1, out.size(), stream);
}

}  // namespace

namespace {

/* One line of a message that passed the level filter (and the flood guard). */
void emit(int level, const char *file, const char *func, int line, const char *format, va_list args) {
    FILE *stream = g_file.load();
    if (!stream) stream = stderr;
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
        if (format) {
            /* No memory: the message is cut to what fits on the stack, and escaped all the same. */
            char text[1024], safe[sizeof text * K_LOG_ESCAPE_MAX];
            const int m = vsnprintf(text, sizeof text, format, args);
            if (m > 0) {
                k_log_escape(safe, sizeof safe, text, std::min((size_t)m, sizeof text - 1));
                fputs(safe, stream);
            }
        }
        fprintf(stream, "%s\n", reset);
    }
    fflush(stream);
}

void emit_formatted(int level, const char *file, const char *func, int line, const char *format, ...)
    __attribute__((format(printf, 5, 6)));
void emit_formatted(int level, const char *file, const char *func, int line, const char *format, ...) {
    va_list args;
    va_start(args, format);
    emit(level, file, func, line, format, args);
    va_end(args);
}

/* ------------------------------------------------------------------ the flood guard */

struct GuardPlace {
    const char *file, *func;
    int line;
    double start;   /* the current window began here */
    int written;    /* lines written in the window */
    int held;       /* lines held back in the window */
    int held_level; /* the most severe level held back */
};

struct PlaceKey {
    const void *file, *func;
    int line;
    bool operator==(const PlaceKey &o) const { return file == o.file && func == o.func && line == o.line; }
};
struct PlaceHash {
    size_t operator()(const PlaceKey &k) const {
        return std::hash<const void *>()(k.file) ^ (std::hash<const void *>()(k.func) << 1) ^ ((size_t)k.line << 7);
    }
};

struct GuardState {
    int depth = 0;
    int holding = 0; /* places with lines held back */
    std::unordered_map<PlaceKey, GuardPlace, PlaceHash> places;
    GuardPlace overflow{nullptr, nullptr, 0, 0.0, 0, 0, LOG_DEBUG}; /* the places past the bound */
};
/* A plain pointer: a thread_local with a destructor would be gone, and its storage perhaps still
   looked at, when exit handlers log after it. The key's destructor frees a thread's state when the
   thread ends; the main thread's lasts to the end of the process. */
thread_local GuardState *t_guard = nullptr;
pthread_key_t g_guard_key;
pthread_once_t g_guard_key_once = PTHREAD_ONCE_INIT;

void guard_free(void *state) {
    t_guard = nullptr;
    delete static_cast<GuardState *>(state);
}

void guard_key_create() { pthread_key_create(&g_guard_key, guard_free); }

std::atomic<double (*)(void)> g_guard_clock{nullptr};

double guard_now() {
    if (double (*clock)(void) = g_guard_clock.load()) return clock();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/* Writes the count of a place's held lines and starts its next window at now. */
void close_window(GuardState &g, GuardPlace &p, double now) {
    if (p.held > 0) {
        const double window = now - p.start < K_LOG_GUARD_WINDOW_SEC ? K_LOG_GUARD_WINDOW_SEC : now - p.start;
        if (p.file || p.func)
            emit_formatted(p.held_level, p.file, p.func, p.line,
                           "%d more line(s) from this place held back (%d written in %.1f s)", p.held, p.written, window);
        else
            emit_formatted(p.held_level, nullptr, nullptr, 0,
                           "%d more line(s) from other places held back (%d written in %.1f s)", p.held, p.written,
                           window);
        g.holding--;
    }
    p.start = now;
    p.written = p.held = 0;
    p.held_level = LOG_DEBUG;
}

/* True when the line is held back; may write a count line of the place first. */
bool guard_holds(int level, const char *file, const char *func, int line) {
    GuardState &g = *t_guard;
    const double now = guard_now();
    GuardPlace *p;
    const PlaceKey key{file, func, line};
    auto it = g.places.find(key);
    if (it != g.places.end()) {
        p = &it->second;
    } else if (g.places.size() < K_LOG_GUARD_PLACES) {
        p = &g.places.emplace(key, GuardPlace{file, func, line, now, 0, 0, LOG_DEBUG}).first->second;
    } else {
        p = &g.overflow;
    }
    /* A clock that went back starts a window too. */
    if (now - p->start >= K_LOG_GUARD_WINDOW_SEC || now < p->start) close_window(g, *p, now);
    if (p->written < K_LOG_GUARD_BURST) {
        p->written++;
        return false;
    }
    if (p->held++ == 0) g.holding++;
    if (level < p->held_level) p->held_level = level;
    return true;
}

}  // namespace

void _k_vlog(int level, const char *file, const char *func, int line, const char *format, va_list args) {
    if (level == LOG_QUIET) return;
    if (level > k_log_global_level.load(std::memory_order_relaxed)) return;
    if (t_guard && t_guard->depth > 0) {
        try {
            if (guard_holds(level, file, func, line)) return;
        } catch (const std::bad_alloc &) {
            /* no memory to tell the place apart: the line is written */
        }
    }
    emit(level, file, func, line, format, args);
}

void k_log_guard_begin(void) {
    if (!t_guard) {
        try {
            t_guard = new GuardState;
        } catch (const std::bad_alloc &) {
            return; /* without memory the stretch is not guarded; the logger never throws */
        }
        pthread_once(&g_guard_key_once, guard_key_create);
        pthread_setspecific(g_guard_key, t_guard);
    }
    t_guard->depth++;
}

void k_log_guard_end(void) {
    if (t_guard && t_guard->depth > 0) t_guard->depth--;
}

void k_log_guard_flush(void) {
    if (!t_guard || t_guard->holding == 0) return;
    GuardState &g = *t_guard;
    const double now = guard_now();
    for (auto &[key, place] : g.places)
        if (place.held > 0 && (now - place.start >= K_LOG_GUARD_WINDOW_SEC || now < place.start))
            close_window(g, place, now);
    if (g.overflow.held > 0 && now - g.overflow.start >= K_LOG_GUARD_WINDOW_SEC) close_window(g, g.overflow, now);
}

void k_log_guard_set_clock(double (*clock)(void)) { g_guard_clock.store(clock); }

size_t k_log_escape(char *out, size_t size, const char *text, size_t len) {
    static const char hex[] = "0123456789abcdef";
    size_t total = 0, used = 0;
    bool full = out == nullptr || size == 0;
    const auto put = [&](const char *bytes, size_t n) {
        if (!full && used + n < size) {
            memcpy(out + used, bytes, n);
            used += n;
        } else {
            full = true; /* later pieces stay out too, so what is written is a prefix */
        }
        total += n;
    };
    const auto put_escape = [&](unsigned char c) {
        const char e[4] = {'\\', 'x', hex[c >> 4], hex[c & 15]};
        put(e, sizeof e);
    };
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    for (size_t i = 0; text && i < len;) {
        const unsigned char c = p[i];
        if (c < 0x20 || c == 0x7f) {
            put_escape(c);
            i++;
        } else if (c < 0x80) {
            put(text + i, 1);
            i++;
        } else if (const size_t n = utf8_sequence(p + i, len - i)) {
            if (c == 0xC2 && p[i + 1] <= 0x9F) { /* a C1 control */
                put_escape(c);
                put_escape(p[i + 1]);
            } else {
                put(text + i, n);
            }
            i += n;
        } else {
            put_escape(c);
            i++;
        }
    }
    if (out && size) out[used] = '\0';
    return total;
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
