#include "k_log.h"

#include "k_hash.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <chrono>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <unistd.h>
#include <cwchar>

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

/* The format characters (general category Cf) of Unicode K_LOG_FORMAT_CHARS_UNICODE, first and last
   of each run: written by scripts/log_format_chars.py. */
constexpr char32_t kFormatChars[][2] = {
    {0xAD, 0xAD}, {0x600, 0x605}, {0x61C, 0x61C}, {0x6DD, 0x6DD}, {0x70F, 0x70F}, {0x890, 0x891},
    {0x8E2, 0x8E2}, {0x180E, 0x180E}, {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064},
    {0x2066, 0x206F}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x13438}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

/* The code point of a well-formed sequence of len (2 to 4) bytes. */
char32_t code_point(const unsigned char *p, size_t len) {
    char32_t c = p[0] & (0x7F >> len);
    for (size_t i = 1; i < len; i++) c = (c << 6) | (p[i] & 0x3F);
    return c;
}

/* The 256-code-point pages of the first plane that hold a format character, one bit a page: most
   non-ASCII text (other scripts' letters, punctuation, symbols) is told apart by one test. */
constexpr std::array<uint64_t, 4> kFormatPages = [] {
    std::array<uint64_t, 4> pages{};
    for (const auto &run : kFormatChars)
        for (char32_t page = run[0] >> 8; page <= (run[1] >> 8) && page < 256; page++)
            pages[page >> 6] |= uint64_t{1} << (page & 63);
    return pages;
}();

/* True for a character a line never shows raw: the C1 controls, the line and paragraph separators
   and the format characters, which are invisible or reorder what a terminal shows. */
bool hidden_character(char32_t c) {
    if (c <= 0x9F) return true; /* the C1 controls: the smaller ones are ASCII */
    if (c < 0x10000 && !(kFormatPages[c >> 14] >> ((c >> 8) & 63) & 1)) return false;
    if (c == 0x2028 || c == 0x2029) return true;
    const auto *run = std::upper_bound(std::begin(kFormatChars), std::end(kFormatChars), c,
                                       [](char32_t v, const char32_t(&r)[2]) { return v < r[0]; });
    return run != std::begin(kFormatChars) && c <= run[-1][1];
}

/* The unit of text that starts at p (n > 0 bytes left): one byte, or a whole well-formed UTF-8
   sequence. Its escaped form goes to out (at most 4 * K_LOG_ESCAPE_MAX bytes: a tag character
   takes four) and its length to *out_len; the result is the number of input bytes it takes. */
constexpr size_t kUnitEscapedMax = 4 * K_LOG_ESCAPE_MAX;
size_t escape_unit(const unsigned char *p, size_t n, char *out, size_t *out_len) {
    static const char hex[] = "0123456789abcdef";
    const auto escape_bytes = [&](size_t count) {
        for (size_t k = 0; k < count; k++) {
            out[4 * k] = '\\';
            out[4 * k + 1] = 'x';
            out[4 * k + 2] = hex[p[k] >> 4];
            out[4 * k + 3] = hex[p[k] & 15];
        }
        *out_len = 4 * count;
        return count;
    };
    const unsigned char c = p[0];
    if (c < 0x20 || c == 0x7f) return escape_bytes(1);
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        *out_len = 1;
        return 1;
    }
    const size_t len = utf8_sequence(p, n);
    if (len == 0) return escape_bytes(1);
    if (hidden_character(code_point(p, len))) return escape_bytes(len);
    memcpy(out, p, len);
    *out_len = len;
    return len;
}

/* The message part of a line as it is built: room is what the message may still add, length the
   bytes of the message as formatted (before escapes and cuts), full set once it ran out of room. */
struct LineText {
    std::string &out;
    size_t room;
    size_t length;
    bool full;
};

const char kCutMark[] = "\xe2\x80\xa6 (%zu bytes)";

/* Appends the escaped form of len bytes of text within limit bytes of the line (and the line's
   room), in whole units; a text cut by its own limit is followed by the cut mark with len. Only
   the bytes that are written are read past the measuring. */
void put_text(LineText &line, const char *text, size_t len, size_t limit) {
    line.length += len;
    if (line.full) return;
    const bool own_limit = limit < line.room;
    const size_t budget = own_limit ? limit : line.room;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    size_t used = 0, i = 0;
    /* Plain ASCII, the common case, goes in one piece. */
    while (i < len && i < budget && p[i] >= 0x20 && p[i] < 0x7f) i++;
    line.out.append(text, i);
    used = i;
    char unit[kUnitEscapedMax];
    while (i < len) {
        size_t unit_len = 0;
        const size_t take = escape_unit(p + i, len - i, unit, &unit_len);
        if (used + unit_len > budget) break;
        line.out.append(unit, unit_len);
        used += unit_len;
        i += take;
    }
    line.room -= used;
    if (i == len) return;
    if (own_limit) {
        char mark[sizeof kCutMark + 24];
        line.out.append(mark, (size_t)snprintf(mark, sizeof mark, kCutMark, len));
    } else {
        line.full = true;
    }
}

void put_padding(LineText &line, size_t count) {
    static const char spaces[] = "                                ";
    while (count > 0) {
        const size_t n = std::min(count, sizeof spaces - 1);
        put_text(line, spaces, n, SIZE_MAX);
        count -= n;
    }
}

/* One conversion of a printf format: %[flags][width][.precision][length]conversion. */
struct Conversion {
    char flags[8];
    int width;     /* -1: none */
    int precision; /* -1: none */
    char length[3];
    char kind;
};

/* Reads the conversion that starts after the '%' at p; the result points past it, or is NULL for
   a format that ends inside it. A '*' width or precision is left at -2 for the caller to take. */
const char *read_conversion(const char *p, Conversion *c) {
    *c = Conversion{{0}, -1, -1, {0}, 0};
    size_t nflags = 0;
    while (*p && strchr("-+ #0'I", *p)) {
        if (nflags + 1 < sizeof c->flags && !strchr(c->flags, *p)) c->flags[nflags++] = *p;
        p++;
    }
    const auto number = [&p]() {
        long v = 0;
        while (*p >= '0' && *p <= '9') v = std::min(v * 10 + (*p++ - '0'), (long)INT_MAX);
        return (int)v;
    };
    if (*p == '*') {
        c->width = -2;
        p++;
    } else if (*p >= '0' && *p <= '9') {
        c->width = number();
    }
    if (*p == '.') {
        p++;
        if (*p == '*') {
            c->precision = -2;
            p++;
        } else {
            c->precision = number();
        }
    }
    size_t nlen = 0;
    while (*p && strchr("hlLqjzZt", *p) && nlen + 1 < sizeof c->length) c->length[nlen++] = *p++;
    if (!*p) return nullptr;
    c->kind = *p++;
    return p;
}

/* The format of one conversion again, for snprintf, with its width and precision as numbers and
   the length given (to pass every integer as intmax_t or uintmax_t). Written by hand: a log line
   holds several conversions, and this runs for each. */
constexpr size_t kFormSize = 64;
void rebuild(char (&out)[kFormSize], const Conversion &c, const char *length) {
    char *p = out;
    const auto put_decimal = [&p](int v) {
        char digits[12];
        int n = 0;
        do digits[n++] = static_cast<char>('0' + v % 10);
        while ((v /= 10) > 0);
        while (n > 0) *p++ = digits[--n];
    };
    static_assert(sizeof c.flags + 2 * 12 + sizeof c.length + 4 <= kFormSize, "the rebuilt conversion fits");
    *p++ = '%';
    for (const char *f = c.flags; *f; f++) *p++ = *f;
    if (c.width >= 0) put_decimal(c.width);
    if (c.precision >= 0) {
        *p++ = '.';
        put_decimal(c.precision);
    }
    for (const char *l = length; *l; l++) *p++ = *l;
    *p++ = c.kind;
    *p = '\0';
}

/* A conversion of a number (or of one character) through snprintf, cut to the line's bound. */
template <class T> void put_number(LineText &line, const Conversion &c, const char *length, T value) {
    char form[kFormSize], small[128];
    rebuild(form, c, length);
    const int n = snprintf(small, sizeof small, form, value);
    if (n < 0) return;
    if ((size_t)n < sizeof small) {
        put_text(line, small, (size_t)n, SIZE_MAX);
        return;
    }
    std::string big(std::min((size_t)n, (size_t)K_LOG_LINE_MAX) + 1, '\0');
    snprintf(big.data(), big.size(), form, value);
    put_text(line, big.data(), big.size() - 1, SIZE_MAX);
    line.length += (size_t)n - (big.size() - 1);
}

/* The integer argument of a conversion with the length modifier len, read as printf reads it and
   widened to Wide (intmax_t for the signed conversions, uintmax_t for the others). */
template <class Wide> Wide take_integer(va_list *ap, std::string_view len) {
    constexpr bool is_signed = std::is_signed_v<Wide>;
    using Char = std::conditional_t<is_signed, signed char, unsigned char>;
    using Short = std::conditional_t<is_signed, short, unsigned short>;
    using Int = std::conditional_t<is_signed, int, unsigned>;
    using Long = std::conditional_t<is_signed, long, unsigned long>;
    using LongLong = std::conditional_t<is_signed, long long, unsigned long long>;
    using Size = std::conditional_t<is_signed, ssize_t, size_t>;
    if (len == "hh") return static_cast<Char>(va_arg(*ap, Int));
    if (len == "h") return static_cast<Short>(va_arg(*ap, Int));
    if (len == "l") return va_arg(*ap, Long);
    if (len == "ll" || len == "q" || len == "L") return va_arg(*ap, LongLong);
    if (len == "j") return va_arg(*ap, Wide);
    if (len == "z" || len == "Z") return va_arg(*ap, Size);
    if (len == "t") return static_cast<Wide>(va_arg(*ap, ptrdiff_t));
    return va_arg(*ap, Int);
}

/* A conversion with positional arguments ("%1$s") cannot be walked one argument at a time: the
   message is formatted whole, bounded by the line. */
bool has_positional(const char *format) {
    for (const char *p = strchr(format, '%'); p; p = strchr(p + 1, '%')) {
        const char *q = p + 1;
        while (*q >= '0' && *q <= '9') q++;
        if (*q == '$' && q > p + 1) return true;
        if (*q == '%') p = q;
    }
    return false;
}

void format_whole(LineText &line, const char *format, va_list args) {
    std::string text(K_LOG_LINE_MAX + 1, '\0');
    const int n = vsnprintf(text.data(), text.size(), format, args);
    if (n <= 0) return;
    const size_t shown = std::min((size_t)n, text.size() - 1);
    put_text(line, text.data(), shown, SIZE_MAX);
    if ((size_t)n > shown) {
        line.length += (size_t)n - shown;
        line.full = true;
    }
}

/* Formats a message into the line conversion by conversion, as printf would, but a text argument
   is measured and only its shown part escaped and copied (see K_LOG_ARG_MAX). error is errno as
   the caller found it, for %m. %n writes nothing. */
void format_message(LineText &line, int error, const char *format, va_list args) {
    va_list ap;
    va_copy(ap, args);
    if (has_positional(format)) {
        format_whole(line, format, ap);
        va_end(ap);
        return;
    }
    for (const char *p = format; *p;) {
        if (*p != '%') {
            const char *next = strchrnul(p, '%');
            put_text(line, p, (size_t)(next - p), SIZE_MAX);
            p = next;
            continue;
        }
        Conversion c;
        const char *after = read_conversion(p + 1, &c);
        if (!after) {
            put_text(line, p, strlen(p), SIZE_MAX);
            break;
        }
        if (c.width == -2) {
            c.width = va_arg(ap, int);
            if (c.width < 0) {
                if (!strchr(c.flags, '-')) strncat(c.flags, "-", sizeof c.flags - strlen(c.flags) - 1);
                c.width = c.width == INT_MIN ? INT_MAX : -c.width;
            }
        }
        if (c.precision == -2) {
            c.precision = va_arg(ap, int);
            if (c.precision < 0) c.precision = -1;
        }
        const std::string_view len(c.length);
        const bool wide = len == "l";
        switch (c.kind) {
            case '%': put_text(line, "%", 1, SIZE_MAX); break;
            case 'd':
            case 'i': put_number(line, c, "j", take_integer<intmax_t>(&ap, len)); break;
            case 'o':
            case 'u':
            case 'x':
            case 'X': put_number(line, c, "j", take_integer<uintmax_t>(&ap, len)); break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                if (len == "L") put_number(line, c, "L", va_arg(ap, long double));
                else put_number(line, c, "", va_arg(ap, double));
                break;
            case 'c':
                if (wide) put_number(line, c, "l", va_arg(ap, wint_t));
                else put_number(line, c, "", va_arg(ap, int));
                break;
            case 'C': put_number(line, c, "", va_arg(ap, wint_t)); break;
            case 'p': put_number(line, c, "", va_arg(ap, void *)); break;
            case 'n': (void)va_arg(ap, void *); break;
            case 'm': {
                char text[256];
                const char *msg = strerror_r(error, text, sizeof text);
                put_text(line, msg, strlen(msg), SIZE_MAX);
                break;
            }
            case 's':
            case 'S': {
                if (wide || c.kind == 'S') {
                    /* Wide texts are converted by the C library, within the argument's bound. */
                    Conversion bounded = c;
                    if (bounded.precision < 0 || bounded.precision > K_LOG_ARG_MAX) bounded.precision = K_LOG_ARG_MAX;
                    bounded.width = -1;
                    put_number(line, bounded, c.kind == 'S' ? "" : "l", va_arg(ap, const wchar_t *));
                    break;
                }
                const char *text = va_arg(ap, const char *);
                if (!text) text = c.precision < 0 || c.precision >= 6 ? "(null)" : "";
                const size_t n = c.precision < 0 ? strlen(text) : strnlen(text, (size_t)c.precision);
                const size_t pad = c.width > 0 && (size_t)c.width > n ? (size_t)c.width - n : 0;
                const bool left = strchr(c.flags, '-') != nullptr;
                if (!left) put_padding(line, pad);
                put_text(line, text, n, K_LOG_ARG_MAX);
                if (left) put_padding(line, pad);
                break;
            }
            default:
                /* An unknown conversion is written as it stands, as the C library does. */
                put_text(line, p, (size_t)(after - p), SIZE_MAX);
                break;
        }
        p = after;
    }
    va_end(ap);
}

/* The message of a line, appended to out within K_LOG_LINE_MAX, with the cut mark when it ran
   past it. */
void append_message(std::string &out, int error, const char *format, va_list args) {
    LineText line{out, K_LOG_LINE_MAX, 0, false};
    format_message(line, error, format, args);
    if (line.full) {
        char mark[sizeof kCutMark + 24];
        out.append(mark, (size_t)snprintf(mark, sizeof mark, kCutMark, line.length));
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

void write_eventlog(int level, int error, const char *format, va_list args) {
    if (t_in_eventlog) return;
    t_in_eventlog = true;
    std::string text;
    if (format) append_message(text, error, format, args);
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

/* One stream line, built whole: it is written in one call, so lines of concurrent threads never
   interleave, and its bytes are known before it is written. */
std::string line_text(int level, const char *file, const char *func, int line, int error, const char *format,
                      va_list args) {
    const bool colours = g_colours.load();
    const char *colour = colours ? level_colour(level) : "";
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
    if (format) append_message(out, error, format, args);
    if (colours) out += "\033[0m";
    out += '\n';
    return out;
}

FILE *log_stream() {
    FILE *stream = g_file.load();
    return stream ? stream : stderr;
}

size_t write_text(const std::string &text) {
    FILE *stream = log_stream();
    const size_t written = fwrite(text.data(), 1, text.size(), stream);
    fflush(stream);
    return written;
}

/* Without memory for the line, its three parts are written one by one, the message cut to what
   fits on the stack and escaped all the same; at most kPartsBytesMax bytes for a prefix of usual
   length. */
constexpr size_t kPartsText = 1024;
constexpr size_t kPartsBytesMax = 512 + kPartsText * K_LOG_ESCAPE_MAX + 8;
size_t write_parts(int level, const char *file, const char *func, int line, const char *format, va_list args) {
    FILE *stream = log_stream();
    const bool colours = g_colours.load();
    const char *reset = colours ? "\033[0m" : "";
    const int head = fprintf(stream, "%s%s:%jd:%s->%s:%d ", colours ? level_colour(level) : "", level_name(level),
                             (intmax_t)time(nullptr), file ? file : "NULL", func ? func : "NULL", line);
    size_t written = head > 0 ? (size_t)head : 0;
    if (format) {
        char text[kPartsText], safe[sizeof text * K_LOG_ESCAPE_MAX];
        const int m = vsnprintf(text, sizeof text, format, args);
        if (m > 0) {
            written += k_log_escape(safe, sizeof safe, text, std::min((size_t)m, sizeof text - 1));
            fputs(safe, stream);
        }
    }
    fprintf(stream, "%s\n", reset);
    fflush(stream);
    return written + strlen(reset) + 1;
}

}  // namespace

namespace {

/* One line of a message that passed the level filter (and the flood guard); the bytes written to
   the stream. error is errno as the caller left it. */
size_t emit(int level, const char *file, const char *func, int line, int error, const char *format, va_list args) {
    if (g_target.load() == LOG_TO_EVENTLOG) {
        try {
            write_eventlog(level, error, format, args);
        } catch (const std::bad_alloc &) {
            t_in_eventlog = false; /* the entry is lost; the logger never throws */
        }
        fflush(log_stream());
        return 0;
    }
    try {
        va_list copy;
        va_copy(copy, args);
        const std::string text = line_text(level, file, func, line, error, format, copy);
        va_end(copy);
        return write_text(text);
    } catch (const std::bad_alloc &) {
        return write_parts(level, file, func, line, format, args);
    }
}

size_t emit_formatted(int level, const char *file, const char *func, int line, const char *format, ...)
    __attribute__((format(printf, 5, 6)));
size_t emit_formatted(int level, const char *file, const char *func, int line, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const size_t written = emit(level, file, func, line, errno, format, args);
    va_end(args);
    return written;
}

/* ------------------------------------------------------------------ the flood guard */

/* A place's share of the process's budget (see share_fill), one for each place of the source
   whatever the threads that log there, and the process's window in which it last logged. */
struct PlaceShare {
    bool started = false;
    double filled = 0, bytes = 0, lines = 0;
    unsigned epoch = 0;
};

struct GuardPlace {
    const char *file, *func;
    int line;
    double start;   /* the current window began here */
    int written;    /* lines written in the window */
    size_t bytes;   /* and their bytes */
    int held;       /* lines held back in the window */
    int held_level; /* the most severe level held back */
    PlaceShare *share = nullptr; /* found under the budget's lock when first asked for */
    unsigned epoch = 0;          /* the process's window in which this thread last counted the place */
    size_t last_bytes = 0;       /* the bytes of the place's last line built */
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
    GuardPlace overflow{nullptr, nullptr, 0, 0.0, 0, 0, 0, LOG_DEBUG}; /* the places past the bound */
};
/* A plain pointer: a thread_local with a destructor would be gone, and its storage perhaps still
   looked at, when exit handlers log after it. The key's destructor frees a thread's state when the
   thread ends; the main thread's lasts to the end of the process. */
thread_local GuardState *t_guard = nullptr;
pthread_key_t g_guard_key;
pthread_once_t g_guard_key_once = PTHREAD_ONCE_INIT;

std::atomic<double (*)(void)> g_guard_clock{nullptr};

double guard_now() {
    if (double (*clock)(void) = g_guard_clock.load()) return clock();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/* The budget all guarded places of all threads share: a bucket of bytes and lines that fills at
   K_LOG_GUARD_PROCESS_BYTES and K_LOG_GUARD_PROCESS_LINES a second up to their reserve. A line is
   formatted before it is asked for, so it passes only when its bytes are left, and no line
   overdraws the bucket; only the process's own count line, one a window, may. The bucket's last
   K_LOG_GUARD_FAIR_RESERVE_SEC seconds are kept for lines within their place's share. */
constexpr double kBudgetBytesMax = (double)K_LOG_GUARD_PROCESS_BYTES * K_LOG_GUARD_PROCESS_RESERVE_SEC;
constexpr double kBudgetLinesMax = (double)K_LOG_GUARD_PROCESS_LINES * K_LOG_GUARD_PROCESS_RESERVE_SEC;
constexpr double kFairBytes = (double)K_LOG_GUARD_PROCESS_BYTES * K_LOG_GUARD_FAIR_RESERVE_SEC;
constexpr double kFairLines = (double)K_LOG_GUARD_PROCESS_LINES * K_LOG_GUARD_FAIR_RESERVE_SEC;
static_assert(K_LOG_GUARD_FAIR_RESERVE_SEC >= 2 * K_LOG_GUARD_WINDOW_SEC,
              "the fair reserve outlasts what the places' saved shares can take at once, and one line more");
static_assert(K_LOG_GUARD_FAIR_RESERVE_SEC < K_LOG_GUARD_PROCESS_RESERVE_SEC, "a burst still passes");
struct ProcessBudget {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER; /* never fails, so never throws */
    bool started = false; /* false until first used, and after a change of clock */
    double filled = 0;    /* the time the bucket was filled to */
    double bytes = 0, lines = 0;
    long held = 0;          /* lines held back since the last count of them */
    int held_level = LOG_DEBUG;
    double held_since = 0;  /* the first of them */
    /* The places that logged in the process's current window (from epoch_start) and in the one
       before: the number the rate is shared by. */
    double epoch_start = 0;
    int places_now = 0, places_before = 0;
};
constinit ProcessBudget g_budget;
/* The places' shares, under the budget's lock; never destroyed, as exit handlers may log. Past
   kSharePlaces places the later ones share one. */
constexpr size_t kSharePlaces = 4 * K_LOG_GUARD_PLACES;
std::unordered_map<PlaceKey, PlaceShare, PlaceHash> *g_shares = nullptr;
constinit PlaceShare g_shares_later;
std::atomic<bool> g_budget_holding{false}; /* g_budget.held > 0, for a look without the lock */
std::atomic<unsigned> g_budget_epoch{0};   /* the process's window, counted; changed under the lock */

struct BudgetLock {
    BudgetLock() { pthread_mutex_lock(&g_budget.lock); }
    ~BudgetLock() { pthread_mutex_unlock(&g_budget.lock); }
    BudgetLock(const BudgetLock &) = delete;
    BudgetLock &operator=(const BudgetLock &) = delete;
};

void budget_next_epoch(ProcessBudget &b, double now, int places_before) {
    b.places_before = places_before;
    b.places_now = 0;
    b.epoch_start = now;
    g_budget_epoch.store(g_budget_epoch.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

/* Brings the bucket to now; b.filled is then the budget's time, which never goes back: a thread
   that read the clock before another took the lock comes with an earlier time, which is no clock
   going back. Only a new clock starts afresh. */
void budget_fill(ProcessBudget &b, double now) {
    if (!b.started) {
        b.bytes = kBudgetBytesMax, b.lines = kBudgetLinesMax;
        b.started = true;
        if (b.held > 0) b.held_since = now;
        budget_next_epoch(b, now, 0);
    } else if (now > b.filled) {
        b.bytes = std::min(kBudgetBytesMax, b.bytes + (now - b.filled) * K_LOG_GUARD_PROCESS_BYTES);
        b.lines = std::min(kBudgetLinesMax, b.lines + (now - b.filled) * K_LOG_GUARD_PROCESS_LINES);
        if (now - b.epoch_start >= K_LOG_GUARD_WINDOW_SEC)
            budget_next_epoch(b, now, now - b.epoch_start < 2 * K_LOG_GUARD_WINDOW_SEC ? b.places_now : 0);
    } else {
        return;
    }
    b.filled = now;
}

/* The share of place p. Under the budget's lock. */
PlaceShare &share_of(GuardPlace &p) {
    if (p.share) return *p.share;
    try {
        if (!g_shares) g_shares = new std::unordered_map<PlaceKey, PlaceShare, PlaceHash>;
        const PlaceKey key{p.file, p.func, p.line};
        auto it = g_shares->find(key);
        if (it == g_shares->end() && g_shares->size() < kSharePlaces) it = g_shares->try_emplace(key).first;
        p.share = it != g_shares->end() ? &it->second : &g_shares_later;
    } catch (const std::bad_alloc &) {
        return g_shares_later; /* asked again next time */
    }
    return *p.share;
}

/* Counts the place among those that log in the process's window. Under the budget's lock, after
   budget_fill. */
void budget_count_place(ProcessBudget &b, GuardPlace &p) {
    const unsigned epoch = g_budget_epoch.load(std::memory_order_relaxed);
    if (p.epoch == epoch) return;
    p.epoch = epoch;
    PlaceShare &share = share_of(p);
    if (share.epoch == epoch) return;
    share.epoch = epoch;
    b.places_now++;
}

/* A place's share: the process's rate divided by the places that logged in this window or the
   last, saved up to one window's worth (and at least one line), so that the places' saved shares
   together come to about one window of the rate. What the place writes is taken from it, down to
   a debt of one window of the whole rate, which the place waits out before it is within its share
   again. */
constexpr double kShareDebtBytes = (double)K_LOG_GUARD_PROCESS_BYTES * K_LOG_GUARD_WINDOW_SEC;
constexpr double kShareDebtLines = (double)K_LOG_GUARD_PROCESS_LINES * K_LOG_GUARD_WINDOW_SEC;
void share_fill(const ProcessBudget &b, PlaceShare &p, double now) {
    const double places = std::max({1, b.places_now, b.places_before});
    const double bytes_rate = K_LOG_GUARD_PROCESS_BYTES / places, lines_rate = K_LOG_GUARD_PROCESS_LINES / places;
    const double bytes_max = bytes_rate * K_LOG_GUARD_WINDOW_SEC;
    const double lines_max = std::max(1.0, lines_rate * K_LOG_GUARD_WINDOW_SEC);
    if (!p.started || now < p.filled) {
        p.started = true;
        p.bytes = bytes_max;
        p.lines = lines_max;
    } else {
        p.bytes = std::min(bytes_max, p.bytes + (now - p.filled) * bytes_rate);
        p.lines = std::min(lines_max, p.lines + (now - p.filled) * lines_rate);
    }
    p.filled = now;
}

/* Count lines held back since `since` join the process's count. Under the budget's lock. */
void budget_hold(long count, int level, double since) {
    ProcessBudget &b = g_budget;
    if (b.held == 0) b.held_since = since;
    b.held += count;
    b.held_level = std::min(b.held_level, level);
    g_budget_holding = true;
}

/* True when a line of place p of the given bytes may be written now: a line within the place's
   share may take the bucket down to empty, any other only down to the fair reserve. Under the
   budget's lock, after share_fill. */
bool budget_passes(const ProcessBudget &b, const PlaceShare &p, double bytes) {
    const bool fair = p.bytes >= bytes && p.lines >= 1;
    return b.bytes - bytes >= (fair ? 0 : kFairBytes) && b.lines - 1 >= (fair ? 0 : kFairLines);
}

/* True when a line of place p of the given bytes is written: it takes its bytes and one line of the
   budget and of the place's share, and counts as written in the place's window. Otherwise count
   lines join the lines held back by the process: one line, or the held lines of a place whose
   count line it was. With check set, nothing is taken: the answer is whether the budget could let
   a line of those bytes through, so that a line it holds back anyway is not formatted. */
bool budget_admit(GuardPlace &p, int level, size_t bytes, long count, double now, bool check = false) {
    ProcessBudget &b = g_budget;
    BudgetLock hold;
    budget_fill(b, now);
    budget_count_place(b, p);
    PlaceShare &share = share_of(p);
    share_fill(b, share, b.filled);
    const double need = (double)bytes;
    if (!budget_passes(b, share, need)) {
        budget_hold(count, level, b.filled);
        return false;
    }
    if (check) return true;
    b.bytes -= need;
    b.lines -= 1;
    share.bytes = std::max(-kShareDebtBytes, share.bytes - need);
    share.lines = std::max(-kShareDebtLines, share.lines - 1);
    p.written++;
    p.bytes += bytes;
    return true;
}

/* A place that its own guard holds back still counts among those that log. */
void budget_note_place(GuardPlace &p, double now) {
    if (p.epoch == g_budget_epoch.load(std::memory_order_relaxed)) return;
    BudgetLock hold;
    budget_fill(g_budget, now);
    budget_count_place(g_budget, p);
}

void budget_take(size_t bytes) {
    BudgetLock hold;
    g_budget.bytes -= (double)bytes;
}

/* A thread's state goes when the thread ends: the counts of its places join the process's, to be
   written with it. */
void guard_free(void *state) {
    t_guard = nullptr;
    GuardState *g = static_cast<GuardState *>(state);
    {
        BudgetLock hold;
        const auto join = [](const GuardPlace &p) {
            if (p.held > 0) budget_hold(p.held, p.held_level, p.start);
        };
        for (const auto &[key, place] : g->places) join(place);
        join(g->overflow);
    }
    delete g;
}

void guard_key_create() { pthread_key_create(&g_guard_key, guard_free); }

/* Writes the count of the lines the process held back once a window has passed since the first of
   them: at most one such line a window, whatever the flood, and taken from the budget too. */
void budget_report(double now) {
    if (!g_budget_holding.load(std::memory_order_relaxed)) return;
    long held;
    int level;
    double seconds;
    {
        ProcessBudget &b = g_budget;
        BudgetLock hold;
        budget_fill(b, now);
        if (b.held == 0 || b.filled - b.held_since < K_LOG_GUARD_WINDOW_SEC) return;
        held = b.held;
        level = b.held_level;
        seconds = b.filled - b.held_since;
        b.held = 0;
        b.held_level = LOG_DEBUG;
        b.lines -= 1;
        g_budget_holding = false;
    }
    budget_take(emit_formatted(level, nullptr, nullptr, 0,
                               "%ld more line(s) from all places held back in %.1f s: the process's log budget was spent",
                               held, seconds));
}

/* Writes a line of place p when the process's budget lets it, and says whether it did; otherwise
   count lines are held back (the line, or the held lines whose count it tells). The line is built
   first, so that the budget takes exactly its bytes. */
bool guarded_emit(GuardPlace &p, double now, long count, int level, const char *file, const char *func, int line,
                  int error, const char *format, va_list args) {
    if (g_target.load() == LOG_TO_EVENTLOG) {
        if (!budget_admit(p, level, 0, count, now)) return false;
        emit(level, file, func, line, error, format, args);
        return true;
    }
    /* A place's lines are mostly alike in length: while its last one would not pass, a flood's line
       is held back before it costs a formatting. */
    if (!budget_admit(p, level, p.last_bytes, count, now, true)) return false;
    std::string text;
    try {
        va_list copy;
        va_copy(copy, args);
        text = line_text(level, file, func, line, error, format, copy);
        va_end(copy);
    } catch (const std::bad_alloc &) {
        if (!budget_admit(p, level, kPartsBytesMax, count, now)) return false;
        write_parts(level, file, func, line, format, args);
        return true;
    }
    p.last_bytes = text.size();
    if (!budget_admit(p, level, text.size(), count, now)) return false;
    write_text(text);
    return true;
}

bool guarded_emit_formatted(GuardPlace &p, double now, long count, int level, const char *format, ...)
    __attribute__((format(printf, 5, 6)));
bool guarded_emit_formatted(GuardPlace &p, double now, long count, int level, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const bool written = guarded_emit(p, now, count, level, p.file, p.func, p.line, errno, format, args);
    va_end(args);
    return written;
}

/* Writes the count of a place's held lines, when the process's budget lets it (else they join the
   process's count), and starts its next window at now. */
void close_window(GuardState &g, GuardPlace &p, double now) {
    if (p.held > 0) {
        const double window = now - p.start < K_LOG_GUARD_WINDOW_SEC ? K_LOG_GUARD_WINDOW_SEC : now - p.start;
        if (p.file || p.func)
            guarded_emit_formatted(p, now, p.held, p.held_level,
                                   "%d more line(s) from this place held back (%d written in %.1f s)", p.held,
                                   p.written, window);
        else
            guarded_emit_formatted(p, now, p.held, p.held_level,
                                   "%d more line(s) from other places held back (%d written in %.1f s)", p.held,
                                   p.written, window);
        g.holding--;
    }
    p.start = now;
    p.written = p.held = 0;
    p.bytes = 0;
    p.held_level = LOG_DEBUG;
}

/* The place of a guarded line when the place lets it through, to ask the process's budget next;
   NULL when the place holds it back. May write count lines first. */
GuardPlace *guard_place(int level, const char *file, const char *func, int line, double now) {
    GuardState &g = *t_guard;
    budget_report(now);
    GuardPlace *p;
    const PlaceKey key{file, func, line};
    auto it = g.places.find(key);
    if (it != g.places.end()) {
        p = &it->second;
    } else if (g.places.size() < K_LOG_GUARD_PLACES) {
        p = &g.places.emplace(key, GuardPlace{file, func, line, now, 0, 0, 0, LOG_DEBUG}).first->second;
    } else {
        p = &g.overflow;
    }
    /* A clock that went back starts a window too. */
    if (now - p->start >= K_LOG_GUARD_WINDOW_SEC || now < p->start) close_window(g, *p, now);
    if (p->written < K_LOG_GUARD_BURST && p->bytes < K_LOG_GUARD_BYTES) return p;
    budget_note_place(*p, now);
    if (p->held++ == 0) g.holding++;
    if (level < p->held_level) p->held_level = level;
    return nullptr;
}

}  // namespace

void _k_vlog(int level, const char *file, const char *func, int line, const char *format, va_list args) {
    if (level == LOG_QUIET) return;
    if (level > k_log_global_level.load(std::memory_order_relaxed)) return;
    const int error = errno;
    if (t_guard && t_guard->depth > 0) {
        const double now = guard_now();
        /* Elements of the place table stay where they are while it grows (a count line written on
           the way may add a place), so the pointer outlives the write. */
        GuardPlace *place = nullptr;
        bool guarded = true;
        try {
            place = guard_place(level, file, func, line, now);
        } catch (const std::bad_alloc &) {
            guarded = false; /* no memory to tell the place apart: the line is written */
        }
        if (guarded) {
            if (place) guarded_emit(*place, now, 1, level, file, func, line, error, format, args);
            errno = error;
            return;
        }
    }
    emit(level, file, func, line, error, format, args);
    errno = error;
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
    if (!g_budget_holding.load(std::memory_order_relaxed) && (!t_guard || t_guard->holding == 0)) return;
    const int error = errno;
    const double now = guard_now();
    budget_report(now);
    if (t_guard && t_guard->holding > 0) {
        GuardState &g = *t_guard;
        for (auto &[key, place] : g.places)
            if (place.held > 0 && (now - place.start >= K_LOG_GUARD_WINDOW_SEC || now < place.start))
                close_window(g, place, now);
        if (g.overflow.held > 0 && now - g.overflow.start >= K_LOG_GUARD_WINDOW_SEC) close_window(g, g.overflow, now);
    }
    errno = error;
}

void k_log_guard_set_clock(double (*clock)(void)) {
    g_guard_clock.store(clock);
    BudgetLock hold;
    g_budget.started = false;
}

size_t k_log_escape(char *out, size_t size, const char *text, size_t len) {
    size_t total = 0, used = 0;
    bool full = out == nullptr || size == 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    char unit[kUnitEscapedMax];
    for (size_t i = 0; text && i < len;) {
        size_t n = 0;
        i += escape_unit(p + i, len - i, unit, &n);
        if (!full && used + n < size) {
            memcpy(out + used, unit, n);
            used += n;
        } else {
            full = true; /* later units stay out too, so what is written is a prefix */
        }
        total += n;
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

/* ------------------------------------------------------------------ the once-only memory */

namespace {

/* Keys remembered by a hash of them, seeded once per process so that no peer can choose two names
   that meet: at most K_LOG_ONCE_MAX; a full table counts every new key as seen and says so once. */
struct OnceTable {
    std::unordered_set<uint64_t> seen;
    bool told_full = false;
};

struct OnceMemory {
    std::mutex lock;
    uint64_t seed = hash_seed_init();
    OnceTable texts;                               /* the plain texts */
    std::unordered_map<uint64_t, OnceTable> lines; /* each line's names, by the hash of the line */
    OnceTable later_lines;                         /* the names of the lines past K_LOG_ONCE_LINES */
};

OnceMemory &once_memory() {
    /* Never destroyed: a line logged by an exit handler may still ask. */
    static OnceMemory *memory = new OnceMemory;
    return *memory;
}

uint64_t once_hash(const char *bytes, size_t len, uint64_t seed) {
    uint64_t h[2];
    murmur_hash3_x64_128(bytes, len, seed, h);
    return h[0];
}

enum class Once { first, seen, now_full };

/* Under the memory's lock. A full table says so only where its line can be written. */
Once once_remember(OnceTable &table, uint64_t key) {
    if (table.seen.count(key)) return Once::seen;
    if (table.seen.size() >= K_LOG_ONCE_MAX) {
        if (table.told_full || LOG_WARNING > k_log_global_level.load(std::memory_order_relaxed)) return Once::seen;
        table.told_full = true;
        return Once::now_full;
    }
    table.seen.insert(key);
    return Once::first;
}

}  // namespace

int k_log_first_time(const char *text) {
    if (!text) return FALSE;
    OnceMemory &m = once_memory();
    const uint64_t key = once_hash(text, strnlen(text, K_LOG_ONCE_TEXT_MAX), m.seed);
    Once once;
    try {
        std::lock_guard<std::mutex> guard(m.lock);
        once = once_remember(m.texts, key);
    } catch (const std::bad_alloc &) {
        return FALSE; /* no memory to remember it: it counts as seen */
    }
    if (once == Once::now_full)
        k_log(LOG_WARNING, "the once-only memory is full (%d texts): later texts are no longer logged once",
              K_LOG_ONCE_MAX);
    return once == Once::first ? TRUE : FALSE;
}

int k_log_first_time_for(const char *line, const char *name) {
    if (!line || !name) return FALSE;
    OnceMemory &m = once_memory();
    const uint64_t line_key = once_hash(line, strlen(line), m.seed);
    /* Seeded with the line, so that the lines that share a table keep their names apart. */
    const uint64_t key = once_hash(name, strlen(name), line_key);
    Once once;
    bool later_line = false;
    try {
        std::lock_guard<std::mutex> guard(m.lock);
        auto it = m.lines.find(line_key);
        if (it == m.lines.end() && m.lines.size() < K_LOG_ONCE_LINES) it = m.lines.try_emplace(line_key).first;
        later_line = it == m.lines.end();
        once = once_remember(later_line ? m.later_lines : it->second, key);
    } catch (const std::bad_alloc &) {
        return FALSE;
    }
    if (once == Once::now_full) {
        if (later_line)
            k_log(LOG_WARNING, "the once-per-name memory of the lines past the first %d is full (%d names): later "
                               "names are no longer logged", K_LOG_ONCE_LINES, K_LOG_ONCE_MAX);
        else
            k_log(LOG_WARNING, "the once-per-name memory of '%s' is full (%d names): later names are no longer logged",
                  line, K_LOG_ONCE_MAX);
    }
    return once == Once::first ? TRUE : FALSE;
}
