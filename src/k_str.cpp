/*
 * Builds, grows, formats, loads and saves heap byte strings that carry their own byte count and a
 * closing zero. Creation goes through new_kstr, except when an existing C string is adopted, and
 * release ends in free_kstr_ptr. Appending and formatting take a K_STR **, may create the string
 * when it is NULL, and otherwise grow it to what the text needs, terminator included. The printf
 * forms first complete their text in a FormattedText and only then touch the destination. Loading
 * fills a fresh string from a stream, while saving hands the bytes to k_file_replace or fwrite.
 */
#include "k_str.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "k_file_ptr.h"
#include "k_files.h"

namespace {

/* Room for the formatted text of a printf form on the stack; longer texts are formatted twice,
   the second time into a heap buffer of the measured size. */
constexpr size_t K_STR_PRINTF_LOCAL = 512;

/* Precision for "%.*s" so that a log line never reads a byte range past its end. */
int log_precision(size_t len) { return static_cast<int>(std::min<size_t>(len, INT_MAX)); }

/* True when p points into (or just past) the string's buffer, where a reallocation would move it. */
bool points_into(const K_STR *str, const void *p) {
    if (!str->data) return false;
    // std::less_equal orders pointers from unrelated allocations consistently, which the built-in
    // <= does not promise.
    const std::less_equal<const char *> le;
    const char *c = static_cast<const char *>(p);
    return le(str->data, c) && le(c, str->data + str->length);
}

enum class FormatStatus { ok, measure_failed, alloc_failed, print_failed };

/* A printf result held apart from the destination: the arguments may point into the destination's
   own buffer, which is resized and overwritten only once the text is complete. */
struct FormattedText {
    char local[K_STR_PRINTF_LOCAL];
    // Allocated with K_ALLOC, hence free as the deleter; it stays empty when the text fits in
    // local.
    std::unique_ptr<char, decltype(&free)> heap{nullptr, free};
    // Points at local or at the heap buffer, and stays NULL until formatting succeeds. Since it
    // can point into this same object, the object must not be moved while text is in use.
    const char *text = nullptr;
    size_t len = 0;
};

// Prints into the local buffer first, which also measures the text, because vsnprintf returns the
// full length even when it truncates. A text of 511 bytes fits there with its terminator; one of
// 512 goes to a heap buffer of 513 bytes and is printed again.
FormatStatus format_text(FormattedText &out, const char *format, va_list args) {
    va_list measure;
    // vsnprintf uses up the va_list it is given, so the first pass runs on a copy and args stays
    // fresh for a second one.
    va_copy(measure, args);
    const int n = vsnprintf(out.local, sizeof out.local, format, measure);
    va_end(measure);
    if (n < 0) return FormatStatus::measure_failed;
    out.len = static_cast<size_t>(n);
    if (out.len < sizeof out.local) {
        out.text = out.local;
        return FormatStatus::ok;
    }
    char *text = nullptr;
    K_ALLOC(text, char, out.len + 1);
    if (!text) return FormatStatus::alloc_failed;
    // Ownership passes to out before the second print, so a failure there still frees the buffer.
    out.heap.reset(text);
    // A length other than the measured one means the text no longer matches its buffer, so it is
    // rejected.
    if (vsnprintf(text, out.len + 1, format, args) != n) return FormatStatus::print_failed;
    out.text = text;
    return FormatStatus::ok;
}

/* Grows str to at least needed bytes; false, logged under func, when it cannot. */
bool ensure_length(K_STR *str, size_t needed, const char *func) {
    // Never shrinks: a buffer that is already large enough is left alone. func is the caller's
    // name, so the log points at the public function and not at this helper.
    if (str->length >= needed || resize_kstr(str, needed)) return true;
    _k_log(LOG_ERR, __FILE__, func, __LINE__, "could not resize K_STR %p to size %zu", (void *)str, needed);
    return false;
}

}  // namespace

/* Creation and release */

K_STR *new_kstr(size_t size) {
    // size + 1 would become 0 for SIZE_MAX, giving a buffer far smaller than the recorded length.
    if (size == SIZE_MAX) {
        k_log(LOG_ERR, "new_kstr: size %zu would wrap the terminator allocation", size);
        return NULL;
    }
    K_STR *str = NULL;
    K_ALLOC(str, K_STR, 1);
    if (!str) return NULL;
    if (size > 0) {
        K_ALLOC(str->data, char, size + 1);
        if (!str->data) {
            free(str);
            return NULL;
        }
    }
    // length leaves out the extra terminator byte: size 10 owns 11 bytes but records 10. Code must
    // not count on that spare byte in general, since resize_kstr allocates exactly the size it is
    // given.
    str->length = size;
    return str;
}

// Copies by count, so zero bytes inside src are kept. An occupied *to is refused rather than
// overwritten, which would leak the string it holds.
int char_to_kstr_ex(const char *src, size_t len, K_STR **to) {
    __k_assert(to, return FALSE);
    if (*to) {
        const K_STR *old = *to;
        k_log(LOG_ERR,
              "destination K_STR **str is not NULL (%p), it contain (%.*s). You must provide an empty destination.",
              (const void *)old, old->data ? log_precision(old->written) : INT_MAX,
              old->data ? old->data : "DATA_IS_NULL");
        k_log(LOG_ERR, "Data to copy: %.*s", src ? log_precision(len) : INT_MAX, src ? src : "NULL");
        return FALSE;
    }
    __k_assert(src || len == 0, return FALSE);
    /* len + 1 must not wrap; new_kstr refuses the largest size itself. */
    __k_assert(len < SIZE_MAX, return FALSE);
    // The terminator is counted in length here: len 3 gives length 4 and written 3. It needs no
    // store of its own because the new buffer is zeroed.
    K_STR *str = new_kstr(len + 1);
    if (!str) return FALSE;
    if (len) memcpy(str->data, src, len);
    str->written = len;
    *to = str;
    return TRUE;
}

K_STR *char_to_kstr(const char *src) {
    __k_assert(src, return NULL);
    K_STR *str = NULL;
    if (!char_to_kstr_ex(src, strlen(src), &str)) return NULL;
    return str;
}

// src must come from malloc or its kin, as free_kstr_ptr later passes it to free. length covers
// just the text and its terminator, even if the allocation behind src is larger.
K_STR *char_to_kstr_nocopy(char *src) {
    __k_assert(src, return NULL);
    K_STR *str = NULL;
    K_ALLOC(str, K_STR, 1);
    __k_assert(str, return NULL);
    str->data = src;
    str->written = strlen(src);
    str->length = str->written + 1;
    return str;
}

K_STR *kstrdup(const K_STR *str) {
    __k_assert(str, return NULL);
    // A string of size 0 has no buffer and so cannot be duplicated; the caller gets NULL for it.
    __k_assert(str->data, return NULL);
    K_STR *copy = new_kstr(str->length);
    if (!copy) {
        k_log(LOG_ERR, "Error duplicating K_STR %p", (const void *)str);
        return NULL;
    }
    if (!copy->data) {
        k_log(LOG_ERR, "Error duplicating K_STR %p -> data", (const void *)str);
        free_kstr_nolog(&copy);
        return NULL;
    }
    /* written may equal length (decompressed strings); the copy's buffer has length + 1 bytes. */
    memcpy(copy->data, str->data, str->written);
    copy->written = str->written;
    return copy;
}

// Takes void * to fit destructor callbacks. It receives the pointer by value, so it cannot clear
// the caller's copy, as _free_kstr does.
void free_kstr_ptr(void *ptr) {
    K_STR *str = static_cast<K_STR *>(ptr);
    if (!str) return;
    free(str->data);
    free(str);
}

int _free_kstr(K_STR **ptr) {
    __k_assert(ptr && (*ptr), return FALSE);
    free_kstr_ptr(*ptr);
    *ptr = NULL;
    return TRUE;
}

int free_kstr_nolog(K_STR **ptr) {
    if (ptr) {
        free_kstr_ptr(*ptr);
        *ptr = NULL;
    }
    return TRUE;
}

void free_kstr_ptr_nolog(void *ptr) { free_kstr_ptr(ptr); }

int empty_kstr(K_STR *str) {
    __k_assert(str, return FALSE);
    __k_assert(str->data, return FALSE);
    // Clears the whole usable size, not just the bytes in use, and keeps the allocation for reuse.
    // The cost therefore follows length.
    memset(str->data, 0, str->length);
    str->written = 0;
    return TRUE;
}

int resize_kstr(K_STR *str, size_t size) {
    __k_assert(str, return FALSE);
    if (size == 0) {
        K_FREE(str->data);
        str->length = 0;
        str->written = 0;
        return TRUE;
    }
    if (!str->data) {
        K_ALLOC(str->data, char, size);
        if (!str->data) return FALSE;
    } else {
        if (!K_REALLOC(str->data, char, size)) return FALSE;
        // realloc leaves the added bytes undefined, so they are zeroed to match a fresh buffer.
        // Growing from 8 to 20 clears 12 bytes from offset 8, which is why length must still hold
        // the old size here.
        if (size > str->length) memset(str->data + str->length, 0, size - str->length);
    }
    str->length = size;
    return TRUE;
}

/* Appending */

K_STR *kstrcat_ex(K_STR **dest, const void *src, size_t size, int resize) {
    __k_assert(dest, return NULL);
    __k_assert(src, return NULL);
    // Keeps size + 1 below SIZE_MAX, the one value new_kstr refuses, so that its own extra byte
    // cannot wrap either.
    if (size > SIZE_MAX - 2) {
        k_log(LOG_ERR, "size too large in kstrcat_ex: %zu", size);
        return NULL;
    }
    if (!*dest) {
        if (!resize) {
            k_log(LOG_ERR, "%p to %p: not enough space. Resize forbidden. %zu needed, destination is NULL", src,
                  (void *)NULL, size + 1);
            return NULL;
        }
        *dest = new_kstr(size + 1);
        if (!*dest) {
            k_log(LOG_ERR, "could not allocate new K_STR of size %zu", size + 1);
            return NULL;
        }
    }
    // Written as a subtraction so that the test itself cannot wrap; after it, written + size + 1
    // is known to fit a size_t.
    if ((*dest)->written > SIZE_MAX - 1 - size) {
        k_log(LOG_ERR, "integer overflow in kstrcat_ex size calculation");
        return NULL;
    }
    // The terminator counts as needed space: with length 10 and written 6, appending 3 bytes fits
    // exactly, while 4 would need 11 and is refused.
    if (!resize && (*dest)->length < (*dest)->written + size + 1) {
        k_log(LOG_ERR, "%p to %p: not enough space. Resize forbidden. %zu needed, %zu available", src,
              (void *)*dest, (*dest)->written + size + 1, (*dest)->length);
        return NULL;
    }

    K_STR *str = *dest;
    const size_t needed = str->written + size + 1;
    const char *from = static_cast<const char *>(src);
    // A string without a buffer has length 0 and needed is at least 1, so it also gets its first
    // allocation here.
    if (str->length < needed) {
        /* Appending a string's own bytes: the reallocation may move them, so keep their offset. */
        const bool own_bytes = points_into(str, from);
        const size_t offset = own_bytes ? static_cast<size_t>(from - str->data) : 0;
        /* On failure the destination stays as it was: the caller still owns a valid string. */
        if (!K_REALLOC((*dest)->data, char, needed)) return NULL;
        str->length = needed;
        // Rebuilds the source address in the new buffer. For "abc" with length 4, appending 2
        // bytes from data + 1 needs 6; offset 1 is kept across the move and the result is "abcbc".
        if (own_bytes) from = str->data + offset;
    }
    /* The source may overlap the bytes it is copied onto when it comes from this buffer. */
    if (size) memmove(str->data + str->written, from, size);
    str->written += size;
    str->data[str->written] = 0;
    return str;
}

// Always allows growth. Unlike kstrcat_ex, which accepts size 0 and merely writes the terminator,
// it treats an empty append as an error.
K_STR *kstrcat_bytes_ex(K_STR **dest, const void *src, size_t size) {
    __k_assert(dest, return NULL);
    if (size == 0) {
        k_log(LOG_ERR, "Could not copy 0 or less (%zu) octet!", size);
        return NULL;
    }
    return kstrcat_ex(dest, src, size, TRUE);
}

/* Formatting */

K_STR *kstrvprintf_ex(K_STR **dest, const char *format, va_list args) {
    __k_assert(dest, return NULL);
    __k_assert(format, return NULL);
    FormattedText out;
    switch (format_text(out, format, args)) {
    case FormatStatus::ok:
        break;
    case FormatStatus::alloc_failed:
        return NULL;
    case FormatStatus::measure_failed:
    case FormatStatus::print_failed:
        k_log(LOG_ERR, "there was an error while computing the new size according to format \"%s\" for K_STR %p",
              format, (void *)*dest);
        return NULL;
    }
    const size_t needed = out.len + 1;
    if (*dest) {
        // A larger buffer is kept as it is, so length may exceed the new text by far after a short
        // text replaces a long one.
        if (!ensure_length(*dest, needed, __func__)) return NULL;
    } else {
        *dest = new_kstr(needed);
        if (!*dest) {
            k_log(LOG_ERR, "could not allocate K_STR of size %zu", needed);
            return NULL;
        }
    }
    // Copied by count, not as a C string, because a %c argument of 0 puts a zero byte inside the
    // text.
    memcpy((*dest)->data, out.text, out.len);
    (*dest)->data[out.len] = 0;
    (*dest)->written = out.len;
    return *dest;
}

K_STR *kstrprintf_ex(K_STR **dest, const char *format, ...) {
    va_list args;
    va_start(args, format);
    K_STR *result = kstrvprintf_ex(dest, format, args);
    va_end(args);
    return result;
}

K_STR *kstrvprintf_cat_ex(K_STR **dest, const char *format, va_list args) {
    __k_assert(dest, return NULL);
    __k_assert(format, return NULL);
    FormattedText out;
    switch (format_text(out, format, args)) {
    case FormatStatus::ok:
        break;
    case FormatStatus::alloc_failed:
        return NULL;
    case FormatStatus::measure_failed:
        k_log(LOG_ERR, "vsnprintf size estimation failed for format \"%s\"", format);
        return NULL;
    case FormatStatus::print_failed:
        k_log(LOG_ERR, "vsnprintf failed while writing at offset %zu in K_STR %p", *dest ? (*dest)->written : 0,
              (void *)*dest);
        return NULL;
    }
    // The new string already has room for the text and its terminator, so the growth step below
    // finds nothing to do.
    if (!*dest) {
        *dest = new_kstr(out.len + 1);
        if (!*dest) return NULL;
    }
    K_STR *str = *dest;
    if (str->written > SIZE_MAX - 1 - out.len) {
        k_log(LOG_ERR, "integer overflow computing total_needed in kstrprintf_cat_ex");
        return NULL;
    }
    const size_t needed = str->written + out.len + 1;
    if (!ensure_length(str, needed, __func__)) return NULL;
    // Starts on the old terminator: with written 5 and a text of 3 bytes, offsets 5 to 7 are
    // filled and the new terminator goes to offset 8, 9 bytes in all.
    memcpy(str->data + str->written, out.text, out.len);
    str->written += out.len;
    str->data[str->written] = 0;
    return str;
}

K_STR *kstrprintf_cat_ex(K_STR **dest, const char *format, ...) {
    va_list args;
    va_start(args, format);
    K_STR *result = kstrvprintf_cat_ex(dest, format, args);
    va_end(args);
    return result;
}

/* Files and streams */

K_STR *file_to_kstr(const char *path) {
    __k_assert(path, k_log(LOG_ERR, "Unable to make a string from NULL filename"); return NULL);
    // O_CLOEXEC keeps the descriptor from leaking into a program started by another thread while
    // the file is read.
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        k_log(LOG_ERR, "Unable to open %s for reading. Errno: %s", path, strerror(errno));
        return NULL;
    }
    struct stat st;
    // Asks the open descriptor, not the path, so the size belongs to the file being read even if
    // the path is replaced meanwhile.
    if (fstat(fd, &st) != 0) {
        k_log(LOG_ERR, "Couldn't stat %s. Errno: %s", path, strerror(errno));
        close(fd);
        return NULL;
    }
    const long long file_size = st.st_size;
    if (file_size > K_STR_FILE_SIZE_MAX) {
        k_log(LOG_ERR, "file size >= 4GB is not possible yet. %s is %lld oct", path, file_size);
        close(fd);
        return NULL;
    }
    k_log(LOG_DEBUG, "%s file size is: %lld", path, file_size);
    // From here the stream owns fd and closes it on each return. Only when fdopen fails does fd
    // still belong to this function, which then closes it itself.
    K_FILE_PTR in(fdopen(fd, "rb"));
    if (!in) {
        k_log(LOG_ERR, "fdopen failed on %s (fd=%d)", path, fd);
        close(fd);
        return NULL;
    }
    K_STR *tmpstr = new_kstr(static_cast<size_t>(file_size) + 1);
    __k_assert(tmpstr, k_log(LOG_ERR, "Unable to get a new kstr of %lld octets", file_size + 1); return NULL);
    // A file reporting size 0 is not read at all and gives a valid string with written 0, not
    // NULL.
    if (file_size > 0) {
        // The item size is 1, so the result counts bytes and a partial read is measured exactly.
        const size_t got = fread(tmpstr->data, 1, static_cast<size_t>(file_size), in.get());
        if (got == 0) {
            k_log(LOG_ERR, "Couldn't read %s, fread return 0", path);
            free_kstr_nolog(&tmpstr);
            return NULL;
        }
        if (ferror(in.get())) {
            k_log(LOG_ERR, "There were some errors when reading %s", path);
            free_kstr_nolog(&tmpstr);
            return NULL;
        }
        /* A file that shrank after its size was taken (or a device file reporting more than it
           holds) gives what it held: its bytes, never a zero-filled tail passed off as content. */
        if (got < static_cast<size_t>(file_size))
            k_log(LOG_WARNING, "%s ended after %zu of its %lld octets", path, got, file_size);
        tmpstr->written = got;
    }
    return tmpstr;
}

int kstr_to_fd(const K_STR *str, FILE *out, int lock) {
    (void)lock;
    __k_assert(out, return FALSE);
    __k_assert(str, return FALSE);
    int result = TRUE;
    // An empty string may have a NULL buffer, so fwrite is skipped for it.
    const size_t put = str->written ? fwrite(str->data, 1, str->written, out) : 0;
    if (put != str->written) {
        k_log(LOG_ERR, "Couldn't write file, fwrite %zu of %zu octets", put, str->written);
        result = FALSE;
    }
    // The error flag of a stream is sticky, so a failure left by an earlier write also gives FALSE
    // here. TRUE means that the stream accepted the bytes; stdio may still hold them in its
    // buffer.
    if (ferror(out)) {
        k_log(LOG_ERR, "There were some errors when writing to %d", fileno(out));
        return FALSE;
    }
    return result;
}

int kstr_to_file(const K_STR *str, const char *path) {
    __k_assert(str, return FALSE);
    __k_assert(path, return FALSE);
    /* Replaced whole through a new file: a link planted at path or beside it is never written
       through, and a failed write leaves the old file as it was. */
    errno = 0;
    const int rc = k_file_replace(path, str->data, str->written, 0600 | K_FILE_KEEP_MODE);
    // Told apart from the other failures only for the log text. errno was cleared before the call
    // so that the message does not show an older error.
    if (rc == K_FILE_REPLACE_NO_TEMP) {
        k_log(LOG_ERR, "Couldn't open %s for writing (0600). Errno: %s", path, strerror(errno));
        return FALSE;
    }
    if (rc != K_FILE_REPLACED) {
        k_log(LOG_ERR, "Couldn't finish writing %s. Errno: %s", path, strerror(errno));
        return FALSE;
    }
    k_log(LOG_DEBUG, "%s file size is: %lld", path, static_cast<long long>(str->written));
    return TRUE;
}

char *kfgets(char *buffer, size_t size, FILE *stream) {
    __k_assert(buffer, return NULL);
    __k_assert(stream, return NULL);
    if (size > K_STR_KFGETS_MAX) {
        k_log(LOG_ERR, "size of %zu too big, >INT_MAX for buffer %p", size, (void *)buffer);
        return NULL;
    }
    /* A bound of 0 leaves no room even for the terminator. */
    __k_assert(size > 0, return NULL);
    // The limit above keeps the cast to int exact. fgets keeps the newline and returns a long line
    // in pieces: with size 8, each call takes at most 7 bytes and the next continues the line.
    // NULL here means end of file with nothing read, or a read error.
    return fgets(buffer, static_cast<int>(size), stream);
}
