/* HTTP/1.1 responses: see k_http_response.h. */
#include "k_http_response.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "k_http_request.h"
#include "k_time.h"

namespace {

struct Reason {
    unsigned status;
    const char *text;
};

// Searched from the start by k_http_reason_phrase, so the order is free.
const Reason k_reasons[] = {
    {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"},
    {204, "No Content"}, {206, "Partial Content"}, {301, "Moved Permanently"}, {302, "Found"},
    {303, "See Other"}, {304, "Not Modified"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
    {400, "Bad Request"}, {401, "Unauthorized"}, {403, "Forbidden"}, {404, "Not Found"},
    {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {408, "Request Timeout"}, {409, "Conflict"},
    {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Content Too Large"},
    {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"}, {421, "Misdirected Request"}, {422, "Unprocessable Content"},
    {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
    {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
};

// Shared by k_http_response_new and k_http_response_set_status, so both accept the same range.
bool valid_status(unsigned status) { return status >= K_HTTP_STATUS_MIN && status <= K_HTTP_STATUS_MAX; }

// build_head writes these lines itself, from the body and the connection settings. A caller's copy
// could contradict them and leave the client with a wrong idea of where the body ends.
bool framing_name(const char *name) {
    const size_t n = strlen(name);
    return k_http_name_equals(name, n, "content-length") || k_http_name_equals(name, n, "transfer-encoding") ||
           k_http_name_equals(name, n, "connection");
}

/* Hands all len bytes to the write function; false on a failure or an impossible count. */
bool write_all(K_HTTP_WRITE_FUNC write, void *ctx, const char *p, size_t len) {
    while (len > 0) {
        // A short count is no failure: the loop goes on with the rest. Zero counts as a failure,
        // otherwise a write function that makes no progress would loop forever.
        const ssize_t n = write(ctx, p, len);
        if (n < 1 || (size_t)n > len) return false;
        p += n;
        len -= (size_t)n;
    }
    return true;
}

bool is_stream(const K_HTTP_RESP *r) { return r->stream != NULL; }

/* The Date text of this second, formatted once per second and thread. */
bool http_date_now(char *out, size_t size) {
    // Each thread has its own copy, so no lock is needed.
    thread_local int64_t second = -1;
    thread_local char text[K_TIME_HTTP_DATE_LEN + 1];
    const int64_t now = (int64_t)time(NULL);
    if (now != second) {
        if (!k_time_format_http_date(now, text, sizeof text)) return false;
        // Set only after the text was formatted, so a failed attempt is repeated on the next call.
        second = now;
    }
    if (size < sizeof text) return false;
    memcpy(out, text, sizeof text);
    return true;
}

/* Decimal digits of v written at out (room for 20); their count. */
size_t put_decimal(char *out, unsigned long long v) {
    // The largest 64-bit value has 20 digits. They come out lowest first and are turned round
    // below; do-while makes 0 one digit.
    char tmp[20];
    size_t n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    for (size_t i = 0; i < n; i++) out[i] = tmp[n - 1 - i];
    return n;
}

/* Builds the head into out (room bytes) and returns its length; when that exceeds room, out
   holds only some of its pieces and a second call with enough room writes it whole. */
size_t build_head(const K_HTTP_RESP *r, char *out, size_t room) {
    // n counts each piece whether or not it was copied. A call with room 0 therefore only
    // measures, and out may then be NULL.
    size_t n = 0;
    auto put = [&](const char *s, size_t len) {
        // After the first piece that does not fit, n is beyond room, so no later and shorter piece
        // can slip into the gap.
        if (len > 0 && n + len <= room) memcpy(out + n, s, len);
        n += len;
    };
    auto puts = [&](const char *s) { put(s, strlen(s)); };
    char number[24];
    puts("HTTP/1.1 ");
    put(number, put_decimal(number, r->status));
    puts(" ");
    puts(k_http_reason_phrase(r->status));
    puts("\r\n");

    bool has_date = false;
    // A Date with text supplied by the caller takes the place of the generated one.
    for (size_t i = 0; i < r->nb_headers; i++)
        if (k_http_name_equals(r->header_names[i], strlen(r->header_names[i]), "date") && r->header_values[i][0])
            has_date = true;
    // A failure to format the time drops the line, not the response.
    if (!has_date) {
        char date[K_TIME_HTTP_DATE_LEN + 1];
        if (http_date_now(date, sizeof date)) {
            puts("Date: ");
            puts(date);
            puts("\r\n");
        }
    }
    for (size_t i = 0; i < r->nb_headers; i++) {
        puts(r->header_names[i]);
        puts(": ");
        puts(r->header_values[i]);
        puts("\r\n");
    }
    bool connection_done = false;
    // Statuses that carry no body get neither a length nor chunked coding.
    if (k_http_status_has_body(r->status)) {
        if (is_stream(r)) {
            // Must agree with the chunked setting in k_http_response_write_ex, or the announced
            // framing and the bytes sent would differ.
            if (r->minor_version == 1) {
                puts("Transfer-Encoding: chunked\r\n");
            } else {
                /* Without chunks only the close can end a streamed body. */
                puts("Connection: close\r\n");
                connection_done = true;
            }
        } else {
            puts("Content-Length: ");
            // The -1 of an unknown length cannot arrive here, since a stream took the other
            // branch.
            put(number, put_decimal(number, (unsigned long long)k_http_response_body_length(r)));
            puts("\r\n");
        }
    }
    // HTTP/1.1 connections persist by default and HTTP/1.0 ones close, so only keep-alive on 1.0
    // and closing need a line. A streamed 1.0 body has already written its close.
    if (!connection_done) {
        if (!r->keep_alive)
            puts("Connection: close\r\n");
        else if (r->minor_version == 0)
            puts("Connection: keep-alive\r\n");
    }
    puts("\r\n");
    return n;
}

// Sends the size in hex, the bytes and a CR LF: 26 bytes go out after "1a". len must not be 0,
// because a chunk of size 0 ends the body; k_http_body_write filters that case out.
bool write_chunk_frame(K_HTTP_BODY_WRITER *w, const char *bytes, size_t len) {
    char size_line[32];
    const int n = snprintf(size_line, sizeof size_line, "%zx\r\n", len);
    return write_all(w->write, w->ctx, size_line, (size_t)n) && write_all(w->write, w->ctx, bytes, len) &&
           write_all(w->write, w->ctx, "\r\n", 2);
}

bool write_file_body(const K_HTTP_RESP *r, K_HTTP_WRITE_FUNC write, void *ctx, K_HTTP_PROGRESS_FUNC progress) {
    char *chunk = NULL;
    K_ALLOC(chunk, char, K_HTTP_FILE_CHUNK);
    __k_assert(chunk, return false);
    int64_t sent = 0;
    bool ok = true;
    while (sent < r->file_length) {
        const int64_t left = r->file_length - sent;
        const size_t want = left < K_HTTP_FILE_CHUNK ? (size_t)left : (size_t)K_HTTP_FILE_CHUNK;
        if (progress) progress(ctx);
        // Reads at an explicit offset, so the descriptor's own file position neither matters nor
        // moves.
        const ssize_t got = pread(r->fd, chunk, want, (off_t)(r->file_offset + sent));
        // The end of the file before file_length is a failure as well: the head has promised that
        // many bytes, and the missing ones cannot be made up.
        if (got <= 0 || !write_all(write, ctx, chunk, (size_t)got)) {
            ok = false;
            break;
        }
        sent += got;
    }
    if (!ok) k_log(LOG_DEBUG, "response: file body stopped at %lld of %lld bytes", (long long)sent,
                   (long long)r->file_length);
    free(chunk);
    return ok;
}

/* 1 to K_HTTP_RANGE_DIGITS_MAX digits over [p, e): their value, or -1. */
int64_t parse_digits(const char *p, const char *e) {
    const size_t n = (size_t)(e - p);
    // The limit on digits bounds v before any multiplication; leading zeros count towards it.
    if (n == 0 || n > K_HTTP_RANGE_DIGITS_MAX) return -1;
    int64_t v = 0;
    for (; p < e; p++) {
        if (*p < '0' || *p > '9') return -1;
        v = v * 10 + (*p - '0');
    }
    return v;
}

}  // namespace

const char *k_http_reason_phrase(unsigned status) {
    for (const Reason &r : k_reasons)
        if (r.status == status) return r.text;
    // A status without an entry is named by its class: 418 gives "Client Error".
    if (status >= 100 && status <= 199) return "Informational";
    if (status >= 200 && status <= 299) return "Success";
    if (status >= 300 && status <= 399) return "Redirection";
    if (status >= 400 && status <= 499) return "Client Error";
    if (status >= 500 && status <= 599) return "Server Error";
    return "";
}

// Used for the framing lines, the body length and the sending of the body, so the three cannot
// disagree.
int k_http_status_has_body(unsigned status) {
    return !((status >= 100 && status <= 199) || status == 204 || status == 304);
}

K_HTTP_RESP *k_http_response_new(unsigned status) {
    if (!valid_status(status)) return NULL;
    K_HTTP_RESP *r = NULL;
    K_ALLOC(r, K_HTTP_RESP, 1);
    __k_assert(r, return NULL);
    r->status = status;
    // 0 is a valid descriptor, so -1 has to mark "no file"; otherwise _resp_drop_body would close
    // descriptor 0.
    r->fd = -1;
    r->minor_version = 1;
    return r;
}

// Releases whichever body the response owns. The setters call it before they install a new kind,
// so that a stream, a file and bytes do not coexist.
void _resp_drop_body(K_HTTP_RESP *r) {
    if (!r) return;
    if (r->stream) {
        if (r->stream_free) r->stream_free(r->stream_user);
        r->stream = NULL;
        r->stream_user = NULL;
        r->stream_free = NULL;
    }
    if (r->fd >= 0) {
        close(r->fd);
        r->fd = -1;
    }
    r->file_offset = 0;
    r->file_length = 0;
    if (r->body)
        free_kstr(r->body);
    else
        k_log(LOG_DEBUG, "%s is already NULL", "&r->body");
}

void k_http_response_free(K_HTTP_RESP **resp) {
    // Harmless on NULL and on a second call, since the caller's pointer is cleared at the end.
    if (!resp || !*resp) return;
    K_HTTP_RESP *r = *resp;
    for (size_t i = 0; i < r->nb_headers; i++) {
        free(r->header_names[i]);
        free(r->header_values[i]);
    }
    _resp_drop_body(r);
    free(r);
    *resp = NULL;
}

int k_http_response_set_status(K_HTTP_RESP *resp, unsigned status) {
    if (!resp || !valid_status(status)) return 0;
    resp->status = status;
    return 1;
}

int k_http_response_add_header(K_HTTP_RESP *resp, const char *name, const char *value) {
    if (!resp || !name || !value) return 0;
    const size_t name_len = strlen(name);
    // Also refuses an empty name, and with it spaces, colons and line ends that would break the
    // header line.
    if (!k_http_is_token(name, name_len)) return 0;
    if (framing_name(name)) {
        k_log(LOG_DEBUG, "response: %s is set by the builder", name);
        return 0;
    }
    size_t value_len = strlen(value);
    // The length is measured before blanks are trimmed, so surrounding blanks count towards the
    // limit.
    if (resp->nb_headers >= K_HTTP_RESP_MAX_HEADERS || value_len > K_HTTP_RESP_VALUE_MAX) return 0;
    for (size_t i = 0; i < value_len; i++) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        // A CR or LF in the value would end the line early and turn the rest into further header
        // lines or a body.
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            k_log(LOG_DEBUG, "response: control byte 0x%02x in %s refused", c, name);
            return 0;
        }
    }
    // Trims both ends, so a value of blanks only is stored as an empty string.
    while (value_len > 0 && (*value == ' ' || *value == '\t')) {
        value++;
        value_len--;
    }
    while (value_len > 0 && (value[value_len - 1] == ' ' || value[value_len - 1] == '\t')) value_len--;
    // The response keeps its own copies; the caller's strings may go away after the call.
    char *n = strdup(name);
    char *v = strndup(value, value_len);
    // Either copy may have failed alone. free accepts NULL, and the response is still unchanged.
    if (!n || !v) {
        k_log(LOG_ERR, "response: no memory for header %s", name);
        free(n);
        free(v);
        return 0;
    }
    resp->header_names[resp->nb_headers] = n;
    resp->header_values[resp->nb_headers] = v;
    resp->nb_headers++;
    return 1;
}

/* Removes every header named name (ASCII case-blind) except the one at index keep; the others
   keep their order. The number removed. */
static size_t remove_headers(K_HTTP_RESP *resp, const char *name, size_t keep) {
    const size_t name_len = strlen(name);
    // w is the slot for the next header that stays. Removing index 1 of 3 moves index 2 down to 1
    // and leaves nb_headers at 2.
    size_t w = 0, removed = 0;
    for (size_t i = 0; i < resp->nb_headers; i++) {
        if (i != keep && k_http_name_equals(name, name_len, resp->header_names[i])) {
            free(resp->header_names[i]);
            free(resp->header_values[i]);
            removed++;
            continue;
        }
        resp->header_names[w] = resp->header_names[i];
        resp->header_values[w] = resp->header_values[i];
        w++;
    }
    // The freed or moved pointers behind the new end are cleared, so none remains there as a
    // second reference.
    for (size_t i = w; i < resp->nb_headers; i++) resp->header_names[i] = resp->header_values[i] = NULL;
    resp->nb_headers = w;
    return removed;
}

int k_http_response_set_header(K_HTTP_RESP *resp, const char *name, const char *value) {
    // Adding comes first: when the new header is refused, the old ones stay in place. The new one
    // is last, which is why its index is nb_headers - 1.
    if (!k_http_response_add_header(resp, name, value)) return 0;
    remove_headers(resp, name, resp->nb_headers - 1);
    return 1;
}

int k_http_response_remove_header(K_HTTP_RESP *resp, const char *name) {
    if (!resp || !name) return 0;
    // No index equals SIZE_MAX, so no header is spared.
    return (int)remove_headers(resp, name, SIZE_MAX);
}

const char *k_http_response_get_header(const K_HTTP_RESP *resp, const char *name) {
    if (!resp || !name) return NULL;
    const size_t name_len = strlen(name);
    // With repeated names the first one wins. The text belongs to the response and lasts until
    // that header is removed or the response freed.
    for (size_t i = 0; i < resp->nb_headers; i++)
        if (k_http_name_equals(name, name_len, resp->header_names[i])) return resp->header_values[i];
    return NULL;
}

int k_http_response_append_body(K_HTTP_RESP *resp, const void *bytes, size_t len) {
    if (!resp || (!bytes && len > 0)) return 0;
    // Bytes replace a stream or file instead of following it, even when len is 0.
    if (resp->stream || resp->fd >= 0) _resp_drop_body(resp);
    if (!resp->body) {
        // An empty append still creates a body string, so a later call takes the append path
        // below.
        if (len == 0) return (resp->body = new_kstr(0)) != NULL;
        return char_to_kstr_ex(static_cast<const char *>(bytes), len, &resp->body);
    }
    if (len == 0) return 1;
    return kstrcat_ex(&resp->body, bytes, len, 1) != NULL;
}

int k_http_response_set_file(K_HTTP_RESP *resp, int fd, int64_t offset, int64_t length) {
    if (!resp || offset < 0 || length < 0) {
        // The descriptor belongs to the response from the call on, also when it is refused, so the
        // caller must not close it afterwards.
        if (fd >= 0) close(fd);
        return 0;
    }
    _resp_drop_body(resp);
    resp->fd = fd;
    resp->file_offset = offset;
    resp->file_length = length;
    return 1;
}

int k_http_response_set_stream(K_HTTP_RESP *resp, K_HTTP_STREAM_FUNC producer, void *user,
                               K_HTTP_STREAM_FREE_FUNC free_user) {
    if (!resp || !producer) {
        // As with the descriptor of k_http_response_set_file, user is handed over even on failure;
        // here it is released at once.
        if (user && free_user) free_user(user);
        return 0;
    }
    _resp_drop_body(resp);
    resp->stream = producer;
    resp->stream_user = user;
    resp->stream_free = free_user;
    return 1;
}

int k_http_response_set_connection(K_HTTP_RESP *resp, int keep_alive, int minor_version, int head_only) {
    // Refused before any field changes. Only 0 and 1 are accepted, the versions build_head
    // distinguishes.
    if (!resp || minor_version < 0 || minor_version > 1) return 0;
    resp->keep_alive = keep_alive ? 1 : 0;
    resp->minor_version = minor_version;
    resp->head_only = head_only ? 1 : 0;
    return 1;
}

int64_t k_http_response_body_length(const K_HTTP_RESP *resp) {
    if (!resp) return -1;
    // Comes before the kinds of body, so a 204 or 304 reports 0 even when a stream or file is set.
    if (!k_http_status_has_body(resp->status)) return 0;
    if (resp->stream) return -1;
    if (resp->fd >= 0) return resp->file_length;
    if (resp->body) return (int64_t)resp->body->written;
    return 0;
}

int k_http_response_head(const K_HTTP_RESP *resp, K_STR **out) {
    if (!resp || !out) return 0;
    // The first pass only measures. The head is then appended to whatever *out already holds, so
    // several pieces can share one string.
    const size_t n = build_head(resp, NULL, 0);
    const size_t at = *out ? (*out)->written : 0;
    if (*out) {
        if (at + n + 1 > (*out)->length && !resize_kstr(*out, at + n + 1)) return 0;
    } else {
        *out = new_kstr(n + 1);
        if (!*out) return 0;
    }
    // The room is n without the terminator, which has its byte from the + 1 above.
    build_head(resp, (*out)->data + at, n);
    (*out)->written = at + n;
    (*out)->data[at + n] = '\0';
    return 1;
}

size_t k_http_response_head_to(const K_HTTP_RESP *resp, char *buf, size_t size) {
    // NULL with size 0 asks for the length alone. A result above size means the buffer was too
    // small; no terminator is written.
    if (!resp || (!buf && size > 0)) return 0;
    return build_head(resp, buf, size);
}

int k_http_response_write_ex(const K_HTTP_RESP *resp, K_HTTP_WRITE_FUNC write, void *ctx,
                             K_HTTP_PROGRESS_FUNC progress) {
    if (!resp || !write) return 0;
    // head_only suppresses the bytes, not the framing lines: the head still states the length the
    // body would have.
    const bool body_goes = !resp->head_only && k_http_status_has_body(resp->status);
    /* The head, and a byte body small enough, go out in one write (one packet, one syscall). */
    char local[K_HTTP_WRITE_LOCAL];
    // The returned length may exceed the buffer; only the test below tells whether local holds the
    // whole head.
    const size_t head_len = k_http_response_head_to(resp, local, sizeof local);
    const size_t small_body =
        body_goes && !resp->stream && resp->fd < 0 && resp->body ? resp->body->written : 0;
    bool body_done = false;
    if (head_len <= sizeof local) {
        // The subtraction cannot wrap, because head_len was just found to fit. With 300 bytes of
        // head, the body may take all but 300 bytes of local.
        if (small_body > 0 && small_body <= sizeof local - head_len) {
            memcpy(local + head_len, resp->body->data, small_body);
            if (progress) progress(ctx);
            if (!write_all(write, ctx, local, head_len + small_body)) return 0;
            body_done = true;
        } else if (!write_all(write, ctx, local, head_len)) {
            return 0;
        }
    } else {
        // A head too long for the stack buffer is built on the heap, and its body follows in
        // separate writes.
        K_STR *head = NULL;
        if (!k_http_response_head(resp, &head)) return 0;
        const bool head_ok = write_all(write, ctx, head->data, head->written);
        free_kstr(head);
        if (!head_ok) return 0;
    }
    if (!body_goes || body_done) return 1;

    if (resp->stream) {
        K_HTTP_BODY_WRITER w = {write, ctx, progress, resp->minor_version == 1, 0};
        const int produced = resp->stream(resp->stream_user, &w);
        // Both are tested, since a producer may report success although one of its writes failed.
        if (!produced || w.failed) return 0;
        if (w.chunked) {
            if (progress) progress(ctx);
            // The closing chunk goes out only after success. After a failure its absence tells the
            // client that the body is incomplete.
            if (!write_all(write, ctx, "0\r\n\r\n", 5)) return 0;
        }
        return 1;
    }
    if (resp->fd >= 0) return write_file_body(resp, write, ctx, progress) ? 1 : 0;
    if (resp->body && resp->body->written > 0) {
        if (progress) progress(ctx);
        return write_all(write, ctx, resp->body->data, resp->body->written) ? 1 : 0;
    }
    return 1;
}

int k_http_response_write(const K_HTTP_RESP *resp, K_HTTP_WRITE_FUNC write, void *ctx) {
    return k_http_response_write_ex(resp, write, ctx, NULL);
}

int k_http_body_write(K_HTTP_BODY_WRITER *writer, const void *bytes, size_t len) {
    // A failure sticks: later calls send nothing, so no bytes can follow a broken chunk.
    if (!writer || writer->failed) return 0;
    if (!bytes) return len == 0 ? 1 : 0;
    // Writing nothing is a success and must not reach write_chunk_frame, where it would end the
    // body.
    if (len == 0) return 1;
    if (writer->progress) writer->progress(writer->ctx);
    const char *p = static_cast<const char *>(bytes);
    const bool ok = writer->chunked ? write_chunk_frame(writer, p, len) : write_all(writer->write, writer->ctx, p, len);
    if (!ok) {
        writer->failed = 1;
        return 0;
    }
    return 1;
}

int k_http_range_parse(const char *value, size_t len, int64_t size, int64_t *first, int64_t *last) {
    // Results: 0 for a value that is no single well-formed range, 2 for one that lies outside the
    // content, 1 with inclusive offsets. *first and *last are set only with 1.
    if (!value || !first || !last || size < 0 || len <= 6 || memcmp(value, "bytes=", 6) != 0) return 0;
    const char *p = value + 6;
    const char *e = value + len;
    const char *dash = static_cast<const char *>(memchr(p, '-', (size_t)(e - p)));
    if (!dash) return 0;
    if (dash == p) {
        // The last bytes of the content: with size 1000, "bytes=-200" gives 800 to 999, and
        // "bytes=-5000" gives 0 to 999.
        const int64_t suffix = parse_digits(dash + 1, e);
        if (suffix < 0) return 0;
        if (suffix == 0 || size == 0) return 2;
        *first = suffix < size ? size - suffix : 0;
        *last = size - 1;
        return 1;
    }
    const int64_t a = parse_digits(p, dash);
    if (a < 0) return 0;
    if (dash + 1 == e) {
        // Open end: with size 1000, "bytes=500-" gives 500 to 999, while "bytes=1000-" gives 2. An
        // empty content has no valid start.
        if (a >= size) return 2;
        *first = a;
        *last = size - 1;
        return 1;
    }
    // A list such as "bytes=0-1,5-6" fails here, because the comma is no digit.
    int64_t b = parse_digits(dash + 1, e);
    // A reversed range is malformed even when it starts beyond the end, so this comes before the
    // size test.
    if (b < 0 || b < a) return 0;
    if (a >= size) return 2;
    // An end past the content is cut: with size 1000, "bytes=900-2000" gives 900 to 999.
    if (b >= size) b = size - 1;
    *first = a;
    *last = b;
    return 1;
}
