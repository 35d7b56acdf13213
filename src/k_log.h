/* The one logger of the library and of every program built on it, and the failure
   conventions every module follows: argument checks, logged allocations, releases and
   read-write lock steps. Not a general formatting library: see k_str for byte strings. */
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <pthread.h>
/* The library numbers its levels like syslog: LOG_EMERG (0) to LOG_DEBUG (7) are syslog's
   own macros, checked below, so both headers can be included in any order. */
#include <syslog.h>

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

static_assert(LOG_EMERG == 0 && LOG_ALERT == 1 && LOG_CRIT == 2 && LOG_ERR == 3 && LOG_WARNING == 4 &&
                  LOG_NOTICE == 5 && LOG_INFO == 6 && LOG_DEBUG == 7,
              "log levels follow syslog numbering");

#define LOG_QUIET -1        /* as a message level: never written; as the global level: nothing is */
#define LOG_TO_STDERR -4    /* targets, set through set_log_level */
#define LOG_TO_FILE -3
#define LOG_TO_EVENTLOG 100

#define K_LOG_SAFE_LINE_MAX 2047 /* longest text write_safe_log writes; longer output is cut */
#define K_LOG_SAFE_EXISTS -1000  /* open_safe_logging on a TS_LOG that already has a file */

/* One row of the level table; the table is closed by a row with no name and value -1. */
struct LOG_LEVEL_ROW {
    const char *name;
    int value;
    const char *event_type;
};
extern const LOG_LEVEL_ROW k_log_levels[];

/* The global level, read by the k_log macro so that a filtered message costs one comparison. */
extern std::atomic<int> k_log_global_level;

/* Write one message when level <= the global level (level -1 never). file, func may be NULL. */
void _k_log(int level, const char *file, const char *func, int line, const char *format, ...)
    __attribute__((format(printf, 5, 6)));
void _k_vlog(int level, const char *file, const char *func, int line, const char *format, va_list args);

void set_log_level(int value);           /* -3, -4 or 100 set the target; anything else the level */
int get_log_level(void);
int set_log_file(const char *path);      /* owned file, appended, created 0600; TRUE or FALSE */
int set_log_file_fd(FILE *stream);       /* caller's stream, never closed by the logger */
FILE *get_log_file(void);                /* NULL means standard error */
const char *open_sysjrnl(const char *identity); /* event-log source name; returns the stored copy */
void close_sysjrnl(void);

/* The event log is the system log (syslog(3)) here. Tests may replace the writer; NULL restores
   syslog. identity is NULL when none is stored. */
typedef void (*K_EVENTLOG_WRITER)(int priority, const char *identity, const char *message);
void k_log_set_eventlog_writer(K_EVENTLOG_WRITER writer);

/* The C library has functions of these names with other allocation rules; ours live in the
   library's namespace so that neither replaces the other. The buffer is zeroed, n + 9 bytes. */
namespace k {
int vasprintf(char **out, const char *format, va_list args);
int asprintf(char **out, const char *format, ...) __attribute__((format(printf, 2, 3)));
}  // namespace k

/* A separate log file guarded by its own mutex, for threads that want their own file.
   Made by open_safe_logging at *log, freed by close_safe_logging (which leaves the pointer). */
struct TS_LOG {
    pthread_mutex_t LOG_MUTEX;
    FILE *file;
};
int open_safe_logging(TS_LOG **log, const char *pathname, const char *opt); /* TRUE, FALSE or -1000 */
int write_safe_log(TS_LOG *log, const char *format, ...) __attribute__((format(printf, 2, 3)));
int close_safe_logging(TS_LOG *log);

/* Helpers behind the macros below; call the macros. */
void *k_calloc_logged(size_t count, size_t size, const char *expr, const char *type, const char *file,
                      const char *func, int line);
bool k_realloc_logged(void **ptr, size_t size, const char *expr, const char *type, const char *file,
                      const char *func, int line);
void k_lock_failed(int err, const char *step, const char *expr, const char *file, const char *func, int line);

/* TRUE the first time text is passed in this process, FALSE after: the memory of the lines logged
   once per text (K_LOG_ONCE). At most K_LOG_ONCE_MAX texts are remembered, each by its first
   K_LOG_ONCE_TEXT_MAX bytes (texts that begin alike that far count as one); past that every new
   text counts as seen, so that a flood of distinct or huge texts cannot grow it, and one WARNING
   line says so. Any thread. */
#define K_LOG_ONCE_MAX 4096
#define K_LOG_ONCE_TEXT_MAX 256
int k_log_first_time(const char *text);
/* The same for the pair of a line (a fixed text naming it) and a name it tells of (K_LOG_ONCE_PER),
   a name a peer may choose. The names are kept apart from the plain texts, and each of the first
   K_LOG_ONCE_LINES lines keeps its own at most K_LOG_ONCE_MAX (the later lines share one more
   memory), so the names of one line never silence a plain text or another line's names; a full
   memory counts every new name as seen and says so once. A name is told apart by a hash of the
   whole of it, so names that begin alike stay apart: it is read whole each time, so pass names of
   bounded length. */
#define K_LOG_ONCE_LINES 32
int k_log_first_time_for(const char *line, const char *name);

/* Escaping. A line quotes texts that peers and files choose (names, chat, paths), so every message
   is written with its control bytes (below 0x20, 0x7f, and the C1 controls U+0080..U+009F), the
   line and paragraph separators U+2028 and U+2029, every format character (general category Cf of
   Unicode K_LOG_FORMAT_CHARS_UNICODE: the invisible ones such as U+200B, U+00AD, U+2060, U+FEFF
   and the tags from U+E0001, and those that reorder what a terminal shows, the direction marks
   U+200E, U+200F, U+061C, embeddings, overrides and isolates U+202A..U+202E, U+2066..U+2069) and
   every byte of ill-formed UTF-8 as "\xNN", one per byte of its UTF-8 form: no text can start a
   line of its own, hide or reorder part of one or reach a terminal as a command. Well-formed UTF-8
   and everything else stay as they are. */
#define K_LOG_FORMAT_CHARS_UNICODE "14.0.0" /* the Unicode version whose format characters are escaped */
#define K_LOG_ESCAPE_MAX 4 /* bytes one input byte becomes at most */
/* Writes the escaped form of len bytes of text into out (at most size - 1 bytes, then a NUL; an
   escape that does not fit whole is left out) and returns the length of the whole escaped form,
   as snprintf does. out may be NULL when size is 0. */
size_t k_log_escape(char *out, size_t size, const char *text, size_t len);

/* Bounds. A peer's text may be any size, so no line grows with it: each text argument (%s, also
   with a precision) takes at most K_LOG_ARG_MAX bytes of the line, escapes included, and a longer
   one is cut there on a character boundary and followed by "… (N bytes)", N its whole length;
   the message as a whole takes at most K_LOG_LINE_MAX bytes, cut the same way with the length of
   the whole message. The text is measured but never copied or escaped past what is written. */
#define K_LOG_ARG_MAX 1024
#define K_LOG_LINE_MAX 8192

/* Flood guard. Within a guarded stretch of the calling thread (k_log_guard_begin .. _end, nested
   as deep as wanted) each place of the source (file, function, line) writes at most
   K_LOG_GUARD_BURST lines and K_LOG_GUARD_BYTES bytes per K_LOG_GUARD_WINDOW_SEC (a line is
   written while the place is below both, so its last line may pass the bytes by one line); the
   lines past that are counted, not formatted, and the count is written as one line of that place
   when it next writes after its window or when k_log_guard_flush finds the window over. Programs
   guard their handling of what a peer sends, so that no message repeated by a peer repeats a line
   without bound; outside a guarded stretch every line is written. At most K_LOG_GUARD_PLACES
   places are told apart per thread; the later ones share one budget.
   On top of that, all guarded places of all threads share the process's budget: about
   K_LOG_GUARD_PROCESS_BYTES bytes and K_LOG_GUARD_PROCESS_LINES lines a second, of which up to
   K_LOG_GUARD_PROCESS_RESERVE_SEC seconds are saved while the log is quiet, so that a burst (a
   start, a world entry) passes whole. A line passes when its bytes are left. Past the budget lines
   are held back (the places' count lines too, whose counts join it) and their count is written as
   one line, at most one a window, by the next guarded line or k_log_guard_flush a window after the
   first of them. So a flood of any mix of places adds at most the reserve and the rate for its
   length, and a line written once the flood is over shows. Changing the clock fills the budget
   again.
   The budget is fair to the places that share it. Each place's share is the process's rate divided
   by the number of places that logged in the current or the last window (a place of the source
   counts once, whatever the threads that log there), saved up to one window's worth and at least
   one line; what a place writes is taken from its share, down to a debt of one window of the whole
   rate. The last K_LOG_GUARD_FAIR_RESERVE_SEC seconds of the budget are kept for lines within their
   place's share; the others pass only while more is left, first come, first served. The saved
   shares together come to about one window of the rate, less than that reserve, so a line within
   its place's share, at any level, passes whatever the other places flood and at whatever level:
   a place's error once a second is written beside 26 places that flood at ERR. The whole log still
   stays within the budget. (A line is held back unformatted while its place's last line would not
   fit.) */
#define K_LOG_GUARD_BURST 20
#define K_LOG_GUARD_BYTES 4096
#define K_LOG_GUARD_WINDOW_SEC 1.0
#define K_LOG_GUARD_PLACES 256
#define K_LOG_GUARD_PROCESS_BYTES 8192
#define K_LOG_GUARD_PROCESS_LINES 64
#define K_LOG_GUARD_PROCESS_RESERVE_SEC 16
#define K_LOG_GUARD_FAIR_RESERVE_SEC 2
void k_log_guard_begin(void);
void k_log_guard_end(void);
void k_log_guard_flush(void);                        /* the counts of the windows that are over */
void k_log_guard_set_clock(double (*clock)(void));   /* seconds of a monotonic clock; NULL: the system's */
/* A guarded stretch for the life of a scope. */
struct K_LOG_GUARD_SCOPE {
    K_LOG_GUARD_SCOPE() { k_log_guard_begin(); }
    ~K_LOG_GUARD_SCOPE() { k_log_guard_end(); }
    K_LOG_GUARD_SCOPE(const K_LOG_GUARD_SCOPE &) = delete;
    K_LOG_GUARD_SCOPE &operator=(const K_LOG_GUARD_SCOPE &) = delete;
};

/* Log from the calling place. A message above the global level is dropped before any argument
   formatting. */
#define k_log(__LEVEL__, ...)                                                                         \
    do {                                                                                              \
        const int k_log_lvl_ = (__LEVEL__);                                                           \
        if (k_log_lvl_ != LOG_QUIET && k_log_lvl_ <= k_log_global_level.load(std::memory_order_relaxed)) \
            _k_log(k_log_lvl_, __FILE__, __func__, __LINE__, __VA_ARGS__);                            \
    } while (0)

/* k_log once per distinct __TEXT__ (a NUL-terminated text, for instance the subject of the line);
   nothing is remembered while the level is filtered out. */
#define K_LOG_ONCE(__LEVEL__, __TEXT__, ...)                                                          \
    do {                                                                                              \
        const int k_log_once_lvl_ = (__LEVEL__);                                                      \
        if (k_log_once_lvl_ != LOG_QUIET && k_log_once_lvl_ <= k_log_global_level.load(std::memory_order_relaxed) && \
            k_log_first_time(__TEXT__))                                                               \
            _k_log(k_log_once_lvl_, __FILE__, __func__, __LINE__, __VA_ARGS__);                       \
    } while (0)

/* k_log once per distinct __NAME__ of the line __LINE_NAME__ (a fixed text), for a line that the
   same names would repeat: what a frame asks for again every frame, say. */
#define K_LOG_ONCE_PER(__LEVEL__, __LINE_NAME__, __NAME__, ...)                                       \
    do {                                                                                              \
        const int k_log_once_lvl_ = (__LEVEL__);                                                      \
        if (k_log_once_lvl_ != LOG_QUIET && k_log_once_lvl_ <= k_log_global_level.load(std::memory_order_relaxed) && \
            k_log_first_time_for(__LINE_NAME__, __NAME__))                                            \
            _k_log(k_log_once_lvl_, __FILE__, __func__, __LINE__, __VA_ARGS__);                       \
    } while (0)

/* The argument check: when __COND__ is false, log it at LOG_DEBUG and run __FAIL__ (a return,
   a continue, ...). */
#define __k_assert(__COND__, __FAIL__)                                                            \
    do {                                                                                          \
        if (!(__COND__)) {                                                                        \
            k_log(LOG_DEBUG, "if( !(%s) ) assert at line %d of %s", #__COND__, __LINE__, __FILE__); \
            __FAIL__;                                                                             \
        }                                                                                         \
    } while (0)

/* Zeroed allocation of __COUNT__ items of __TYPE__ into __PTR__; logs the failure, the caller
   checks __PTR__ (usually with __k_assert) and takes its failure path. */
#define K_ALLOC(__PTR__, __TYPE__, __COUNT__)                                                        \
    ((__PTR__) = static_cast<__TYPE__ *>(k_calloc_logged((__COUNT__), sizeof(__TYPE__), #__PTR__, \
                                                         #__TYPE__, __FILE__, __func__, __LINE__)))

/* Resize __PTR__ to __SIZE__ bytes; true on success. On failure __PTR__ is left valid and owned
   by the caller, and the failure is logged. */
#define K_REALLOC(__PTR__, __TYPE__, __SIZE__)                                                       \
    k_realloc_logged(reinterpret_cast<void **>(&(__PTR__)), (__SIZE__), #__PTR__, #__TYPE__, __FILE__, \
                     __func__, __LINE__)

/* Free __PTR__ and set it to NULL; a NULL pointer is logged at LOG_DEBUG and left alone. */
#define K_FREE(__PTR__)                                                                             \
    do {                                                                                            \
        if (__PTR__) {                                                                              \
            free(__PTR__);                                                                          \
            (__PTR__) = NULL;                                                                       \
        } else {                                                                                    \
            k_log(LOG_DEBUG, "Free( %s ) already done or NULL at line %d of %s", #__PTR__, __LINE__, \
                  __FILE__);                                                                        \
        }                                                                                           \
    } while (0)

/* Read-write lock steps on a pthread_rwlock_t: a never-written trace, then the step; a failing
   step is logged and the caller goes on as if it had succeeded. */
#define K_LOCK_STEP_(__CALL__, __TRACE__, __STEP__, __LOCK__)                                 \
    do {                                                                                      \
        k_log(LOG_QUIET, __TRACE__ " %s", #__LOCK__);                                         \
        const int k_lock_err_ = (__CALL__);                                                   \
        if (k_lock_err_ != 0) k_lock_failed(k_lock_err_, __STEP__, #__LOCK__, __FILE__, __func__, __LINE__); \
    } while (0)
#define K_INIT_LOCK(__LOCK__) K_LOCK_STEP_(pthread_rwlock_init(&(__LOCK__), NULL), "init_lock", "initializing", __LOCK__)
#define K_READ_LOCK(__LOCK__) K_LOCK_STEP_(pthread_rwlock_rdlock(&(__LOCK__)), "read lock", "read locking", __LOCK__)
#define K_WRITE_LOCK(__LOCK__) K_LOCK_STEP_(pthread_rwlock_wrlock(&(__LOCK__)), "write lock", "write locking", __LOCK__)
#define K_UNLOCK(__LOCK__) K_LOCK_STEP_(pthread_rwlock_unlock(&(__LOCK__)), "unlock lock", "unlocking", __LOCK__)
#define K_DESTROY_LOCK(__LOCK__) K_LOCK_STEP_(pthread_rwlock_destroy(&(__LOCK__)), "destroy lock", "destroying", __LOCK__)
