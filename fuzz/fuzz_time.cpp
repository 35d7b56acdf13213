/* Fuzzes the HTTP-date and ISO 8601 parsers with the input as text: anything accepted formats
   back to the same text (in the formatter's spelling for ISO 8601: 'T', and "+00:00" for a 'Z' or
   a missing zone). The input's first 8 bytes also serve as a time and its next 4 as an offset:
   what the formatters write parses back to that time. */
#include <cstdint>
#include <cstring>
#include <string>

#include "k_time.h"

namespace {

int64_t read_i64(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t{p[i]} << (8 * i);
    return static_cast<int64_t>(v);
}

void check_http(const char *text, size_t len) {
    int64_t t = 0;
    if (!k_time_parse_http_date(text, len, &t)) return;
    char buf[K_TIME_HTTP_DATE_LEN + 1];
    if (!k_time_format_http_date(t, buf, sizeof buf) || len != K_TIME_HTTP_DATE_LEN || memcmp(buf, text, len) != 0)
        __builtin_trap();
}

void check_iso(const char *text, size_t len) {
    int64_t t = 0;
    if (!k_time_parse_iso8601(text, len, &t)) return;
    std::string want(text, len);
    int offset = 0;
    if (len == K_TIME_ISO8601_LEN) {
        offset = ((text[20] - '0') * 10 + (text[21] - '0')) * 3600 + ((text[23] - '0') * 10 + (text[24] - '0')) * 60;
        if (text[19] == '-') offset = -offset;
        if (offset == 0) want[19] = '+';
    } else {
        want = want.substr(0, 19) + "+00:00";
    }
    want[10] = 'T';
    char buf[K_TIME_ISO8601_LEN + 1];
    if (!k_time_format_iso8601(t, offset, buf, sizeof buf) || want != buf) __builtin_trap();
}

void check_formats(int64_t t, int offset) {
    char http[K_TIME_HTTP_DATE_LEN + 1], iso[K_TIME_ISO8601_LEN + 1], mail[K_TIME_RFC2822_LEN + 1];
    int64_t back = 0;
    const bool in_range = k_time_format_http_date(t, http, sizeof http);
    if (in_range) {
        if (strlen(http) != K_TIME_HTTP_DATE_LEN || !k_time_parse_http_date(http, K_TIME_HTTP_DATE_LEN, &back) ||
            back != t)
            __builtin_trap();
        /* The mail form at offset 0 is the same day and time. */
        if (!k_time_format_rfc2822(t, 0, mail, sizeof mail) || memcmp(mail, http, 25) != 0 ||
            strcmp(mail + 25, " +0000") != 0)
            __builtin_trap();
    }
    if (k_time_format_iso8601(t, offset, iso, sizeof iso)) {
        if (strlen(iso) != K_TIME_ISO8601_LEN || !k_time_parse_iso8601(iso, K_TIME_ISO8601_LEN, &back) || back != t)
            __builtin_trap();
        K_CIVIL_TIME c;
        if (!k_time_to_civil(t, offset, &c) || !k_time_from_civil(c.year, c.month, c.day, c.hour, c.minute, c.second, &back) ||
            back != t + offset)
            __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    check_http(text, size);
    check_iso(text, size);
    /* Every window of the lengths the parsers take, so that a date inside a longer input counts. */
    for (size_t at = 0; at + 19 <= size && at < 64; ++at) {
        for (size_t len : {size_t{19}, size_t{20}, size_t{25}, size_t{29}}) {
            if (at + len > size) continue;
            check_http(text + at, len);
            check_iso(text + at, len);
        }
    }
    if (size >= 12) {
        const int32_t raw = static_cast<int32_t>(uint32_t{data[8]} | uint32_t{data[9]} << 8 |
                                                 uint32_t{data[10]} << 16 | uint32_t{data[11]} << 24);
        /* Whole minutes within a day, as the formatters take; any other offset must be refused. */
        const int offset = static_cast<int>(raw % (K_TIME_OFFSET_MAX + 1)) / 60 * 60;
        char buf[K_TIME_ISO8601_LEN + 1];
        if (raw % 60 != 0 && raw > -K_TIME_OFFSET_MAX && raw < K_TIME_OFFSET_MAX &&
            k_time_format_iso8601(0, raw, buf, sizeof buf))
            __builtin_trap();
        const int64_t t = read_i64(data);
        check_formats(t, offset);
        /* The same time folded into the years the calendar covers, where most checks apply. */
        const int64_t span = int64_t{3652059} * 86400; /* days of years 1 to 9999 */
        const int64_t first = -int64_t{719162} * 86400; /* 0001-01-01 */
        check_formats(first + ((t % span) + span) % span, offset);
    }
    return 0;
}
