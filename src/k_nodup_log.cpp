#include "k_nodup_log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "k_files.h"

HASH_TABLE *_k_nodup_table = NULL;

namespace {

int dup_state(const char *message, char *key) {
    char *last = NULL;
    if (ht_get_string(_k_nodup_table, key, &last) != TRUE) return K_NODUP_NEW;
    return last && strcmp(last, message) == 0 ? K_NODUP_SAME : K_NODUP_CHANGED;
}

/* Steps 3 to 9 of both logging forms, once the message is formatted: remember it for the place
   unless it repeats, write it, free what the table did not take. */
void log_unless_repeated(int level, const char *file, const char *func, int line, char *message, char *key) {
    /* Without a key nothing can be remembered: the message is written. */
    __k_assert(key, _k_log(level, file, func, line, "%s", message); free(message); return);
    const int state = _k_nodup_table ? dup_state(message, key) : K_NODUP_NO_TABLE;
    bool taken = false;
    if (state == K_NODUP_CHANGED || state == K_NODUP_NEW) {
        /* The table takes the message itself; a failure to store it still writes it. */
        taken = ht_put_string_ptr(_k_nodup_table, key, message) == TRUE;
    }
    if (state != K_NODUP_SAME) _k_log(level, file, func, line, "%s", message);
    if (!taken) free(message);
    free(key);
}

}  // namespace

int init_nodup_log(size_t max) {
    if (_k_nodup_table) {
        k_log(LOG_ERR, "Could not allocate the internal hash table because it's already done");
        return FALSE;
    }
    if (max == 0) max = K_NODUP_DEFAULT_CELLS;
    _k_nodup_table = new_ht(max);
    if (!_k_nodup_table) {
        k_log(LOG_ERR, "Could not allocate the internal hash with size %zu", max);
        return FALSE;
    }
    k_log(LOG_DEBUG, "LOGGING: nodup system activated with a hash table of %zu cells", max);
    return TRUE;
}

int empty_nodup_table(void) {
    __k_assert(_k_nodup_table, return FALSE);
    return empty_ht(_k_nodup_table);
}

int close_nodup_log(void) {
    __k_assert(_k_nodup_table, return FALSE);
    return destroy_ht(&_k_nodup_table);
}

char *get_nodup_key(const char *file, const char *func, int line) {
    char *kstr = NULL;
    if (!file || !func || k::asprintf(&kstr, "%s%s%d", file, func, line) < 0) kstr = NULL;
    __k_assert(kstr, return NULL);
    return kstr;
}

char *get_nodup_indexed_key(const char *file, const char *func, const char *prefix, int line) {
    char *kstr = NULL;
    if (!file || !func || !prefix || k::asprintf(&kstr, "%s%s%s%d", file, func, prefix, line) < 0) kstr = NULL;
    __k_assert(kstr, return NULL);
    return kstr;
}

namespace {

/* The duplicate state under a key just made (NULL when it could not be); the key is freed. */
int state_under(const char *message, char *key) {
    __k_assert(key, return K_NODUP_NEW);
    const int state = dup_state(message, key);
    free(key);
    return state;
}

/* Both logging forms once their place is checked; prefix is used by the indexed form only. */
void nodup_vlog(int level, bool indexed, const char *prefix, const char *file, const char *func, int line,
                const char *format, va_list args) {
    char *message = NULL;
    if (k::vasprintf(&message, format, args) < 0) {
        if (indexed)
            k_log(LOG_ERR, "=>%s:%s:%d unable to parse '%s:%s', %s", file, func, line, prefix ? prefix : "(null)",
                  format, strerror(errno));
        else
            k_log(LOG_ERR, "=>%s:%s:%d unable to parse '%s', %s", file, func, line, format, strerror(errno));
        return;
    }
    char *key = indexed ? get_nodup_indexed_key(file, func, prefix, line) : get_nodup_key(file, func, line);
    log_unless_repeated(level, file, func, line, message, key);
}

}  // namespace

int check_k_log_dup(const char *message, const char *file, const char *func, int line) {
    if (!_k_nodup_table) return K_NODUP_NO_TABLE;
    __k_assert(message, return K_NODUP_NEW);
    return state_under(message, get_nodup_key(file, func, line));
}

int check_k_log_dup_indexed(const char *message, const char *file, const char *func, int line, const char *prefix) {
    if (!_k_nodup_table) return K_NODUP_NO_TABLE;
    __k_assert(message, return K_NODUP_NEW);
    return state_under(message, get_nodup_indexed_key(file, func, prefix, line));
}

void _k_nodup_log(int level, const char *file, const char *func, int line, const char *format, ...) {
    __k_assert(file, return);
    __k_assert(func, return);
    __k_assert(format, return);
    va_list args;
    va_start(args, format);
    nodup_vlog(level, false, NULL, file, func, line, format, args);
    va_end(args);
}

void _k_nodup_log_indexed(int level, const char *prefix, const char *file, const char *func, int line,
                          const char *format, ...) {
    __k_assert(file, return);
    __k_assert(func, return);
    __k_assert(format, return);
    va_list args;
    va_start(args, format);
    nodup_vlog(level, true, prefix, file, func, line, format, args);
    va_end(args);
}

int dump_nodup_log(const char *path) {
    __k_assert(path, return FALSE);
    __k_assert(_k_nodup_table, return FALSE);
    k_log(LOG_DEBUG, "outfile:%s", path);
    std::string text;
    for (size_t i = 0; i < _k_nodup_table->size; i++) {
        list_foreach(lnode, _k_nodup_table->hash_table[i]) {
            const HASH_NODE *node = static_cast<const HASH_NODE *>(lnode->ptr);
            if (node->type != HASH_STRING || !node->data.string) continue;
            /* Escaped as the log writes it: a remembered message is one line of the dump. */
            const size_t len = strlen(node->data.string), at = text.size();
            text.resize(at + k_log_escape(nullptr, 0, node->data.string, len) + 1);
            text.resize(at + k_log_escape(&text[at], text.size() - at, node->data.string, len));
            text += '\n';
        }
    }
    /* Through a new file of its own and one rename: no link planted at any name is written
       through, and a failed dump leaves the old one whole. */
    errno = 0;
    const int rc = k_file_replace(path, text.data(), text.size(), 0644);
    if (rc == K_FILE_REPLACE_NO_TEMP) {
        k_log(LOG_ERR, "could not create file %s" K_FILE_TEMP_INFIX "* with 0644 permissions: %s", path,
              strerror(errno));
        return FALSE;
    }
    if (rc != K_FILE_REPLACED) {
        k_log(LOG_ERR, "could not write %s, kept as it was: %s", path, strerror(errno));
        return FALSE;
    }
    return TRUE;
}
