/*
 * Compiles PCRE2 patterns into K_PCRE records and uses them to test a subject, capture its groups
 * or replace text. kpcre_new builds a record and kpcre_delete ends it; the calls between share its
 * compiled pattern, which matching only reads. Captured strings and their count live in the
 * record, so the calls that change them hold its write lock. kpcre_match and kpcre_replace take no
 * lock, because they work on match data of their own.
 */
#include "k_pcre.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct MatchDataFree {
    void operator()(pcre2_match_data *md) const { pcre2_match_data_free(md); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataFree>;

// The list and its strings are one PCRE2 block, released by a single call, so no string may be
// freed on its own. Callers hold the write lock or are the record's last user.
void free_match_list(K_PCRE *pcre) {
    if (pcre->match_list) pcre2_substring_list_free(const_cast<PCRE2_SPTR *>(reinterpret_cast<PCRE2_UCHAR **>(pcre->match_list)));
    pcre->match_list = NULL;
    pcre->captured = 0;
}

/* Everything a record holds, lock included. */
void free_record(K_PCRE *pcre) {
    // The PCRE2 pointers are tested one by one so that kpcre_new can also drop a half-built record
    // here; this relies on fields not yet set being NULL.
    free_match_list(pcre);
    if (pcre->match_data) pcre2_match_data_free(pcre->match_data);
    if (pcre->regexp) pcre2_code_free(pcre->regexp);
    free(pcre->regexp_str);
    K_DESTROY_LOCK(pcre->rwlock);
    free(pcre);
}

}  // namespace

// Takes a PCRE2 result code: a positive count gives TRUE, zero or a negative error FALSE. The
// file, function and line logged are the caller's.
int kpcre_log_error(int level, const char *file, const char *function, int line, int rc) {
    if (rc > 0) {
        _k_log(LOG_DEBUG, file, function, line, "no pcre error, match: %d elements in ovector", rc);
        return TRUE;
    }
    if (rc == 0) {
        _k_log(level, file, function, line, "match OK, but not enough space in ovector to store all elements");
        return FALSE;
    }
    PCRE2_UCHAR text[K_PCRE_ERROR_TEXT_SIZE];
    if (pcre2_get_error_message(rc, text, sizeof text) >= 0) {
        _k_log(level, file, function, line, "PCRE2 error %d: %s", rc, reinterpret_cast<const char *>(text));
    } else {
        _k_log(level, file, function, line, "Unknown PCRE2 error code: %d", rc);
    }
    return FALSE;
}

K_PCRE *kpcre_new(const char *pattern, unsigned int flags) {
    const char *str = pattern;
    __k_assert(str, return NULL);
    K_PCRE *pcre = NULL;
    K_ALLOC(pcre, K_PCRE, 1);
    __k_assert(pcre, return NULL);
    // Must come before the first failure path, since free_record destroys the lock.
    K_INIT_LOCK(pcre->rwlock);
    pcre->regexp_str = strdup(pattern);
    __k_assert(pcre->regexp_str, free_record(pcre); return NULL);
    int code = 0;
    PCRE2_SIZE offset = 0;
    pcre->regexp = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, flags, &code,
                                 &offset, NULL);
    if (!pcre->regexp) {
        PCRE2_UCHAR text[K_PCRE_ERROR_TEXT_SIZE];
        pcre2_get_error_message(code, text, sizeof text);
        k_log(LOG_ERR, "pcre2 compilation of %s failed at offset %zu : %s", pattern, (size_t)offset,
              reinterpret_cast<const char *>(text));
        free_record(pcre);
        return NULL;
    }
    // Sized from the pattern: one offset pair for the whole match plus one per group, so (a)(b)
    // gets three.
    pcre->match_data = pcre2_match_data_create_from_pattern(pcre->regexp, NULL);
    if (!pcre->match_data) {
        k_log(LOG_ERR, "pcre2_match_data_create_from_pattern failed (OOM?)");
        free_record(pcre);
        return NULL;
    }
    /* A pattern the JIT cannot take is run by the interpreter. */
    (void)pcre2_jit_compile(pcre->regexp, PCRE2_JIT_COMPLETE);
    return pcre;
}

int kpcre_delete(K_PCRE **pcre) {
    __k_assert(pcre && (*pcre), return FALSE);
    // Waits for a capture or clean still running. The lock does not hold back kpcre_match or
    // kpcre_replace, so no other thread may still be using the record.
    K_WRITE_LOCK((*pcre)->rwlock);
    free_match_list(*pcre);
    K_UNLOCK((*pcre)->rwlock);
    free_record(*pcre);
    *pcre = NULL;
    return TRUE;
}

namespace {

/* kpcre_match only asks whether the pattern matches: one offset pair is enough (a result of 0
   then also means a match), so each thread keeps one small block for every pattern. */
pcre2_match_data *thread_match_data() {
    thread_local MatchData block(pcre2_match_data_create(1, NULL));
    return block.get();
}

}  // namespace

int kpcre_match(const char *subject, K_PCRE *pcre) {
    const char *str = subject;
    __k_assert(str, return FALSE);
    __k_assert(pcre, return FALSE);
    __k_assert(pcre->regexp, return FALSE);
    pcre2_match_data *md = thread_match_data();
    if (!md) {
        k_log(LOG_ERR, "kpcre_match: pcre2_match_data_create_from_pattern failed");
        return FALSE;
    }
    const int rc = pcre2_match(pcre->regexp, reinterpret_cast<PCRE2_SPTR>(subject), strlen(subject), 0, 0, md, NULL);
    // Errors also come out as FALSE, with no log.
    return rc >= 0 ? TRUE : FALSE;
}

int kpcre_match_capture(const char *subject, K_PCRE *pcre) {
    const char *str = subject;
    __k_assert(str, return FALSE);
    __k_assert(pcre, return FALSE);
    __k_assert(pcre->regexp_str, return FALSE);
    __k_assert(pcre->regexp, return FALSE);
    K_WRITE_LOCK(pcre->rwlock);
    const int rc = pcre2_match(pcre->regexp, reinterpret_cast<PCRE2_SPTR>(subject), strlen(subject), 0, 0,
                               pcre->match_data, NULL);
    if (rc > 0) {
        // Reached only on a match: a subject that does not match leaves the previous list and
        // count in place. Strings from the earlier list become invalid here.
        free_match_list(pcre);
        PCRE2_UCHAR **list = NULL;
        // Copies the groups out, so the list does not depend on the subject staying alive.
        const int got = pcre2_substring_list_get(pcre->match_data, &list, NULL);
        if (got != 0) {
            kpcre_log_error(LOG_ERR, __FILE__, __func__, __LINE__, got);
            K_UNLOCK(pcre->rwlock);
            return FALSE;
        }
        pcre->match_list = reinterpret_cast<char **>(list);
        // Highest group that took part, plus one for the whole match at index 0. With (a)|(b),
        // subject "a" gives 2 and "b" gives 3, entry 1 then being an empty string.
        pcre->captured = rc;
        K_UNLOCK(pcre->rwlock);
        return TRUE;
    }
    K_UNLOCK(pcre->rwlock);
    if (rc == 0) return TRUE;
    switch (rc) {
    case PCRE2_ERROR_NOMATCH:
        return FALSE;
    case PCRE2_ERROR_NULL:
        k_log(LOG_DEBUG, "Something was null");
        break;
    case PCRE2_ERROR_NOMEMORY:
        k_log(LOG_DEBUG, "Ran out of memory");
        break;
    case PCRE2_ERROR_BADOPTION:
        k_log(LOG_DEBUG, "A bad option was passed");
        break;
    case PCRE2_ERROR_BADMAGIC:
        k_log(LOG_DEBUG, "Magic number bad (compiled re corrupt?)");
        break;
    default:
        k_log(LOG_DEBUG, "Unknown error");
        break;
    }
    return FALSE;
}

int kpcre_clean_match(K_PCRE *pcre) {
    __k_assert(pcre, return FALSE);
    K_WRITE_LOCK(pcre->rwlock);
    free_match_list(pcre);
    K_UNLOCK(pcre->rwlock);
    return TRUE;
}

// Replaces every match and returns a new string, or NULL on failure. The subject goes by length
// and may hold zero bytes; the replacement ends at its first zero, and $1 or ${name} in it insert
// groups.
K_STR *kpcre_replace(K_PCRE *pcre, const void *subject, size_t subject_len, const char *replacement) {
    __k_assert(pcre, return NULL);
    __k_assert(pcre->regexp, return NULL);
    __k_assert(subject, return NULL);
    __k_assert(replacement, return NULL);
    MatchData md(pcre2_match_data_create_from_pattern(pcre->regexp, NULL));
    if (!md) {
        k_log(LOG_ERR, "kpcre_replace: pcre2_match_data_create_from_pattern failed");
        return NULL;
    }
    // Keeps the addition below from wrapping round to a small buffer.
    if (subject_len > PCRE2_UNSET - 1 - K_PCRE_REPLACE_EXTRA) return NULL;
    PCRE2_SIZE size = subject_len + K_PCRE_REPLACE_EXTRA;
    for (;;) {
        PCRE2_UCHAR8 *outbuf = NULL;
        K_ALLOC(outbuf, PCRE2_UCHAR8, size);
        __k_assert(outbuf, return NULL);
        PCRE2_SIZE outlen = size;
        const int rc = pcre2_substitute(pcre->regexp, static_cast<PCRE2_SPTR>(subject), subject_len, 0,
                                        PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH, md.get(), NULL,
                                        reinterpret_cast<PCRE2_SPTR>(replacement), PCRE2_ZERO_TERMINATED, outbuf,
                                        &outlen);
        // With the overflow-length option, a short buffer makes PCRE2 report the size needed,
        // final zero included. Replacing each a in "aaa" by 100 characters needs 301, so a smaller
        // buffer is dropped and the next round allocates 301. Requiring growth prevents repeating
        // the same size.
        if (rc == PCRE2_ERROR_NOMEMORY && outlen > size) {
            free(outbuf);
            size = outlen;
            continue;
        }
        if (rc < 0) {
            kpcre_log_error(LOG_ERR, __FILE__, __func__, __LINE__, rc);
            free(outbuf);
            return NULL;
        }
        K_STR *out = NULL;
        // On success outlen no longer counts the final zero. No match at all is a success too,
        // giving a copy of the subject.
        if (!char_to_kstr_ex(reinterpret_cast<const char *>(outbuf), outlen, &out)) out = NULL;
        free(outbuf);
        return out;
    }
}
