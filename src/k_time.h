/* Time for the library: a lap stopwatch on the monotonic clock, sleeps of at least a given
   number of microseconds, a console pause, and UTC calendar conversions with the HTTP, mail
   (RFC 2822) and ISO 8601 date forms. Not a time-zone library: offsets are given by the caller. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "k_log.h"

/* A lap timer, owned by its caller (usually on the stack) and used by one thread at a time.
   Each reading measures from `last` to the clock's current value, then moves `last` there. */
struct K_TIMER {
    int64_t delta; /* result of the last reading, in the reading function's unit */
    int64_t freq;  /* clock ticks per second, read at start */
    int64_t last;  /* tick count at the start or at the previous reading */
    int64_t now;   /* tick count taken by the last reading */
};

/* A broken-down UTC (or offset) time; a plain value filled by k_time_to_civil. */
struct K_CIVIL_TIME {
    int64_t year;     /* 1 to 9999 when valid */
    uint32_t month;   /* 1 to 12 */
    uint32_t day;     /* 1 to 31 */
    uint32_t hour;    /* 0 to 23 */
    uint32_t minute;  /* 0 to 59 */
    uint32_t second;  /* 0 to 59: leap seconds are not represented */
    uint32_t weekday; /* 0 to 6 counted from Thursday, the weekday of 1970-01-01 */
};

#define K_TIME_YEAR_MIN 1
#define K_TIME_YEAR_MAX 9999
#define K_TIME_OFFSET_MAX 86399       /* largest zone offset in seconds, either sign */
#define K_TIME_HTTP_DATE_LEN 29       /* 'Www, DD Mon YYYY HH:MM:SS GMT' */
#define K_TIME_RFC2822_LEN 31         /* 'Www, DD Mon YYYY HH:MM:SS +hhmm' */
#define K_TIME_ISO8601_LEN 25         /* 'YYYY-MM-DDTHH:MM:SS+hh:mm' */

extern const char *const k_time_weekday_names[7]; /* by K_CIVIL_TIME.weekday: "Thu" first */
extern const char *const k_time_month_names[12];  /* "Jan" to "Dec" */

/* Timers and waiting. The timer functions log the argument check on a NULL timer. */
int start_HiTimer(K_TIMER *timer);  /* delta 0, freq and last read; TRUE, FALSE on NULL or clock failure */
int64_t get_usec(K_TIMER *timer);   /* microseconds since last, truncated; 0 on NULL or unstarted timer */
int64_t get_msec(K_TIMER *timer);   /* milliseconds since last, truncated; 0 on NULL or unstarted timer */
int64_t get_sec(K_TIMER *timer);    /* seconds since last, truncated; 0 on NULL or unstarted timer */
int sleep_usec(uint64_t usec);      /* block at least usec microseconds (0: return at once); TRUE,
                                       FALSE when the clock cannot be read */
void PAUSE(void);                   /* "Press enter to continue...", read one character, log the outcome */

/* Calendar conversions: pure functions, nothing logged, nothing allocated. On FALSE the output
   argument is left as it was. */
int k_time_to_civil(int64_t time, int offset, K_CIVIL_TIME *out); /* time + offset; FALSE outside years 1-9999 */
int k_time_from_civil(int64_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                      uint32_t second, int64_t *out); /* seconds since 1970 (negative before); FALSE on any field out of range */
int k_time_format_http_date(int64_t time, char *buffer, size_t size);            /* 29 characters; size >= 30 */
int k_time_format_rfc2822(int64_t time, int offset, char *buffer, size_t size);  /* 31 characters; size >= 32;
                                                                                    offset whole minutes within a day */
int k_time_format_iso8601(int64_t time, int offset, char *buffer, size_t size);  /* 25 characters; size >= 26;
                                                                                    offset as for rfc2822 */
int k_time_parse_http_date(const char *text, size_t len, int64_t *out); /* exactly the 29-character GMT form */
int k_time_parse_iso8601(const char *text, size_t len, int64_t *out);   /* 19, 20 or 25 characters; result in UTC */
int k_time_parse_digits(const char *text, size_t count, uint32_t *out); /* exactly count digits; FALSE on a
                                                                           non-digit, count 0 or a value above 32 bits */
