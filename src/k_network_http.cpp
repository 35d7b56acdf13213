/* HTTP helpers of the network library. */
#include "k_network_http.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <zlib.h>

#include "k_base64.h"
#include "k_log.h"
#include "k_net_platform.h"
#include "k_network.h"
#include "k_network_connect.h"
#include "k_network_close.h"
#include "k_network_ssl.h"
#include "k_network_url.h"
#include "k_str_utils.h"
#include "k_time.h"

namespace {

/* Heap text of a K_STR, the record released. */
char *take_text(K_STR *s) {
    if (!s) return NULL;
    char *text = s->data;
    // A K_STR without a buffer becomes an empty string, which leaves NULL to mean failure.
    if (!text) text = static_cast<char *>(calloc(1, 1));
    free(s);
    return text;
}

// Stops at a carriage return or line feed, so an empty header value does not run on into the next
// line.
const char *skip_blanks(const char *p) {
    while (*p == ' ' || *p == '\t') p++;
    return p;
}

struct MimeRow {
    const char *ext;
    const char *type;
};
// Extensions are matched with their dot and in this exact case, so ".PNG" is not found.
const MimeRow kMime[] = {
    {".html", "text/html"}, {".htm", "text/html"},        {".txt", "text/plain"},
    {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},      {".png", "image/png"},
    {".gif", "image/gif"},  {".css", "text/css"},         {".js", "application/javascript"},
    {".json", "application/json"}, {".xml", "application/xml"}, {".pdf", "application/pdf"},
    {".zip", "application/zip"}, {".mp4", "video/mp4"},   {".mp3", "audio/mpeg"},
    {".wav", "audio/wav"},  {".ogg", "audio/ogg"},
};

}  // namespace

// Counts one byte for each unreserved character and three for any other, which becomes a percent
// sign and two hex digits. Two unreserved bytes and one other give 2 + 3 = 5. The terminator is
// not included.
size_t netw_calculate_urlencoded_size(const unsigned char *str, size_t len) {
    if (!str || len == 0) return 0;
    size_t n = 0;
    for (size_t i = 0; i < len; i++) n += k_str_url_is_unreserved(str[i]) ? 1 : 3;
    return n;
}

char *netw_urlencode(const unsigned char *str, size_t len) {
    __k_assert(str, return NULL);
    return take_text(k_str_url_encode_ex(str, len));
}

char *netw_urldecode(const char *str) {
    __k_assert(str, return NULL);
    const size_t len = strlen(str);
    // Percent-decoding never lengthens a text, so the input length plus the terminator is enough.
    char *decoded = static_cast<char *>(malloc(len + 1));
    __k_assert(decoded, return NULL);
    decoded[_url_decode_into(str, len, decoded)] = '\0';
    return decoded;
}

// Returns a heap copy of what stands before the first space: "GET /a HTTP/1.1" gives "GET". NULL
// when there is no space; the caller frees the result.
char *netw_extract_http_request_type(const char *request) {
    __k_assert(request && strlen(request) > 0, return NULL);
    const char *space = strchr(request, ' ');
    if (!space) return NULL;
    return strndup(request, (size_t)(space - request));
}

// The result owns type and body, which netw_http_info_free releases; content_type is stored inside
// it. The request must be terminated text, since every search here runs up to its zero byte.
NETW_HTTP_INFO netw_extract_http_info(const char *request) {
    NETW_HTTP_INFO info;
    memset(&info, 0, sizeof info);
    __k_assert(request, return info);
    if (request[0]) info.type = netw_extract_http_request_type(request);

    const char *ct = strstr(request, "Content-Type:");
    if (!ct) {
        strcpy(info.content_type, "text/plain");
    } else {
        const char *v = skip_blanks(ct + strlen("Content-Type:"));
        // A value with no line end after it is not taken, and content_type then stays empty, not
        // "text/plain".
        const char *e = strstr(v, "\r\n");
        if (e) {
            size_t n = (size_t)(e - v);
            // Longer values are cut so that the terminator still fits.
            if (n > NETW_HTTP_CONTENT_TYPE_SIZE - 1) n = NETW_HTTP_CONTENT_TYPE_SIZE - 1;
            memcpy(info.content_type, v, n);
            info.content_type[n] = '\0';
        }
    }

    const char *cl = strstr(request, "Content-Length:");
    if (cl) {
        const char *v = skip_blanks(cl + strlen("Content-Length:"));
        uint64_t value = 0;
        for (; *v >= '0' && *v <= '9'; v++) {
            value = value * 10 + (uint64_t)(*v - '0');
            // Tested after every digit, so value is at most UINT32_MAX when it is multiplied by
            // 10, and the 64-bit sum cannot wrap however many digits follow.
            if (value > UINT32_MAX) {
                char why[K_NET_ERROR_TEXT_MAX];
                k_log(LOG_ERR, "could not get content_length for request %p, returned %s", (const void *)request,
                      strerror_r(ERANGE, why, sizeof why));
                // SIZE_MAX marks a length that is too large. The early return leaves body NULL,
                // while type and content_type are already filled in.
                info.content_length = SIZE_MAX;
                return info;
            }
        }
        info.content_length = (size_t)value;
    }

    const char *head_end = strstr(request, "\r\n\r\n");
    if (head_end && info.content_length >= 1 && info.content_length < SIZE_MAX) {
        /* Only the bytes that are there are copied, however many the header announced. */
        const char *from = head_end + 4;
        // strndup stops at the first zero byte, so the body can be shorter than content_length; a
        // caller must not read content_length bytes from it.
        info.body = strndup(from, info.content_length);
        if (!info.body) k_log(LOG_ERR, "netw_extract_http_info: out of memory for the body");
    }
    return info;
}

// Takes the struct by value, so the caller's copy still holds the freed pointers and must not be
// used or freed again.
int netw_http_info_free(NETW_HTTP_INFO info) {
    free(info.body);
    free(info.type);
    return TRUE;
}

int netw_get_url_from_http_request(const char *request, char *url, size_t size) {
    __k_assert(request, return FALSE);
    __k_assert(url && size > 1, return FALSE);
    // Set before parsing, so a malformed request line returns FALSE but still leaves "/" in url.
    url[0] = '/';
    url[1] = '\0';
    const char *first = strchr(request, ' ');
    if (!first) return FALSE;
    const char *second = strchr(first + 1, ' ');
    if (!second) return FALSE;
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so n = 6 - 3 - 1 = 2 and url becomes "/a".
    // A longer target is cut to size - 1 bytes and still returns TRUE.
    size_t n = (size_t)(second - first - 1);
    if (n > size - 1) n = size - 1;
    memcpy(url, first + 1, n);
    url[n] = '\0';
    return TRUE;
}

HASH_TABLE *netw_parse_post_data(const char *post_data) {
    __k_assert(post_data, return NULL);
    HASH_TABLE *table = new_ht(NETW_HTTP_POST_TABLE_SIZE);
    if (!table) return NULL;
    const char *p = post_data;
    for (;;) {
        // Each round handles one field up to the next '&'. For "a=1&b=x%20y" the first has len 3
        // and gives a = "1", and the second gives b = "x y". Only the value is decoded, and it is
        // split off first, so an encoded '&' or '=' inside it does no harm. Fields without '=' are
        // skipped, and later '=' signs belong to the value.
        const size_t len = strcspn(p, "&");
        const char *eq = static_cast<const char *>(memchr(p, '=', len));
        if (eq) {
            char *key = strndup(p, (size_t)(eq - p));
            char *raw = strndup(eq + 1, len - (size_t)(eq - p) - 1);
            char *value = raw ? netw_urldecode(raw) : NULL;
            if (key && value) ht_put_string(table, key, value);
            free(key);
            free(raw);
            free(value);
        }
        if (p[len] != '&') break;
        p += len + 1;
    }
    return table;
}

const char *netw_guess_http_content_type(const char *url) {
    __k_assert(url, return NULL);
    char copy[NETW_HTTP_EXT_COPY_MAX + 1];
    // Only the first NETW_HTTP_EXT_COPY_MAX bytes are looked at, so an extension beyond them is
    // not seen.
    size_t n = strnlen(url, NETW_HTTP_EXT_COPY_MAX);
    memcpy(copy, url, n);
    copy[n] = '\0';
    // The query is cut off before the last dot is searched: "/pic.png?v=1.2" is reduced to
    // "/pic.png" and gives "image/png", where the dot in the query would have given "unknown".
    char *q = strchr(copy, '?');
    if (q) *q = '\0';
    const char *dot = strrchr(copy, '.');
    if (!dot) return "unknown";
    for (const MimeRow &row : kMime)
        if (strcmp(dot, row.ext) == 0) return row.type;
    return "unknown";
}

const char *netw_http_status_text(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 304: return "Not Modified";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Unknown";
    }
}

// The first digit of a three-digit status: 404 / 100 = 4. Anything outside 100 to 599 gives 0,
// which matches none of the tests below.
int netw_http_status_class(unsigned status) { return (status >= 100 && status <= 599) ? (int)(status / 100) : 0; }
int netw_http_is_informational(unsigned status) { return netw_http_status_class(status) == 1; }
int netw_http_is_success(unsigned status) { return netw_http_status_class(status) == 2; }
int netw_http_is_redirect(unsigned status) { return netw_http_status_class(status) == 3; }
int netw_http_is_client_error(unsigned status) { return netw_http_status_class(status) == 4; }
int netw_http_is_server_error(unsigned status) { return netw_http_status_class(status) == 5; }

// window_bits selects the format as zlib defines it: 31 for gzip, 15 for a zlib header, -15 for
// raw deflate. *out is written only on success, so a failed try can be followed by another with a
// different format.
int _netw_inflate(const char *data, size_t len, int window_bits, K_STR **out) {
    if (!data || !out) return -1;
    z_stream zs;
    memset(&zs, 0, sizeof zs);
    if (inflateInit2(&zs, window_bits) != Z_OK) return -1;
    // Starts at four times the input, capped at the limit; dividing the limit instead of
    // multiplying len first keeps len * 4 from overflowing.
    size_t cap = len > NETW_HTTP_INFLATE_MAX / 4 ? NETW_HTTP_INFLATE_MAX : len * 4;
    if (cap < NETW_HTTP_INFLATE_MIN_START) cap = NETW_HTTP_INFLATE_MIN_START;
    char *buf = static_cast<char *>(malloc(cap));
    if (!buf) {
        inflateEnd(&zs);
        return -1;
    }
    size_t produced = 0;
    size_t left = len;
    const unsigned char *in = reinterpret_cast<const unsigned char *>(data);
    int result = -1;
    for (;;) {
        // One byte is always held back for the terminator. The buffer doubles up to
        // NETW_HTTP_INFLATE_MAX, and a body that still needs room then is refused, which bounds
        // the memory a small compressed input can claim.
        if (produced >= cap - 1) {
            if (cap >= NETW_HTTP_INFLATE_MAX) {
                k_log(LOG_ERR, "_netw_inflate: inflated body exceeds %zu bytes", NETW_HTTP_INFLATE_MAX);
                break;
            }
            size_t bigger = cap * 2 > NETW_HTTP_INFLATE_MAX ? NETW_HTTP_INFLATE_MAX : cap * 2;
            char *grown = static_cast<char *>(realloc(buf, bigger));
            if (!grown) break;
            buf = grown;
            cap = bigger;
        }
        if (zs.avail_in == 0 && left > 0) {
            // zlib counts in uInt, so input and output are handed over in pieces of at most
            // UINT32_MAX bytes.
            const uInt chunk = left > (size_t)UINT32_MAX ? UINT32_MAX : (uInt)left;
            zs.next_in = const_cast<unsigned char *>(in);
            zs.avail_in = chunk;
            in += chunk;
            left -= chunk;
        }
        const size_t room = cap - 1 - produced;
        zs.next_out = reinterpret_cast<unsigned char *>(buf + produced);
        zs.avail_out = room > (size_t)UINT32_MAX ? UINT32_MAX : (uInt)room;
        const uInt before = zs.avail_out;
        const int r = inflate(&zs, Z_NO_FLUSH);
        produced += before - zs.avail_out;
        if (r == Z_STREAM_END) {
            result = 0;
            break;
        }
        if (r == Z_OK) continue;
        /* Z_BUF_ERROR with input left means no room; without input the stream was cut short. */
        if (r == Z_BUF_ERROR && zs.avail_out == 0) continue;
        // Damaged data and a stream cut short both end here with result still -1, so partial
        // output is never handed out.
        break;
    }
    inflateEnd(&zs);
    if (result != 0) {
        free(buf);
        return -1;
    }
    K_STR *s = NULL;
    K_ALLOC(s, K_STR, 1);
    if (!s) {
        free(buf);
        return -1;
    }
    buf[produced] = '\0';
    s->data = buf;
    // length is the capacity without the terminator's byte; written is the number of inflated
    // bytes.
    s->length = cap - 1;
    s->written = produced;
    *out = s;
    return 0;
}

int netw_http_decode_body(const K_STR *body, const char *content_encoding, K_STR **out) {
    if (!body || !out) return -1;
    *out = NULL;
    char name[NETW_HTTP_ENCODING_NAME_MAX + 1];
    const char *enc = content_encoding ? content_encoding : "";
    size_t n = 0;
    // The name is cut and lowered so that "GZIP" and "x-gzip" both match the substring tests
    // below.
    for (; enc[n] && n < NETW_HTTP_ENCODING_NAME_MAX; n++) name[n] = (char)k_ascii_tolower(enc[n]);
    name[n] = '\0';
    const bool has_bytes = body->data && body->written > 0;
    if (has_bytes && strstr(name, "gzip")) return _netw_inflate(body->data, body->written, 31, out);
    if (has_bytes && strstr(name, "deflate")) {
        // Servers send "deflate" both as raw data and with a zlib header, so the raw form is tried
        // first and the other after it fails.
        if (_netw_inflate(body->data, body->written, -15, out) == 0) return 0;
        return _netw_inflate(body->data, body->written, 15, out);
    }
    /* An empty body made without a buffer still gives an empty copy. */
    *out = body->data ? kstrdup(body) : new_kstr(0);
    return *out ? 0 : -1;
}

int netw_get_http_date(char *buffer, size_t size) {
    __k_assert(buffer, return FALSE);
    // A date such as "Sun, 06 Nov 1994 08:49:37 GMT" has 29 characters and needs 30 bytes with its
    // terminator.
    if (size < 30) {
        k_log(LOG_ERR, "strftime failed: buffer too small");
        return FALSE;
    }
    if (!k_time_format_http_date((int64_t)time(NULL), buffer, size)) {
        k_log(LOG_ERR, "gmtime_s failed");
        return FALSE;
    }
    return TRUE;
}

// additional_headers is inserted as given, directly before "Connection:", so a non-empty text must
// end with "\r\n". The caller owns *response, and after a FALSE it may hold only part of the
// answer.
int netw_build_http_response(K_STR **response, int status, const char *server_name, const char *content_type,
                             const char *additional_headers, const K_STR *body) {
    __k_assert(response, return FALSE);
    __k_assert(server_name, return FALSE);
    __k_assert(content_type, return FALSE);
    __k_assert(additional_headers, return FALSE);
    char date[NETW_HTTP_DATE_SIZE];
    if (!netw_get_http_date(date, sizeof date)) date[0] = '\0';
    const char *reason = netw_http_status_text(status);
    // An existing string is reused from its start, so an earlier response is overwritten, not
    // appended to.
    if (*response) (*response)->written = 0;
    if (body && body->written > 0) {
        if (!kstrprintf_ex(response,
                           "HTTP/1.1 %d %s\r\nDate: %s\r\nServer: %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\n%s"
                           "Connection: %s\r\n\r\n",
                           status, reason, date, server_name, content_type, body->written, additional_headers, "close"))
            return FALSE;
        // Appended by length and not through the format, so a body may contain zero bytes.
        if (!kstrcat_bytes_ex(response, body->data, body->written)) return FALSE;
        k_log(LOG_DEBUG, "body response");
    } else {
        // Used for a NULL body as well as an empty one; this form sends no Content-Type.
        if (!kstrprintf_ex(response, "HTTP/1.1 %d %s\r\nDate: %s\r\nServer: %s\r\nContent-Length: 0\r\n%sConnection: %s\r\n\r\n",
                           status, reason, date, server_name, additional_headers, "close"))
            return FALSE;
        k_log(LOG_DEBUG, "empty response");
    }
    return TRUE;
}

// Refuses control characters, among them tab, carriage return and line feed, which could otherwise
// split a header line. Bytes from 0x80 up pass, and so does an empty string.
int netw_http_text_is_clean(const char *text) {
    if (!text) return FALSE;
    for (; *text; text++)
        if ((unsigned char)*text < 0x20 || (unsigned char)*text == 0x7f) return FALSE;
    return TRUE;
}

int netw_web_connect(NETWORK **netw, const char *host, const char *port, int use_tls, const char *who) {
    if (use_tls) {
        // Verification is switched on between building the context and the handshake, so that the
        // handshake is the step that refuses a bad certificate.
        if (!netw_ssl_connect_client_to(netw, host, port, 0, 0) || !netw_ssl_set_verify(*netw, 1)) {
            k_log(LOG_ERR, "%s: TCP+SSL context setup failed for %s:%s", who, host, port);
            // A failed connect has already left *netw NULL, while a failed netw_ssl_set_verify
            // leaves an open record to close.
            if (*netw) netw_close(netw);
            return FALSE;
        }
        if (!netw_ssl_do_handshake(*netw, host)) {
            k_log(LOG_ERR, "%s: SSL handshake failed for %s:%s", who, host, port);
            netw_add_error(*netw, "%s: SSL handshake failed for %s:%s", who, host, port);
            netw_close(netw);
            return FALSE;
        }
        return TRUE;
    }
    if (!netw_connect(netw, host, port, 0)) {
        k_log(LOG_ERR, "%s: TCP connect failed for %s:%s", who, host, port);
        return FALSE;
    }
    return TRUE;
}
