/*
 * Measures laps and sleeps on the monotonic clock, and converts between seconds since 1970 and
 * calendar fields or date text. Both timers and sleeps go through the small clock namespace, and a
 * timer must be started before it is read. The formatters turn seconds into fields with
 * k_time_to_civil and then write fixed-width text; the parsers check the layout, collect fields
 * and hand them to k_time_from_civil, which does the range checks. The calendar functions share no
 * changing state, only the constant tables of names and month lengths.
 */
#include "k_time.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

// Starts at Thursday because the index is the day number modulo 7 and day 0, 1970-01-01, was a
// Thursday.
const char *const k_time_weekday_names[7] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
const char *const k_time_month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

namespace {

/* Stands in for the Windows performance counter and one-shot waitable timer: CLOCK_MONOTONIC
   counted in nanoseconds, and sleeps to an absolute deadline on that same clock, so a signal that
   interrupts the wait neither shortens it nor makes it drift when the wait is resumed. */
namespace monotonic_clock {

constexpr int64_t kTicksPerSecond = 1000000000;
constexpr int64_t kNanosPerMicro = 1000;
constexpr uint64_t kMicrosPerSecond = 1000000;

/* A tick count in int64 nanoseconds lasts 292 years of uptime. */
static_assert(sizeof(time_t) == 8, "64-bit time_t: deadlines of any unsigned 64-bit microsecond count fit");

bool read(int64_t *ticks) {
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return false;
    *ticks = (int64_t)ts.tv_sec * kTicksPerSecond + ts.tv_nsec;
    return true;
}

// Fixes an absolute deadline once, then waits for it. A failed clock read returns false without
// sleeping.
bool sleep_for(uint64_t usec) {
    struct timespec deadline;
    if (clock_gettime(CLOCK_MONOTONIC, &deadline) != 0) return false;
    /* usec / 10^6 is below 1.9e13, far from overflowing a 64-bit tv_sec. */
    deadline.tv_sec += (time_t)(usec / kMicrosPerSecond);
    deadline.tv_nsec += (long)(usec % kMicrosPerSecond) * kNanosPerMicro;
    // Both parts are below one second, so a single carry is enough: 0.7 s on the clock plus
    // 1500000 microseconds gives 1 s and 1200000000 ns, which becomes 2 s and 200000000 ns.
    if (deadline.tv_nsec >= kTicksPerSecond) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= kTicksPerSecond;
    }
    int rc;
    // clock_nanosleep returns its error code instead of setting errno. After a signal the same
    // deadline is simply waited for again.
    while ((rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, NULL)) == EINTR) {
    }
    return rc == 0;
}

}  // namespace monotonic_clock

constexpr int64_t kSecondsPerDay = 86400;
// 400 * 365 days plus 97 leap days; the calendar repeats exactly after this many.
constexpr int64_t kDaysPerEra = 146097;      /* 400 Gregorian years */
constexpr int64_t kEpochFromMarch0 = 719468; /* days from 0000-03-01 to 1970-01-01 */
constexpr int64_t kFirstSecond = -62135596800; /* 0001-01-01T00:00:00 */
constexpr int64_t kLastSecond = 253402300799;  /* 9999-12-31T23:59:59 */

constexpr uint32_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Rounds toward minus infinity, where C++ division rounds toward zero. Second -1 must belong to
// day -1 (1969-12-31), not day 0: -1 / 86400 is 0 with remainder -1, so q is lowered to -1.
int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

bool is_leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// month must already be known to be 1 to 12, since it indexes the table unchecked.
uint32_t month_length(int64_t year, uint32_t month) {
    return (month == 2 && is_leap(year)) ? 29 : kMonthDays[month - 1];
}

// Whole minutes only, because the text forms have no place for offset seconds; the largest
// accepted offset is therefore 86340, or 23:59.
bool offset_is_valid(int offset) {
    return offset >= -K_TIME_OFFSET_MAX && offset <= K_TIME_OFFSET_MAX && offset % 60 == 0;
}

/* A timer reading in units per second. The tick difference is split into whole seconds and a
   remainder before scaling: with a nanosecond clock the plain product ticks * 10^6 passes the
   int64 range after about 2.6 hours, and a program runs for days. */
int64_t scale_ticks(int64_t ticks, int64_t freq, int64_t units_per_second) {
    // 2500000000 ticks at 10^9 per second read in milliseconds give 2 * 1000 + 500000000 * 1000 /
    // 10^9 = 2500.
    return (ticks / freq) * units_per_second + (ticks % freq) * units_per_second / freq;
}

// Shared by the three getters, so they also share `last`: a get_msec call restarts the lap that a
// following get_usec measures. The fraction truncated from one lap is not carried into the next.
// If the clock cannot be read, the result is 0 and the timer stays unchanged.
template <int64_t units_per_second>
int64_t timer_reading(K_TIMER *timer) {
    int64_t now = 0;
    if (!monotonic_clock::read(&now)) return 0;
    const int64_t ticks = now - timer->last;
    /* The clock's own rate is a constant the compiler turns into multiplications; any other rate
       (a timer filled in by hand) takes the general divisions. */
    timer->delta = timer->freq == monotonic_clock::kTicksPerSecond
                       ? scale_ticks(ticks, monotonic_clock::kTicksPerSecond, units_per_second)
                       : scale_ticks(ticks, timer->freq, units_per_second);
    timer->now = now;
    timer->last = now;
    return timer->delta;
}

/* The date forms are written field by field: once the year is known to be 1 to 9999 every field
   has a fixed width, and formatting through snprintf would cost more than the conversion. */
char *put_digits(char *p, uint32_t value, int width) {
    for (int i = width - 1; i >= 0; i--) {
        p[i] = (char)('0' + value % 10);
        value /= 10;
    }
    return p + width;
}

char *put_text(char *p, const char *text) {
    const size_t n = strlen(text);
    memcpy(p, text, n);
    return p + n;
}

char *put_clock(char *p, const K_CIVIL_TIME &c) { /* 'HH:MM:SS' */
    p = put_digits(p, c.hour, 2);
    *p++ = ':';
    p = put_digits(p, c.minute, 2);
    *p++ = ':';
    return put_digits(p, c.second, 2);
}

// Writes 25 characters; the callers add 4 for " GMT" or 6 for a numeric zone, which makes up the
// 29 and 31 of the length constants.
char *put_day_and_time(char *p, const K_CIVIL_TIME &c) { /* 'Www, DD Mon YYYY HH:MM:SS' */
    p = put_text(p, k_time_weekday_names[c.weekday]);
    p = put_text(p, ", ");
    p = put_digits(p, c.day, 2);
    *p++ = ' ';
    p = put_text(p, k_time_month_names[c.month - 1]);
    *p++ = ' ';
    p = put_digits(p, (uint32_t)c.year, 4);
    *p++ = ' ';
    return put_clock(p, c);
}

}  // namespace

int start_HiTimer(K_TIMER *timer) {
    __k_assert(timer, return FALSE);
    timer->delta = 0;
    timer->freq = monotonic_clock::kTicksPerSecond;
    return monotonic_clock::read(&timer->last) ? TRUE : FALSE;
}

/* A timer that was never started has no frequency: refusing it avoids a division by zero. */
int64_t get_usec(K_TIMER *timer) {
    __k_assert(timer, return 0);
    __k_assert(timer->freq > 0, return 0);
    return timer_reading<1000000>(timer);
}

int64_t get_msec(K_TIMER *timer) {
    __k_assert(timer, return 0);
    __k_assert(timer->freq > 0, return 0);
    return timer_reading<1000>(timer);
}

int64_t get_sec(K_TIMER *timer) {
    __k_assert(timer, return 0);
    __k_assert(timer->freq > 0, return 0);
    return timer_reading<1>(timer);
}

int sleep_usec(uint64_t usec) {
    // Returns before the clock is touched, so a zero wait cannot fail.
    if (usec == 0) return TRUE;
    return monotonic_clock::sleep_for(usec) ? TRUE : FALSE;
}

void PAUSE(void) {
    fputs("Press enter to continue...", stdout);
    fflush(stdout);
    // getchar returns EOF both at end of input and on an error. Clearing errno first lets a
    // nonzero value afterwards mark the error case.
    errno = 0;
    const int c = getchar();
    if (c != EOF) {
        k_log(LOG_DEBUG, "Enter key was pressed !");
    } else if (errno != 0) {
        // Saved at once, before another library call can overwrite errno.
        const int err = errno;
        k_log(LOG_ERR, "error %s when waiting for a key !", strerror(err));
    } else {
        k_log(LOG_DEBUG, "No matching characters");
    }
    fputs("\n", stdout);
    fflush(stdout);
}

int k_time_to_civil(int64_t time, int offset, K_CIVIL_TIME *out) {
    if (!out) return FALSE;
    /* time comes from files and peers: time + offset must not wrap, and the era arithmetic
       below is only run on seconds of the years it can represent. */
    int64_t local = 0;
    if (__builtin_add_overflow(time, (int64_t)offset, &local)) return FALSE;
    if (local < kFirstSecond || local > kLastSecond) return FALSE;

    // With floor division the second of the day is 0 to 86399 for times before 1970 too.
    const int64_t days = floor_div(local, kSecondsPerDay);
    const int64_t sod = local - days * kSecondsPerDay;

    // Counts days from 1 March of year 0, which puts the leap day at the end of the counted year.
    // 2000-02-29 is day 11016, so z is 730484, era is 4 and doe is 146096, the last day of its
    // era.
    const int64_t z = days + kEpochFromMarch0;
    const int64_t era = floor_div(z, kDaysPerEra);
    const int64_t doe = z - era * kDaysPerEra;
    // Takes out the leap days passed so far, so that dividing by 365 gives a year of 0 to 399. For
    // doe 146096 that is (146096 - 100 + 4 - 1) / 365 = 399, and doy becomes 365.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // From March on, month lengths run 31, 30, 31, 30, 31, or 153 days per five months. doy 365
    // gives mp 11 and day 365 - 337 + 1 = 29.
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    // mp 0 is March, so 10 and 11 are January and February, which belong to the next calendar
    // year: mp 11 gives month 2 and year 399 + 1600 + 1 = 2000.
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + 400 * era + (month <= 2 ? 1 : 0);
    if (year < K_TIME_YEAR_MIN || year > K_TIME_YEAR_MAX) return FALSE;

    int64_t weekday = days % 7;
    // C++ remainders take the sign of the dividend: day -1 gives -1, which becomes 6, a Wednesday.
    if (weekday < 0) weekday += 7;

    out->year = year;
    out->month = (uint32_t)month;
    out->day = (uint32_t)day;
    out->hour = (uint32_t)(sod / 3600);
    out->minute = (uint32_t)(sod / 60 % 60);
    out->second = (uint32_t)(sod % 60);
    out->weekday = (uint32_t)weekday;
    return TRUE;
}

int k_time_from_civil(int64_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                      uint32_t second, int64_t *out) {
    if (!out) return FALSE;
    if (year < K_TIME_YEAR_MIN || year > K_TIME_YEAR_MAX) return FALSE;
    // Must come before the day check, where month_length uses month as an index.
    if (month < 1 || month > 12) return FALSE;
    if (day < 1 || day > month_length(year, month)) return FALSE;
    if (hour >= 24 || minute >= 60 || second >= 60) return FALSE;

    // The inverse of k_time_to_civil, with the same year starting in March. y is never negative
    // here, so plain division is enough for the era.
    const int64_t y = month <= 2 ? year - 1 : year;
    const int64_t era = y / 400;
    const int64_t yoe = y - 400 * era;
    const int64_t doy = (153 * ((int64_t)month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01, y is 1969, era 4, yoe 369 and doy 306, so doe is 135080 and 584388 + 135080
    // - 719468 = 0.
    const int64_t days = era * kDaysPerEra + doe - kEpochFromMarch0;
    *out = days * kSecondsPerDay + (int64_t)hour * 3600 + (int64_t)minute * 60 + second;
    return TRUE;
}

int k_time_format_http_date(int64_t time, char *buffer, size_t size) {
    // The writers below check no bounds, so the full length and its terminator must fit before
    // anything is written. The conversion also comes first, so a failure leaves the buffer
    // untouched.
    if (!buffer || size < K_TIME_HTTP_DATE_LEN + 1) return FALSE;
    K_CIVIL_TIME c;
    if (!k_time_to_civil(time, 0, &c)) return FALSE;
    char *p = put_day_and_time(buffer, c);
    p = put_text(p, " GMT");
    *p = '\0';
    return TRUE;
}

int k_time_format_rfc2822(int64_t time, int offset, char *buffer, size_t size) {
    if (!buffer || size < K_TIME_RFC2822_LEN + 1 || !offset_is_valid(offset)) return FALSE;
    K_CIVIL_TIME c;
    if (!k_time_to_civil(time, offset, &c)) return FALSE;
    // Splitting the magnitude keeps the digits unsigned: -19800 becomes 19800, hence "-0530", with
    // the sign written separately.
    const uint32_t magnitude = (uint32_t)(offset < 0 ? -offset : offset);
    char *p = put_day_and_time(buffer, c);
    *p++ = ' ';
    *p++ = offset < 0 ? '-' : '+';
    p = put_digits(p, magnitude / 3600, 2);
    p = put_digits(p, magnitude % 3600 / 60, 2);
    *p = '\0';
    return TRUE;
}

int k_time_format_iso8601(int64_t time, int offset, char *buffer, size_t size) {
    if (!buffer || size < K_TIME_ISO8601_LEN + 1 || !offset_is_valid(offset)) return FALSE;
    K_CIVIL_TIME c;
    if (!k_time_to_civil(time, offset, &c)) return FALSE;
    // Offset zero is written as "+00:00", never as "Z".
    const uint32_t magnitude = (uint32_t)(offset < 0 ? -offset : offset);
    char *p = put_digits(buffer, (uint32_t)c.year, 4);
    *p++ = '-';
    p = put_digits(p, c.month, 2);
    *p++ = '-';
    p = put_digits(p, c.day, 2);
    *p++ = 'T';
    p = put_clock(p, c);
    *p++ = offset < 0 ? '-' : '+';
    p = put_digits(p, magnitude / 3600, 2);
    *p++ = ':';
    p = put_digits(p, magnitude % 3600 / 60, 2);
    *p = '\0';
    return TRUE;
}

// Refuses signs and spaces but accepts leading zeros. The caller must supply count readable
// characters, though reading stops at the first non-digit.
int k_time_parse_digits(const char *text, size_t count, uint32_t *out) {
    if (!text || !out || count == 0) return FALSE;
    uint64_t value = 0;
    for (size_t i = 0; i < count; i++) {
        const char ch = text[i];
        if (ch < '0' || ch > '9') return FALSE;
        value = value * 10 + (uint64_t)(ch - '0');
        // Checking after every digit keeps value within 32 bits, so the next multiplication by 10
        // cannot overflow 64 bits however long the text is.
        if (value > UINT32_MAX) return FALSE;
    }
    *out = (uint32_t)value;
    return TRUE;
}

int k_time_parse_http_date(const char *text, size_t len, int64_t *out) {
    // The length is settled first because the checks below read fixed positions up to text[28].
    if (!text || !out || len != K_TIME_HTTP_DATE_LEN) return FALSE;
    if (text[3] != ',' || text[4] != ' ' || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' ||
        text[25] != ' ' || text[19] != ':' || text[22] != ':' || text[26] != 'G' || text[27] != 'M' ||
        text[28] != 'T')
        return FALSE;

    uint32_t month = 0;
    for (uint32_t m = 0; m < 12; m++) {
        // The comparison is case-sensitive: "Jan" matches, "JAN" does not.
        if (memcmp(text + 8, k_time_month_names[m], 3) == 0) {
            month = m + 1;
            break;
        }
    }
    if (month == 0) return FALSE;

    uint32_t day, year, hour, minute, second;
    if (!k_time_parse_digits(text + 5, 2, &day) || !k_time_parse_digits(text + 12, 4, &year) ||
        !k_time_parse_digits(text + 17, 2, &hour) || !k_time_parse_digits(text + 20, 2, &minute) ||
        !k_time_parse_digits(text + 23, 2, &second))
        return FALSE;

    int64_t seconds = 0;
    if (!k_time_from_civil(year, month, day, hour, minute, second, &seconds)) return FALSE;

    K_CIVIL_TIME c;
    // The weekday carries no extra information but must agree with the date: "Thu, 01 Jan 1970
    // 00:00:00 GMT" gives 0, while the same text with "Fri" is refused.
    if (!k_time_to_civil(seconds, 0, &c) || memcmp(text, k_time_weekday_names[c.weekday], 3) != 0) return FALSE;

    *out = seconds;
    return TRUE;
}

int k_time_parse_iso8601(const char *text, size_t len, int64_t *out) {
    if (!text || !out) return FALSE;
    // The length alone selects the form: 19 has no zone, 20 ends in Z and 25 in a numeric offset.
    // Fractions of a second are not accepted.
    if (len != 19 && len != 20 && len != 25) return FALSE;
    if (text[4] != '-' || text[7] != '-' || text[13] != ':' || text[16] != ':') return FALSE;
    if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return FALSE;

    uint32_t year, month, day, hour, minute, second;
    if (!k_time_parse_digits(text, 4, &year) || !k_time_parse_digits(text + 5, 2, &month) ||
        !k_time_parse_digits(text + 8, 2, &day) || !k_time_parse_digits(text + 11, 2, &hour) ||
        !k_time_parse_digits(text + 14, 2, &minute) || !k_time_parse_digits(text + 17, 2, &second))
        return FALSE;

    // Stays 0 for the Z form and for text without a zone, which is therefore read as UTC.
    int64_t offset = 0;
    if (len == 20) {
        if (text[19] != 'Z' && text[19] != 'z') return FALSE;
    } else if (len == 25) {
        if ((text[19] != '+' && text[19] != '-') || text[22] != ':') return FALSE;
        uint32_t oh, om;
        if (!k_time_parse_digits(text + 20, 2, &oh) || !k_time_parse_digits(text + 23, 2, &om)) return FALSE;
        if (oh > 23 || om > 59) return FALSE;
        offset = (int64_t)oh * 3600 + (int64_t)om * 60;
        if (text[19] == '-') offset = -offset;
    }

    int64_t seconds = 0;
    if (!k_time_from_civil(year, month, day, hour, minute, second, &seconds)) return FALSE;
    *out = seconds - offset;
    return TRUE;
}
