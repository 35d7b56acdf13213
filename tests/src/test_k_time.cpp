/*
 * Checks laps and overflow of a tick timer, the minimum length of sleeps, the console pause, and
 * conversion between Unix seconds and calendar fields, HTTP dates, mail dates and ISO 8601 text.
 * Small wrappers turn the buffer-and-status calls into strings or booleans, so a refusal can be
 * compared like any other value. The calendar code is held first to fixed tables, then to glibc,
 * Python and its own inverse. Refusal tables preload the result with a marker to show that a
 * failed call leaves it alone. The sleep and pause tests change process-wide state, namely the
 * SIGUSR1 handler and descriptors 0 and 1, and put it back before they end, so they must not run
 * alongside other tests in the same process.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <random>
#include <signal.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "k_test_support.h"
#include "k_time.h"

namespace {

// Both bounds are inclusive: the tests expect these two seconds to convert and their outer
// neighbours to be refused.
constexpr int64_t kFirstSecond = -62135596800; /* 0001-01-01T00:00:00Z */
constexpr int64_t kLastSecond = 253402300799;  /* 9999-12-31T23:59:59Z */

// The monotonic clock does not jump when the wall clock is set, so the difference of two readings
// is a true elapsed time. A single reading means nothing by itself.
int64_t monotonic_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

// Folds a refusal into a string that no date form can produce, so accepted and refused inputs
// share one kind of comparison. The 64 bytes exceed the largest need among the three forms, which
// is 32 for the mail date with its terminator, so a refusal here comes from the time or offset and
// not from the buffer.
std::string http_date(int64_t t) {
    char buf[64];
    if (!k_time_format_http_date(t, buf, sizeof buf)) return "<refused>";
    return buf;
}

std::string rfc2822(int64_t t, int offset) {
    char buf[64];
    if (!k_time_format_rfc2822(t, offset, buf, sizeof buf)) return "<refused>";
    return buf;
}

std::string iso8601(int64_t t, int offset) {
    char buf[64];
    if (!k_time_format_iso8601(t, offset, buf, sizeof buf)) return "<refused>";
    return buf;
}

// The length goes along explicitly, so characters after a valid date count as part of the input
// and must cause a refusal.
bool parse_http(const std::string &s, int64_t *out) { return k_time_parse_http_date(s.data(), s.size(), out); }
bool parse_iso(const std::string &s, int64_t *out) { return k_time_parse_iso8601(s.data(), s.size(), out); }

/* Points stdin and stdout at files for the lifetime of the object, so PAUSE can be driven. */
class ConsoleRedirect {
public:
    // The saved descriptors must be duplicated before dup2 replaces 0 and 1, or there would be
    // nothing to restore. Flushing first sends text already buffered by the test runner to the
    // real stdout instead of the capture file. The object borrows stdin_fd: the caller opens it
    // and closes it after this object is gone.
    explicit ConsoleRedirect(int stdin_fd) : saved_in_(dup(0)), saved_out_(dup(1)), out_(tmpfile()) {
        fflush(stdout);
        dup2(stdin_fd, 0);
        dup2(fileno(out_), 1);
        // End-of-file and error marks belong to the stdin stream, not to the descriptor, so one
        // left by an earlier case could spoil the next read.
        clearerr(stdin);
    }
    ~ConsoleRedirect() {
        // Must come before descriptor 1 is restored, otherwise text still buffered for the capture
        // file would appear on the real stdout.
        fflush(stdout);
        dup2(saved_in_, 0);
        dup2(saved_out_, 1);
        close(saved_in_);
        close(saved_out_);
        clearerr(stdin);
        fclose(out_);
    }
    // Returns at most the first 4096 bytes written so far, or an empty string if the read fails.
    // pread leaves the file offset alone; descriptor 1 shares that offset, so moving it would make
    // later output land in the wrong place.
    std::string output() {
        fflush(stdout);
        std::string s(4096, '\0');
        const ssize_t n = pread(fileno(out_), s.data(), s.size(), 0);
        s.resize(n > 0 ? (size_t)n : 0);
        return s;
    }

private:
    // Members are initialised in this order, whatever order the constructor lists them in.
    int saved_in_, saved_out_;
    FILE *out_;
};

}  // namespace

/* ---------------------------------------------------------------- timers */

TEST(KTimer, NullAndUnstartedTimersAreRefusedWithTheArgumentCheck) {
    ktest::LogCapture log(LOG_DEBUG);
    EXPECT_EQ(start_HiTimer(NULL), FALSE);
    EXPECT_EQ(get_usec(NULL), 0);
    EXPECT_EQ(get_msec(NULL), 0);
    EXPECT_EQ(get_sec(NULL), 0);
    // The match stops before the line number, so moving the checked code does not break it. One
    // hit is enough, so this does not tell which of the four calls logged it.
    EXPECT_TRUE(log.contains("if( !(timer) ) assert at line"));

    /* A zeroed timer has no frequency yet: reading it must not divide by zero. */
    K_TIMER zero = {};
    EXPECT_EQ(get_usec(&zero), 0);
    EXPECT_EQ(get_msec(&zero), 0);
    EXPECT_EQ(get_sec(&zero), 0);
}

TEST(KTimer, StartClearsDeltaAndReadsTheClock) {
    K_TIMER t;
    // Filling the timer with a nonzero pattern makes the zero delta below prove that starting
    // wrote the field, rather than finding it zero by luck.
    memset(&t, 0x5a, sizeof t);
    ASSERT_EQ(start_HiTimer(&t), TRUE);
    EXPECT_EQ(t.delta, 0);
    // The frequency is in ticks per second, so one tick is a nanosecond, and the tests below rely
    // on that when they divide by 1000 to get microseconds.
    EXPECT_EQ(t.freq, 1000000000);
    EXPECT_GT(t.last, 0);
}

// A reading stores the clock in now, puts the lap since last in delta in the unit asked for, and
// then moves last up to now. Reading is therefore not passive: an extra call in between would
// split a lap in two.
TEST(KTimer, ReadingsAreLapsMeasuredFromThePreviousReading) {
    K_TIMER t;
    ASSERT_EQ(start_HiTimer(&t), TRUE);
    // Kept because the first reading overwrites last.
    const int64_t started = t.last;
    sleep_usec(20000);
    const int64_t first = get_usec(&t);
    EXPECT_GE(first, 20000);
    EXPECT_EQ(t.delta, first);
    EXPECT_EQ(t.last, t.now);
    EXPECT_EQ(first, (t.now - started) / 1000);

    const int64_t first_now = t.now;
    const int64_t second = get_usec(&t);
    /* The second lap starts where the first reading ended, not at the start. */
    EXPECT_EQ(second, (t.now - first_now) / 1000);
    // Two readings in a row can fall within the same microsecond, so a lap of zero is valid.
    EXPECT_GE(second, 0);
}

/* The reading is compared with the exact 128-bit quotient over intervals from under two seconds
   to a year: a plain 64-bit ticks * 10^6 product would overflow after about 2.6 hours. */
TEST(KTimer, ReadingsTruncateAndDoNotOverflowOverLongIntervals) {
    // Pairs a reading function with the number of its units in one second, so that a single
    // formula gives the expected value for all three.
    struct Unit {
        int64_t (*read)(K_TIMER *);
        int64_t per_second;
    };
    const Unit units[] = {{get_usec, 1000000}, {get_msec, 1000}, {get_sec, 1}};
    const int64_t sec = 1000000000;
    // A signed 64-bit product with 10^6 overflows beyond about 9223 seconds of nanosecond ticks.
    // The second interval, just under 10801 seconds, is already past that, while the year of about
    // 3.15 * 10^16 ticks still fits as a plain count.
    const int64_t intervals[] = {sec * 19 / 10, sec * 3 * 3600 + 999999999, sec * 10 * 86400 + 123456789,
                                 sec * 365 * 86400 + 999999};
    for (const Unit &u : units) {
        for (int64_t interval : intervals) {
            K_TIMER t;
            ASSERT_EQ(start_HiTimer(&t), TRUE);
            // Moving the start back imitates a long wait without waiting. It may go below zero on
            // a machine that booted recently, which does no harm because only the difference from
            // now is used.
            t.last -= interval;
            const int64_t from = t.last;
            const int64_t got = u.read(&t);
            const __int128 want = (__int128)(t.now - from) * u.per_second / t.freq;
            EXPECT_EQ((__int128)got, want) << "interval " << interval << " ns, unit " << u.per_second;
            // The check above trusts the now that the reading itself stored. This one depends only
            // on the interval: 1.9 seconds must read as at least 1900 ms.
            EXPECT_GE(got, (int64_t)((__int128)interval * u.per_second / sec));
        }
    }
    /* 1.9 seconds ago reads as 1 second: truncation, not rounding. */
    K_TIMER t;
    ASSERT_EQ(start_HiTimer(&t), TRUE);
    t.last -= sec * 19 / 10;
    const int64_t from = t.last;
    const int64_t s = get_sec(&t);
    EXPECT_EQ(s, (t.now - from) / sec);
    // Only a lower bound is given as a literal, since a stalled machine could push the lap past 2
    // seconds. The exact truncation is checked against the stored now above.
    EXPECT_GE(s, 1);
}

/* ---------------------------------------------------------------- sleeping */

TEST(KSleep, SleepsAtLeastTheRequestedTime) {
    // The last request is one second plus one microsecond, so the wait has both a whole-second
    // part and a fraction.
    const uint64_t requests[] = {1, 50, 1000, 15000, 1000001};
    for (uint64_t usec : requests) {
        const int64_t before = monotonic_ns();
        EXPECT_EQ(sleep_usec(usec), TRUE);
        const int64_t slept = monotonic_ns() - before;
        // There is no upper bound because the scheduler may wake the thread late by any amount.
        EXPECT_GE(slept, (int64_t)usec * 1000) << usec << " us";
    }
    EXPECT_EQ(sleep_usec(0), TRUE);
}

namespace {
// The handler runs in the middle of whatever the sleeping thread is doing, so it does nothing but
// an atomic increment, which needs no lock.
std::atomic<int> g_signals{0};
void count_signal(int) { g_signals.fetch_add(1); }
}  // namespace

/* A signal handler installed without SA_RESTART interrupts the wait; the sleep must resume
   towards the same deadline instead of returning early. */
TEST(KSleep, SignalsDoNotShortenTheSleep) {
    struct sigaction sa = {}, old = {};
    sa.sa_handler = count_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    g_signals = 0;

    // Taken here, in the thread that will sleep. Inside the lambda pthread_self would name the
    // pestering thread, and the sleep would not be disturbed.
    const pthread_t sleeper = pthread_self();
    std::atomic<bool> done{false};
    std::thread pester([&] {
        while (!done.load()) {
            pthread_kill(sleeper, SIGUSR1);
            // At one signal every 5 ms, a sleep of 200 ms is interrupted up to about 40 times.
            usleep(5000);
        }
    });
    const uint64_t usec = 200000;
    const int64_t before = monotonic_ns();
    EXPECT_EQ(sleep_usec(usec), TRUE);
    const int64_t slept = monotonic_ns() - before;
    // The pestering thread must be stopped and joined before the old handler returns. The default
    // action for SIGUSR1 ends the process, so one late signal would kill the test run.
    done = true;
    pester.join();
    sigaction(SIGUSR1, &old, NULL);

    EXPECT_GE(slept, (int64_t)usec * 1000);
    // Without this the test could pass with no signal delivered, and would show nothing about
    // interruption.
    EXPECT_GT(g_signals.load(), 0);
}

/* ---------------------------------------------------------------- console pause */

TEST(KPause, ReportsEachOutcomeOfTheKeyRead) {
    // The three cases feed the pause a newline, an immediate end of file and a descriptor that
    // cannot be read, and tell the outcomes apart by the logged message.
    ktest::TempDir dir;
    ktest::write_file(dir.file("enter"), "\n");
    ktest::write_file(dir.file("empty"), "");

    {
        ktest::LogCapture log(LOG_DEBUG);
        const int fd = open(dir.file("enter").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        std::string out;
        {
            // The inner block ends the redirection before the descriptor is closed and before the
            // expectations run, so a failure report reaches the real stdout. The output has to be
            // copied out first, because the capture file goes away with the object.
            ConsoleRedirect console(fd);
            PAUSE();
            out = console.output();
        }
        close(fd);
        EXPECT_EQ(out, "Press enter to continue...\n");
        EXPECT_TRUE(log.contains("Enter key was pressed !"));
    }
    {
        ktest::LogCapture log(LOG_DEBUG);
        const int fd = open(dir.file("empty").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        {
            ConsoleRedirect console(fd);
            PAUSE();
        }
        close(fd);
        EXPECT_TRUE(log.contains("No matching characters"));
    }
    {
        /* A descriptor open for writing only cannot be read: the error is logged with its text. */
        ktest::LogCapture log(LOG_DEBUG);
        const int fd = open(dir.file("empty").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        {
            ConsoleRedirect console(fd);
            PAUSE();
        }
        close(fd);
        EXPECT_TRUE(log.contains(std::string("error ") + strerror(EBADF) + " when waiting for a key !"))
            << log.text();
    }
}

/* ---------------------------------------------------------------- civil time */

TEST(KCivil, KnownDatesAndWeekdays) {
    // The offset is in seconds and is added to time before the split, so the expected fields are
    // local ones: 0 with -18000 gives 19:00 on the previous day.
    struct Case {
        int64_t time;
        int offset;
        int64_t year;
        uint32_t month, day, hour, minute, second;
        const char *weekday;
    };
    const Case cases[] = {
        {0, 0, 1970, 1, 1, 0, 0, 0, "Thu"},
        {-1, 0, 1969, 12, 31, 23, 59, 59, "Wed"},
        {784111777, 0, 1994, 11, 6, 8, 49, 37, "Sun"},
        {951782400, 0, 2000, 2, 29, 0, 0, 0, "Tue"},
        {kFirstSecond, 0, 1, 1, 1, 0, 0, 0, "Mon"},
        {kLastSecond, 0, 9999, 12, 31, 23, 59, 59, "Fri"},
        {0, -18000, 1969, 12, 31, 19, 0, 0, "Wed"},
        {0, 86399, 1970, 1, 1, 23, 59, 59, "Thu"},
        {kLastSecond - 3600, 3600, 9999, 12, 31, 23, 59, 59, "Fri"},
    };
    for (const Case &c : cases) {
        K_CIVIL_TIME ct = {};
        ASSERT_EQ(k_time_to_civil(c.time, c.offset, &ct), TRUE) << c.time;
        EXPECT_EQ(ct.year, c.year) << c.time;
        EXPECT_EQ(ct.month, c.month) << c.time;
        EXPECT_EQ(ct.day, c.day) << c.time;
        EXPECT_EQ(ct.hour, c.hour) << c.time;
        EXPECT_EQ(ct.minute, c.minute) << c.time;
        EXPECT_EQ(ct.second, c.second) << c.time;
        EXPECT_STREQ(k_time_weekday_names[ct.weekday], c.weekday) << c.time;
    }
    K_CIVIL_TIME ct;
    ASSERT_EQ(k_time_to_civil(-1, 0, &ct), TRUE);
    // Weekdays count from Thursday, the day of 1970-01-01, so index 0 is Thursday and 6 is
    // Wednesday. The second before the epoch belongs to day -1, and its weekday has to wrap to 6
    // instead of turning negative.
    EXPECT_EQ(ct.weekday, 6u);
}

/* time + offset is checked before use: at the ends of the 64-bit range the sum would wrap. */
TEST(KCivil, OutOfRangeTimesAndOverflowingSumsAreRefusedWithoutTouchingTheResult) {
    struct Case {
        int64_t time;
        int offset;
    };
    const Case cases[] = {
        {kFirstSecond - 1, 0},       {kLastSecond + 1, 0},     {kLastSecond, 1},
        {kFirstSecond, -1},          {INT64_MAX, 0},           {INT64_MIN, 0},
        {INT64_MAX, INT_MAX},        {INT64_MIN, INT_MIN},     {INT64_MAX - 5, 6},
        {INT64_MIN + 5, -6},
    };
    for (const Case &c : cases) {
        K_CIVIL_TIME ct;
        // Comparing bytes against this pattern also catches a conversion that fills some fields
        // before it refuses.
        memset(&ct, 0x77, sizeof ct);
        const K_CIVIL_TIME before = ct;
        EXPECT_EQ(k_time_to_civil(c.time, c.offset, &ct), FALSE) << c.time << " + " << c.offset;
        EXPECT_EQ(memcmp(&ct, &before, sizeof ct), 0) << c.time << " + " << c.offset;
    }
    /* Wide offsets that bring an out-of-range time back into range are fine. */
    K_CIVIL_TIME ct;
    // The range applies to the sum and not to time alone: ten seconds past the end with an offset
    // of -10 lands exactly on the last valid second.
    EXPECT_EQ(k_time_to_civil(kLastSecond + 10, -10, &ct), TRUE);
    EXPECT_EQ(k_time_to_civil(0, 0, NULL), FALSE);
}

TEST(KCivil, FromCivilChecksEveryField) {
    struct Case {
        int64_t year;
        uint32_t month, day, hour, minute, second;
        bool ok;
        // Read only when ok is true; refused rows carry a zero as filler.
        int64_t want;
    };
    // The century rule needs both 1900 and 2000: 1900 is divisible by 100 but not by 400 and has
    // no 29 February, while 2000 has one. Second 60 is refused because leap seconds have no place
    // in this count.
    const Case cases[] = {
        {1970, 1, 1, 0, 0, 0, true, 0},
        {1969, 12, 31, 23, 59, 59, true, -1},
        {1, 1, 1, 0, 0, 0, true, kFirstSecond},
        {9999, 12, 31, 23, 59, 59, true, kLastSecond},
        {2000, 2, 29, 0, 0, 0, true, 951782400},
        {2024, 2, 29, 12, 0, 0, true, 1709208000},
        {1900, 2, 29, 0, 0, 0, false, 0},
        {1994, 2, 29, 0, 0, 0, false, 0},
        {0, 1, 1, 0, 0, 0, false, 0},
        {10000, 1, 1, 0, 0, 0, false, 0},
        {-5, 1, 1, 0, 0, 0, false, 0},
        {2000, 0, 1, 0, 0, 0, false, 0},
        {2000, 13, 1, 0, 0, 0, false, 0},
        {2000, 4, 31, 0, 0, 0, false, 0},
        {2000, 4, 0, 0, 0, 0, false, 0},
        {2000, 4, 30, 24, 0, 0, false, 0},
        {2000, 4, 30, 0, 60, 0, false, 0},
        {2000, 4, 30, 0, 0, 60, false, 0},
        {2000, 4, 30, 0, 0, UINT32_MAX, false, 0},
    };
    for (const Case &c : cases) {
        // An arbitrary marker that must survive a refused call.
        int64_t got = 12345;
        EXPECT_EQ(k_time_from_civil(c.year, c.month, c.day, c.hour, c.minute, c.second, &got), c.ok ? TRUE : FALSE)
            << c.year << "-" << c.month << "-" << c.day;
        EXPECT_EQ(got, c.ok ? c.want : 12345) << c.year << "-" << c.month << "-" << c.day;
    }
    EXPECT_EQ(k_time_from_civil(1970, 1, 1, 0, 0, 0, NULL), FALSE);
}

/* glibc's gmtime_r and timegm use the same proleptic Gregorian calendar: both directions are
   compared over the whole range of years 1 to 9999, at random seconds and at every year's ends. */
TEST(KCivil, MatchesGmtimeAndTimegmOverYearsOneTo9999) {
    // A fixed seed repeats the same sequence on each run, so a failure can be reproduced.
    std::mt19937_64 rng(20240611);
    std::uniform_int_distribution<int64_t> any_second(kFirstSecond, kLastSecond);
    std::vector<int64_t> times;
    for (int i = 0; i < 200000; i++) times.push_back(any_second(rng));
    // Steps through the years 1, 8, 15 and so on up to 9997, adding the first second of each and
    // the last second of the year before. Since 7 and 400 share no factor, these years reach every
    // position in the 400-year leap cycle.
    for (int64_t year = 1; year <= 9999; year += 7) {
        int64_t t;
        ASSERT_EQ(k_time_from_civil(year, 1, 1, 0, 0, 0, &t), TRUE);
        times.push_back(t);
        // The second before year 1 lies outside the supported range, so it is left out.
        if (year > 1) times.push_back(t - 1);
    }
    times.push_back(kFirstSecond);
    times.push_back(kLastSecond);

    for (int64_t t : times) {
        const time_t tt = (time_t)t;
        struct tm tm;
        // Assertions that stop at the first mismatch are used here because one calendar error
        // could otherwise print a report for each of some 200000 times.
        ASSERT_NE(gmtime_r(&tt, &tm), nullptr) << t;
        K_CIVIL_TIME ct;
        ASSERT_EQ(k_time_to_civil(t, 0, &ct), TRUE) << t;
        // struct tm counts years from 1900 and months from 0, hence the corrections.
        ASSERT_EQ(ct.year, (int64_t)tm.tm_year + 1900) << t;
        ASSERT_EQ(ct.month, (uint32_t)tm.tm_mon + 1) << t;
        ASSERT_EQ(ct.day, (uint32_t)tm.tm_mday) << t;
        ASSERT_EQ(ct.hour, (uint32_t)tm.tm_hour) << t;
        ASSERT_EQ(ct.minute, (uint32_t)tm.tm_min) << t;
        ASSERT_EQ(ct.second, (uint32_t)tm.tm_sec) << t;
        ASSERT_EQ((ct.weekday + 4) % 7, (uint32_t)tm.tm_wday) << t; /* tm counts from Sunday */

        int64_t back = 0;
        ASSERT_EQ(k_time_from_civil(ct.year, ct.month, ct.day, ct.hour, ct.minute, ct.second, &back), TRUE);
        ASSERT_EQ(back, (int64_t)timegm(&tm)) << t;
        // Closes the round trip: the fields produced from t must lead back to t, whatever timegm
        // says.
        ASSERT_EQ(back, t);
    }
}

/* ---------------------------------------------------------------- formatting */

TEST(KFormat, KnownForms) {
    EXPECT_EQ(http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(http_date(kFirstSecond), "Mon, 01 Jan 0001 00:00:00 GMT");
    EXPECT_EQ(http_date(kLastSecond), "Fri, 31 Dec 9999 23:59:59 GMT");

    // The zone is written as hours and minutes of the offset's size behind a single sign: 18000
    // seconds are 5 hours, giving -0500.
    EXPECT_EQ(rfc2822(0, -18000), "Wed, 31 Dec 1969 19:00:00 -0500");
    EXPECT_EQ(rfc2822(880127706, -21600), "Fri, 21 Nov 1997 09:55:06 -0600");
    EXPECT_EQ(rfc2822(0, 0), "Thu, 01 Jan 1970 00:00:00 +0000");
    EXPECT_EQ(rfc2822(0, 19800), "Thu, 01 Jan 1970 05:30:00 +0530");
    EXPECT_EQ(rfc2822(0, -86340), "Wed, 31 Dec 1969 00:01:00 -2359");

    EXPECT_EQ(iso8601(0, 3600), "1970-01-01T01:00:00+01:00");
    EXPECT_EQ(iso8601(0, 0), "1970-01-01T00:00:00+00:00");
    EXPECT_EQ(iso8601(851042397, -28800), "1996-12-19T16:39:57-08:00");
    // A negative offset with a half hour shows that the sign is split off before dividing. 34200
    // seconds are 9 hours 30 minutes; flooring the negative value to whole hours would give -10
    // instead.
    EXPECT_EQ(iso8601(0, -34200), "1969-12-31T14:30:00-09:30");
}

TEST(KFormat, RefusesBadBuffersOffsetsAndTimes) {
    char buf[64];
    /* Exact sizes: the text and its terminator must fit; one byte less is refused. */
    EXPECT_EQ(k_time_format_http_date(0, buf, 30), TRUE);
    EXPECT_EQ(k_time_format_http_date(0, buf, 29), FALSE);
    // The mail form is 31 characters plus the terminator; the HTTP form is 29 plus one and the ISO
    // form 25 plus one.
    EXPECT_EQ(k_time_format_rfc2822(0, 0, buf, 32), TRUE);
    EXPECT_EQ(k_time_format_rfc2822(0, 0, buf, 31), FALSE);
    EXPECT_EQ(k_time_format_iso8601(0, 0, buf, 26), TRUE);
    EXPECT_EQ(k_time_format_iso8601(0, 0, buf, 25), FALSE);
    EXPECT_EQ(k_time_format_http_date(0, NULL, 64), FALSE);
    EXPECT_EQ(k_time_format_rfc2822(0, 0, NULL, 64), FALSE);
    EXPECT_EQ(k_time_format_iso8601(0, 0, NULL, 64), FALSE);

    // Both texts show a zone as hours and minutes below 24:00, so an offset must be a whole number
    // of minutes and less than a day in size. 3601 is refused rather than losing its odd second,
    // and INT_MIN is listed because its size does not fit in an int.
    const int bad_offsets[] = {30, -30, 86400, -86400, 86401, INT_MAX, INT_MIN, 3601};
    for (int off : bad_offsets) {
        EXPECT_EQ(rfc2822(0, off), "<refused>") << off;
        EXPECT_EQ(iso8601(0, off), "<refused>") << off;
    }
    // The largest offset that fits: 23 * 3600 + 59 * 60 = 86340.
    EXPECT_EQ(rfc2822(0, 86340), "Thu, 01 Jan 1970 23:59:00 +2359");

    const int64_t bad_times[] = {kFirstSecond - 1, kLastSecond + 1, INT64_MAX, INT64_MIN};
    for (int64_t t : bad_times) {
        EXPECT_EQ(http_date(t), "<refused>") << t;
        EXPECT_EQ(rfc2822(t, 0), "<refused>") << t;
        EXPECT_EQ(iso8601(t, 0), "<refused>") << t;
    }
    /* The offset can carry a valid time out of range, and an out-of-range one back in. */
    EXPECT_EQ(iso8601(kLastSecond, 60), "<refused>");
    EXPECT_EQ(iso8601(kFirstSecond, -60), "<refused>");
    EXPECT_EQ(iso8601(kFirstSecond - 60, 60), "0001-01-01T00:00:00+00:01");
}

/* Python's datetime and email.utils compute the calendar and the forms independently. */
TEST(KFormat, MatchesPythonDatetimeAndEmailUtils) {
    if (!ktest::have_program("python3")) GTEST_SKIP() << "python3 not available";
    ktest::TempDir dir;
    std::mt19937_64 rng(7);
    // Offsets stay below a day, so leaving a day free at each end keeps the local time within
    // years 1 to 9999, the range that both this code and Python's datetime can hold.
    std::uniform_int_distribution<int64_t> any_second(kFirstSecond + 86400, kLastSecond - 86400);
    std::uniform_int_distribution<int> any_minutes(-1439, 1439);
    std::ostringstream input;
    std::vector<std::pair<int64_t, int>> samples = {{0, 0}, {-1, 0}, {784111777, 3600}, {951782400, -60}};
    for (int i = 0; i < 2000; i++) samples.emplace_back(any_second(rng), any_minutes(rng) * 60);
    for (auto &s : samples) input << s.first << " " << s.second << "\n";
    ktest::write_file(dir.file("in.txt"), input.str());
    // The script prints three lines for each sample, in the order HTTP, mail, ISO. The reading
    // loop below depends on that order and on samples staying in the order they were written.
    // Adding a timedelta to the epoch works for years far from 1970 without using the platform's
    // own time conversion.
    ktest::write_file(dir.file("forms.py"),
                      "import sys, datetime, email.utils\n"
                      "epoch = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)\n"
                      "for line in open(sys.argv[1]):\n"
                      "    t, off = map(int, line.split())\n"
                      "    u = epoch + datetime.timedelta(seconds=t)\n"
                      "    z = datetime.timezone(datetime.timedelta(seconds=off))\n"
                      "    print(email.utils.format_datetime(u, usegmt=True))\n"
                      "    print(email.utils.format_datetime(u.astimezone(z)))\n"
                      "    print(u.astimezone(z).isoformat())\n");
    std::string out;
    ASSERT_EQ(ktest::run_command("python3 " + dir.file("forms.py") + " " + dir.file("in.txt"), &out), 0);
    std::istringstream lines(out);
    for (auto &s : samples) {
        std::string http, mail, iso;
        // If the script printed too few lines, the test stops here instead of comparing leftover
        // strings.
        ASSERT_TRUE(std::getline(lines, http) && std::getline(lines, mail) && std::getline(lines, iso));
        ASSERT_EQ(http_date(s.first), http) << s.first;
        ASSERT_EQ(rfc2822(s.first, s.second), mail) << s.first << " " << s.second;
        ASSERT_EQ(iso8601(s.first, s.second), iso) << s.first << " " << s.second;
        int64_t back = 0;
        ASSERT_TRUE(parse_http(http, &back)) << http;
        ASSERT_EQ(back, s.first);
        // The parser must take the offset off again, so any local time Python wrote has to come
        // back as the original UTC second.
        ASSERT_TRUE(parse_iso(iso, &back)) << iso;
        ASSERT_EQ(back, s.first);
    }
}

/* ---------------------------------------------------------------- parsing */

TEST(KParse, HttpDateAcceptsOnlyTheFixedGmtForm) {
    struct Case {
        const char *text;
        bool ok;
        int64_t want;
    };
    // Names are matched by exact case and fields by fixed width. The weekday must also agree with
    // the date, which is why the same 6 November 1994 is refused with Mon. The year 0000 row
    // carries the weekday the calendar would give, so only its year is at fault.
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", true, 784111777},
        {"Thu, 01 Jan 1970 00:00:00 GMT", true, 0},
        {"Wed, 31 Dec 1969 23:59:59 GMT", true, -1},
        {"Tue, 29 Feb 2000 00:00:00 GMT", true, 951782400},
        {"Mon, 01 Jan 0001 00:00:00 GMT", true, kFirstSecond},
        {"Fri, 31 Dec 9999 23:59:59 GMT", true, kLastSecond},
        /* The two obsolete forms HTTP recipients may accept are not produced or read here. */
        {"Sunday, 06-Nov-94 08:49:37 GMT", false, 0},
        {"Sun Nov  6 08:49:37 1994", false, 0},
        {"Mon, 06 Nov 1994 08:49:37 GMT", false, 0},
        {"Sun, 06 nov 1994 08:49:37 GMT", false, 0},
        {"sun, 06 Nov 1994 08:49:37 GMT", false, 0},
        {"Sun, 06 Nov 1994 08:49:37 gmt", false, 0},
        {"Sun, 06 Nov 1994 08:49:37 UTC", false, 0},
        {"Sun, 06 Nov 1994 08:49:37 +0000", false, 0},
        {"Sun, 6 Nov 1994 08:49:37 GMT", false, 0},
        {"Sun,  6 Nov 1994 08:49:37 GMT", false, 0},
        {"Sun, 06 Nov 1994 08:49:60 GMT", false, 0},
        {"Sun, 06 Nov 1994 24:00:00 GMT", false, 0},
        {"Sun, 06 Nov 1994 08-49-37 GMT", false, 0},
        {"Sun; 06 Nov 1994 08:49:37 GMT", false, 0},
        {"Tue, 29 Feb 1994 00:00:00 GMT", false, 0},
        {"Sun, 31 Nov 1994 08:49:37 GMT", false, 0},
        {"Sat, 01 Jan 0000 00:00:00 GMT", false, 0},
        {"Sun, 06 Nov 1994 08:49:37 GMT ", false, 0},
        {"Sun, 06 Nov 1994 8:49:37 GMT", false, 0},
        {"Sun, 0x Nov 1994 08:49:37 GMT", false, 0},
        {"", false, 0},
    };
    for (const Case &c : cases) {
        // An arbitrary marker; a refusal must leave it in place even when the fault lies at the
        // very end of the text.
        int64_t got = 42;
        EXPECT_EQ(parse_http(c.text, &got), c.ok) << c.text;
        EXPECT_EQ(got, c.ok ? c.want : 42) << c.text;
    }
    int64_t got;
    EXPECT_EQ(k_time_parse_http_date(NULL, 29, &got), FALSE);
    EXPECT_EQ(k_time_parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT", 29, NULL), FALSE);
    /* The length is the caller's: a longer buffer holding a valid prefix is refused. */
    EXPECT_EQ(k_time_parse_http_date("Sun, 06 Nov 1994 08:49:37 GMTX", 30, &got), FALSE);
}

TEST(KParse, Iso8601AcceptsTheThreeZoneFormsAndNothingElse) {
    struct Case {
        const char *text;
        bool ok;
        int64_t want;
    };
    // A missing zone is read as UTC, the same as Z. The offset is subtracted, so 10:49:37+02:00
    // becomes 08:49:37 UTC. The year limit applies to the written local date: midnight on
    // 0001-01-01 at +01:00 is accepted although its result lies 3600 seconds before kFirstSecond,
    // a time that conversion with offset 0 refuses. The rows with a plus sign inside a field
    // require digits only, unlike strtol, which would take the sign.
    const Case cases[] = {
        {"1994-11-06T08:49:37Z", true, 784111777},
        {"1994-11-06 08:49:37", true, 784111777},
        {"1994-11-06t08:49:37z", true, 784111777},
        {"1994-11-06T10:49:37+02:00", true, 784111777},
        {"1994-11-06T08:49:37+00:00", true, 784111777},
        {"1994-11-06T08:49:37-00:00", true, 784111777},
        {"1996-12-19T16:39:57-08:00", true, 851042397},
        {"1985-04-12T23:20:50Z", true, 482196050},
        {"1937-01-01T12:00:27+00:20", true, -1041337173},
        {"2000-02-29T00:00:00Z", true, 951782400},
        {"1970-01-01T00:00:00+23:59", true, -86340},
        {"0001-01-01T00:00:00+01:00", true, kFirstSecond - 3600},
        /* Fractions and leap seconds are not represented. */
        {"1994-11-06T08:49:37.5Z", false, 0},
        {"1985-04-12T23:20:50.52Z", false, 0},
        {"1990-12-31T23:59:60Z", false, 0},
        {"1990-12-31T15:59:60-08:00", false, 0},
        {"1994-02-29T00:00:00Z", false, 0},
        {"1994-11-06T08:49:37+24:00", false, 0},
        {"1994-11-06T08:49:37+02:60", false, 0},
        {"1994-11-06T08:49:37+0200", false, 0},
        {"1994-11-06T08:49:37 02:00", false, 0},
        {"1994-11-06T08:49:37+02-00", false, 0},
        {"1994-11-06T08:49:37X", false, 0},
        {"1994-11-06X08:49:37Z", false, 0},
        {"1994/11/06T08:49:37Z", false, 0},
        {"1994-11-06T08-49-37Z", false, 0},
        {"1994-11-06T08:49Z", false, 0},
        {"1994-11-06", false, 0},
        {"94-11-06T08:49:37Z", false, 0},
        {"1994-13-06T08:49:37Z", false, 0},
        {"1994-11-06T24:00:00Z", false, 0},
        {"0000-01-01T00:00:00Z", false, 0},
        {"1994-11-+6T08:49:37Z", false, 0},
        {"+994-11-06T08:49:37Z", false, 0},
    };
    for (const Case &c : cases) {
        int64_t got = 42;
        EXPECT_EQ(parse_iso(c.text, &got), c.ok) << c.text;
        EXPECT_EQ(got, c.ok ? c.want : 42) << c.text;
    }
    int64_t got;
    EXPECT_EQ(k_time_parse_iso8601(NULL, 20, &got), FALSE);
    EXPECT_EQ(k_time_parse_iso8601("1994-11-06T08:49:37Z", 20, NULL), FALSE);
}

/* The HTTP, mail and ISO examples of the standards, converted independently with timegm. */
TEST(KParse, StandardsExamplesAgreeWithTimegm) {
    // A tm_year of 94 means 1994 and a tm_mon of 10 means November.
    struct tm tm = {};
    tm.tm_year = 94, tm.tm_mon = 10, tm.tm_mday = 6, tm.tm_hour = 8, tm.tm_min = 49, tm.tm_sec = 37;
    EXPECT_EQ((int64_t)timegm(&tm), 784111777);
    int64_t got = 0;
    ASSERT_TRUE(parse_http("Sun, 06 Nov 1994 08:49:37 GMT", &got));
    EXPECT_EQ(got, 784111777);
    EXPECT_EQ(http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");

    // timegm writes normalised fields back into the structure, so it is cleared before the next
    // example.
    tm = {};
    // The local time is six hours behind UTC, so six hours are added to get the UTC hour.
    tm.tm_year = 97, tm.tm_mon = 10, tm.tm_mday = 21, tm.tm_hour = 9 + 6, tm.tm_min = 55, tm.tm_sec = 6;
    EXPECT_EQ((int64_t)timegm(&tm), 880127706);
    EXPECT_EQ(rfc2822(880127706, -6 * 3600), "Fri, 21 Nov 1997 09:55:06 -0600");

    tm = {};
    // The sum is hour 24, which timegm carries over to 00:39:57 on 20 December.
    tm.tm_year = 96, tm.tm_mon = 11, tm.tm_mday = 19, tm.tm_hour = 16 + 8, tm.tm_min = 39, tm.tm_sec = 57;
    EXPECT_EQ((int64_t)timegm(&tm), 851042397);
    ASSERT_TRUE(parse_iso("1996-12-19T16:39:57-08:00", &got));
    EXPECT_EQ(got, 851042397);
}

TEST(KParse, DigitsReadExactlyCountDigits) {
    struct Case {
        const char *text;
        size_t count;
        bool ok;
        uint32_t want;
    };
    // The count alone decides how far to read: three digits of 12345 give 123, and the x after 07
    // is not reached. The limit is on the value and not on the length, so twenty digits with
    // leading zeros are accepted while 4294967296, one above the 32-bit maximum, is refused. A
    // count of zero is refused rather than read as 0.
    const Case cases[] = {
        {"0", 1, true, 0},
        {"07x", 2, true, 7},
        {"1994", 4, true, 1994},
        {"12345", 3, true, 123},
        {"4294967295", 10, true, UINT32_MAX},
        {"00000000000000000001", 20, true, 1},
        {"4294967296", 10, false, 0},
        {"99999999999", 11, false, 0},
        {"1a", 2, false, 0},
        {" 1", 2, false, 0},
        {"-1", 2, false, 0},
        {"+1", 2, false, 0},
        {"12", 0, false, 0},
    };
    for (const Case &c : cases) {
        // An arbitrary marker that shows no partial value is stored when a bad digit or an
        // overflow turns up midway.
        uint32_t got = 77;
        EXPECT_EQ(k_time_parse_digits(c.text, c.count, &got), c.ok ? TRUE : FALSE) << c.text;
        EXPECT_EQ(got, c.ok ? c.want : 77u) << c.text;
    }
    uint32_t got;
    EXPECT_EQ(k_time_parse_digits(NULL, 1, &got), FALSE);
    EXPECT_EQ(k_time_parse_digits("1", 1, NULL), FALSE);
}
