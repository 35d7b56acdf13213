#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "k_log.h"
#include "k_test_support.h"

namespace {

/* Sends the process's standard error to a file while alive, so the default destination can be
   read back. */
class StderrCapture {
public:
    StderrCapture() : saved_(dup(2)), file_(tmpfile()) {
        fflush(stderr);
        dup2(fileno(file_), 2);
    }
    ~StderrCapture() {
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        fclose(file_);
    }
    std::string text() {
        fflush(stderr);
        std::string out;
        off_t end = lseek(fileno(file_), 0, SEEK_END);
        out.resize((size_t)end);
        if (end > 0 && pread(fileno(file_), out.data(), out.size(), 0) != end) out.clear();
        return out;
    }

private:
    int saved_;
    FILE *file_;
};

struct EventRecord {
    int priority;
    std::string identity;
    std::string message;
};
std::vector<EventRecord> g_events;
void record_event(int priority, const char *identity, const char *message) {
    g_events.push_back({priority, identity ? identity : "(none)", message});
}

}  // namespace

TEST(KLog, InitialStateWritesNothingAndLevelIsQuiet) {
    EXPECT_EQ(get_log_level(), LOG_QUIET);
    EXPECT_EQ(get_log_file(), nullptr);
    StderrCapture err;
    k_log(LOG_EMERG, "must not appear");
    _k_log(LOG_ERR, __FILE__, __func__, __LINE__, "nor this");
    EXPECT_EQ(err.text(), "");
}

TEST(KLog, LineFormatIsLevelTimeFileFunctionLineMessage) {
    ktest::LogCapture cap(LOG_DEBUG);
    const long before = (long)time(nullptr);
    const int line = __LINE__ + 1;
    k_log(LOG_ERR, "value %d and %s", 42, "text");
    const long after = (long)time(nullptr);

    std::smatch m;
    const std::string text = cap.text();
    const std::regex re("^ERR:([0-9]+):(.*)->(.*):([0-9]+) value 42 and text\n$");
    ASSERT_TRUE(std::regex_match(text, m, re)) << text;
    EXPECT_GE(std::stol(m[1]), before);
    EXPECT_LE(std::stol(m[1]), after);
    EXPECT_EQ(m[2], "tests/src/test_k_log.cpp");
    EXPECT_EQ(m[3], "TestBody");
    EXPECT_EQ(std::stoi(m[4]), line);
}

TEST(KLog, EveryLevelHasItsPrintedName) {
    const char *names[] = {"EMERG", "ALERT", "CRITICAL", "ERR", "WARNING", "NOTICE", "INFO", "DEBUG"};
    ktest::LogCapture cap(LOG_DEBUG);
    for (int level = 0; level <= 7; ++level) {
        cap.clear();
        _k_log(level, "f", "g", 1, "m");
        EXPECT_EQ(cap.text().substr(0, strlen(names[level]) + 1), std::string(names[level]) + ":") << level;
        EXPECT_STREQ(k_log_levels[level].name, names[level]);
        EXPECT_EQ(k_log_levels[level].value, level);
    }
    EXPECT_EQ(k_log_levels[8].name, nullptr);
    EXPECT_EQ(k_log_levels[8].value, -1);
}

TEST(KLog, MessagesAtOrBelowTheGlobalLevelAreWritten) {
    struct Case {
        int global;
        int message;
        bool written;
    };
    const Case cases[] = {
        {LOG_INFO, LOG_INFO, true},   {LOG_INFO, LOG_DEBUG, false}, {LOG_INFO, LOG_EMERG, true},
        {LOG_ERR, LOG_WARNING, false}, {LOG_DEBUG, LOG_DEBUG, true}, {LOG_DEBUG, LOG_QUIET, false},
        {LOG_QUIET, LOG_EMERG, false}, {LOG_QUIET, LOG_QUIET, false}, {LOG_EMERG, LOG_EMERG, true},
        {9, 8, true},
    };
    ktest::LogCapture cap;
    for (const Case &c : cases) {
        set_log_level(c.global);
        cap.clear();
        k_log(c.message, "m");
        _k_log(c.message, "f", "g", 1, "m");  // the function filters by itself too
        EXPECT_EQ(cap.lines().size(), c.written ? 2u : 0u) << c.global << " " << c.message;
    }
}

TEST(KLog, FilteredMessageDoesNotEvaluateFormatting) {
    ktest::LogCapture cap(LOG_ERR);
    int evaluated = 0;
    auto touch = [&]() { return ++evaluated; };
    k_log(LOG_DEBUG, "%d", touch());
    EXPECT_EQ(evaluated, 0);
    k_log(LOG_ERR, "%d", touch());
    EXPECT_EQ(evaluated, 1);
}

TEST(KLog, NullFileFunctionAndFormat) {
    ktest::LogCapture cap(LOG_DEBUG);
    _k_log(LOG_INFO, nullptr, nullptr, 5, "x");
    EXPECT_TRUE(std::regex_match(cap.text(), std::regex("^INFO:[0-9]+:NULL->NULL:5 x\n$"))) << cap.text();
    cap.clear();
    _k_log(LOG_INFO, "a.c", "fn", 6, nullptr);
    EXPECT_TRUE(std::regex_match(cap.text(), std::regex("^INFO:[0-9]+:a\\.c->fn:6 \n$"))) << cap.text();
}

namespace {
/* The message of one line, from the capture: what follows the prefix, without the newline. */
std::string message_of(const ktest::LogCapture &cap) {
    const std::vector<std::string> lines = cap.lines();
    if (lines.size() != 1) return "<" + std::to_string(lines.size()) + " lines>";
    const size_t at = lines[0].find(' ');
    return at == std::string::npos ? lines[0] : lines[0].substr(at + 1);
}

std::string cut_mark(size_t length) { return "\xe2\x80\xa6 (" + std::to_string(length) + " bytes)"; }
}  // namespace

/* A long prefix (the source file is the program's own) is written whole; a long argument is cut at
   its bound and says how long it was, and what the format has after it still follows. */
TEST(KLog, LongArgumentsAreCutAndSayTheirLength) {
    ktest::LogCapture cap(LOG_DEBUG);
    const std::string big(100000, 'z');
    const std::string file(700, 'f');
    _k_log(LOG_INFO, file.c_str(), "fn", 1, "%s|", big.c_str());
    EXPECT_NE(cap.text().find(file + "->fn:1 " + big.substr(0, K_LOG_ARG_MAX) + cut_mark(big.size()) + "|\n"),
              std::string::npos);
}

/* Each text argument takes at most K_LOG_ARG_MAX bytes of the line, escapes included, cut between
   whole characters; a precision bounds what is measured, a width pads as printf does. */
TEST(KLog, TextArgumentsAreBoundedBeforeTheyAreEscaped) {
    const std::string e_acute = "\xc3\xa9";
    std::string accents;
    for (int i = 0; i < 600; ++i) accents += e_acute;
    const std::string controls(1000, '\x01');
    std::string escaped_controls;
    for (int i = 0; i < K_LOG_ARG_MAX / 4; ++i) escaped_controls += "\\x01";
    const std::string at_bound(K_LOG_ARG_MAX, 'b'), past_bound(K_LOG_ARG_MAX + 1, 'b');
    struct Case {
        const char *name;
        std::string arg;
        int precision; /* -1: none */
        std::string want;
    };
    const Case cases[] = {
        {"short", "plain", -1, "[plain] 7"},
        {"at the bound", at_bound, -1, "[" + at_bound + "] 7"},
        {"one past", past_bound, -1, "[" + at_bound + cut_mark(past_bound.size()) + "] 7"},
        {"controls", controls, -1, "[" + escaped_controls + cut_mark(controls.size()) + "] 7"},
        {"two-byte characters", accents, -1, "[" + accents.substr(0, K_LOG_ARG_MAX) + cut_mark(accents.size()) + "] 7"},
        {"one byte off", "a" + accents, -1,
         "[a" + accents.substr(0, K_LOG_ARG_MAX - 2) + cut_mark(accents.size() + 1) + "] 7"},
        {"precision", std::string(3000, 'p'), 2000, "[" + std::string(K_LOG_ARG_MAX, 'p') + cut_mark(2000) + "] 7"},
        {"short precision", past_bound, 5, "[bbbbb] 7"},
        {"bidi override", "a\xe2\x80\xae" "b", -1, "[a\\xe2\\x80\\xaeb] 7"},
    };
    for (const Case &c : cases) {
        ktest::LogCapture cap(LOG_DEBUG);
        if (c.precision < 0)
            k_log(LOG_INFO, "[%s] %d", c.arg.c_str(), 7);
        else
            k_log(LOG_INFO, "[%.*s] %d", c.precision, c.arg.c_str(), 7);
        EXPECT_EQ(message_of(cap), c.want) << c.name;
    }
    ktest::LogCapture cap(LOG_DEBUG);
    const char *volatile none = nullptr; /* hidden from the compiler's own format check */
    k_log(LOG_INFO, "%-6s|%6s|%s|%.3s", "ab", "cd", none, none);
    EXPECT_EQ(message_of(cap), "ab    |    cd|(null)|");
}

/* Many long arguments: the message stops at K_LOG_LINE_MAX and gives the whole message's length. */
TEST(KLog, AMessagePastTheLineBoundIsCutAndSaysItsLength) {
    ktest::LogCapture cap(LOG_DEBUG);
    const std::string part(K_LOG_ARG_MAX, 'x');
    k_log(LOG_INFO, "%s,%s,%s,%s,%s,%s,%s,%s,%s,%s", part.c_str(), part.c_str(), part.c_str(), part.c_str(),
          part.c_str(), part.c_str(), part.c_str(), part.c_str(), part.c_str(), part.c_str());
    const std::string message = message_of(cap);
    const std::string mark = cut_mark(10 * part.size() + 9);
    ASSERT_GT(message.size(), mark.size());
    EXPECT_EQ(message.substr(message.size() - mark.size()), mark);
    EXPECT_EQ(message.size(), (size_t)K_LOG_LINE_MAX + mark.size()) << "cut at the bound exactly";
}

/* A huge argument costs its measuring only: the line stays small and names its length. */
TEST(KLog, AHugeArgumentLeavesASmallLine) {
    ktest::LogCapture cap(LOG_DEBUG);
    const std::string huge(16u << 20, '\x01');
    k_log(LOG_INFO, "buy failed: %s", huge.c_str());
    const std::string text = cap.text();
    EXPECT_LT(text.size(), (size_t)K_LOG_ARG_MAX + 200);
    EXPECT_NE(text.find(cut_mark(huge.size()) + "\n"), std::string::npos) << text.substr(text.size() - 60);
}

/* Every other conversion is written as the C library formats it. */
TEST(KLog, ConversionsMatchTheCLibrarysFormatting) {
#define EXPECT_FORMATS_AS_PRINTF(...)                                        \
    do {                                                                     \
        char want[512];                                                      \
        snprintf(want, sizeof want, __VA_ARGS__);                            \
        ktest::LogCapture cap(LOG_DEBUG);                                    \
        k_log(LOG_INFO, __VA_ARGS__);                                        \
        EXPECT_EQ(message_of(cap), want) << #__VA_ARGS__;                    \
    } while (0)
    const long long big = -9000000000000LL;
    const size_t size = 123456789;
    const void *address = &size;
    EXPECT_FORMATS_AS_PRINTF("%d %i %+05d %-4d| % d", -42, 7, 42, 3, 9);
    EXPECT_FORMATS_AS_PRINTF("%hhd %hhu %hd %hu", (signed char)-100, (unsigned char)200, (short)-30000,
                             (unsigned short)60000);
    EXPECT_FORMATS_AS_PRINTF("%ld %lu %lld %llu %jd %zu %zd %td", -5L, 5UL, big, 18446744073709551615ULL,
                             (intmax_t)big, size, (ssize_t)-3, (ptrdiff_t)-8);
    EXPECT_FORMATS_AS_PRINTF("%x %X %#x %o %#o %08x", 255u, 255u, 255u, 8u, 8u, 0xbeefu);
    EXPECT_FORMATS_AS_PRINTF("%f %.2f %e %E %g %G %a %10.3f %-8.1f|", 3.14159, 2.005, 12345.678, 0.00012, 1e-10, 1e20,
                             1.0, -2.5, 0.25);
    EXPECT_FORMATS_AS_PRINTF("%Lf %.1Lf", 1.5L, 2.25L);
    EXPECT_FORMATS_AS_PRINTF("%*d|%-*d|%.*f|%*.*f", 6, 1, 6, 2, 3, 1.23456, 9, 2, 3.14159);
    EXPECT_FORMATS_AS_PRINTF("%*d|", -5, 4);
    EXPECT_FORMATS_AS_PRINTF("%c%c%c %5c|%-3c|", 'a', 'b', 'c', 'x', 'y');
    EXPECT_FORMATS_AS_PRINTF("%p %% %s", address, "end");
    EXPECT_FORMATS_AS_PRINTF("%2$s %1$s %3$d", "world", "hello", 5);
#undef EXPECT_FORMATS_AS_PRINTF
}

/* %m names the error the caller had, %n writes nothing, and logging leaves errno as it was. */
TEST(KLog, ErrorTextAndErrnoSurviveTheCall) {
    ktest::LogCapture cap(LOG_DEBUG);
    int count = -7;
    errno = ENOENT;
    k_log(LOG_INFO, "open: %m%n.", &count);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(count, -7);
    EXPECT_EQ(message_of(cap), std::string("open: ") + strerror(ENOENT) + ".");
}

/* The event log gets the same bounded message. */
TEST(KLog, EventLogMessagesAreBoundedToo) {
    g_events.clear();
    k_log_set_eventlog_writer(record_event);
    set_log_level(LOG_DEBUG);
    set_log_level(LOG_TO_EVENTLOG);
    const std::string big(50000, 'q');
    _k_log(LOG_WARNING, "f", "g", 1, "reason %s!", big.c_str());
    set_log_level(LOG_TO_STDERR);
    set_log_level(LOG_QUIET);
    k_log_set_eventlog_writer(nullptr);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].message, "reason " + big.substr(0, K_LOG_ARG_MAX) + cut_mark(big.size()) + "!");
}

TEST(KLog, TargetAndDestination) {
    ktest::TempDir dir;
    {
        // LOG_TO_FILE without a log file still writes to standard error.
        StderrCapture err;
        set_log_level(LOG_DEBUG);
        set_log_level(LOG_TO_FILE);
        k_log(LOG_INFO, "to stderr");
        EXPECT_NE(err.text().find("to stderr"), std::string::npos);
    }
    {
        // LOG_TO_STDERR after set_log_file does not detach the file.
        StderrCapture err;
        const std::string path = dir.file("a.log");
        ASSERT_EQ(set_log_file(path.c_str()), TRUE);
        set_log_level(LOG_TO_STDERR);
        k_log(LOG_INFO, "still in file");
        EXPECT_NE(ktest::read_file(path).find("still in file"), std::string::npos);
        EXPECT_EQ(err.text(), "");
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    {
        // A log file that cannot be created: FALSE, and later lines go to standard error.
        StderrCapture err;
        EXPECT_EQ(set_log_file(dir.file("no/such/dir/x.log").c_str()), FALSE);
        EXPECT_EQ(get_log_file(), nullptr);
        k_log(LOG_INFO, "back on stderr");
        const std::string text = err.text();
        EXPECT_NE(text.find("couldn't create"), std::string::npos);
        EXPECT_NE(text.find("back on stderr"), std::string::npos);
    }
}

TEST(KLog, SetLogFileAppendsToAnExistingFile) {
    ktest::TempDir dir;
    const std::string path = dir.file("b.log");
    ktest::write_file(path, "old line\n");
    set_log_level(LOG_DEBUG);
    ASSERT_EQ(set_log_file(path.c_str()), TRUE);
    k_log(LOG_INFO, "new line");
    const std::string text = ktest::read_file(path);
    EXPECT_EQ(text.rfind("old line\n", 0), 0u);
    EXPECT_NE(text.find("new line"), std::string::npos);
    set_log_file_fd(stderr);
}

TEST(KLog, ReplacingOwnedFileClosesItButCallersStreamStaysOpen) {
    ktest::TempDir dir;
    set_log_level(LOG_DEBUG);
    ASSERT_EQ(set_log_file(dir.file("1.log").c_str()), TRUE);
    const int owned_fd = fileno(get_log_file());
    FILE *mine = fopen(dir.file("2.log").c_str(), "w");
    ASSERT_NE(mine, nullptr);
    ASSERT_EQ(set_log_file_fd(mine), TRUE);
    EXPECT_EQ(fcntl(owned_fd, F_GETFD), -1);  // the owned file was closed
    EXPECT_EQ(errno, EBADF);
    ASSERT_EQ(set_log_file(dir.file("3.log").c_str()), TRUE);
    EXPECT_GE(fputs("caller still writes\n", mine), 0);  // the caller's stream was left open
    EXPECT_EQ(fclose(mine), 0);
    EXPECT_EQ(ktest::read_file(dir.file("2.log")), "caller still writes\n");
    set_log_file_fd(stderr);
}

TEST(KLog, SetLogFileFdRefusesNull) {
    ktest::LogCapture cap(LOG_DEBUG);
    EXPECT_EQ(set_log_file_fd(nullptr), FALSE);
    EXPECT_EQ(set_log_file(nullptr), FALSE);
    EXPECT_TRUE(cap.contains("if( !(fd) ) assert at line"));
    EXPECT_TRUE(cap.contains("if( !(path) ) assert at line"));
}

/* Colours, once on, stay on for the process: the check runs in a child of its own. */
static void colours_on_a_terminal() {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) _exit(2);
    if (grantpt(master) != 0 || unlockpt(master) != 0) _exit(2);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0) _exit(2);
    FILE *tty = fdopen(slave, "w");
    if (!tty) _exit(2);
    set_log_file_fd(tty);
    set_log_level(LOG_DEBUG);
    struct Case {
        int level;
        const char *colour;
    };
    const Case cases[] = {{0, "\033[31m"}, {1, "\033[35m"}, {2, "\033[31m"}, {3, "\033[31m"}, {4, "\033[33m"},
                          {5, "\033[32m"}, {6, "\033[36m"}, {7, "\033[34m"}};
    for (const Case &c : cases) _k_log(c.level, "f", "g", 1, "m");
    set_log_level(9);
    _k_log(8, "f", "g", 1, "m");
    set_log_file_fd(stderr);
    fclose(tty);

    std::string got;
    char buf[4096];
    for (;;) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, (size_t)n);
        if (got.find("UNKNOWN") != std::string::npos && got.back() == '\n') break;
    }
    close(master);
    for (const Case &c : cases)
        if (got.find(std::string(c.colour) + k_log_levels[c.level].name + ":") == std::string::npos) _exit(3 + c.level);
    if (got.find("\033[37mUNKNOWN:") == std::string::npos) _exit(20);
    if (got.find(" m\033[0m") == std::string::npos) _exit(21);
    _exit(0);
}

TEST(KLog, ColoursGoOnForATerminalAndMatchTheLevel) {
    EXPECT_EXIT(colours_on_a_terminal(), ::testing::ExitedWithCode(0), "");
}



TEST(KLog, NoColoursOnAPlainFile) {
    ktest::LogCapture cap(LOG_DEBUG);
    k_log(LOG_ERR, "plain");
    EXPECT_EQ(cap.text().find('\033'), std::string::npos);
}

TEST(KLog, EventLogGetsSanitisedMessageWithIdentityAndPriority) {
    g_events.clear();
    k_log_set_eventlog_writer(record_event);
    StderrCapture err;
    set_log_level(LOG_DEBUG);
    set_log_level(LOG_TO_EVENTLOG);
    _k_log(LOG_WARNING, "f", "g", 1, "a\"b&c<d>e^f|g %d", 7);
    EXPECT_STREQ(open_sysjrnl("first"), "first");
    const char *stored = open_sysjrnl("kestova");  // the first copy is released, not leaked
    EXPECT_STREQ(stored, "kestova");
    _k_log(LOG_CRIT, "f", "g", 1, "critical");
    _k_log(LOG_NOTICE, "f", "g", 1, "notice");
    _k_log(LOG_DEBUG, "f", "g", 1, "debug");
    close_sysjrnl();
    _k_log(LOG_INFO, "f", "g", 1, "after close");
    set_log_level(LOG_TO_STDERR);
    set_log_level(LOG_QUIET);
    k_log_set_eventlog_writer(nullptr);

    ASSERT_EQ(g_events.size(), 5u);
    EXPECT_EQ(g_events[0].message, "a_b_c_d_e_f_g 7");
    EXPECT_EQ(g_events[0].priority, LOG_WARNING);
    EXPECT_EQ(g_events[0].identity, "(none)");
    EXPECT_EQ(g_events[1].identity, "kestova");
    EXPECT_EQ(g_events[1].priority, LOG_ERR);     // "ERROR" events
    EXPECT_EQ(g_events[2].priority, LOG_NOTICE);  // "SUCCESS"
    EXPECT_EQ(g_events[3].priority, LOG_INFO);    // "INFORMATION"
    EXPECT_EQ(g_events[4].identity, "(none)");
    EXPECT_EQ(err.text(), "");  // nothing of an event-log line reaches the stream
    EXPECT_EQ(open_sysjrnl(nullptr), nullptr);
}

TEST(KLog, ConcurrentLinesNeverInterleave) {
    ktest::LogCapture cap(LOG_DEBUG);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i) k_log(LOG_INFO, "thread %d line %d %s", t, i, std::string(200, 'a' + t).c_str());
        });
    for (auto &th : threads) th.join();
    const auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 8u * 500u);
    const std::regex re("^INFO:[0-9]+:[^ ]+ thread ([0-7]) line [0-9]+ ([a-h])+$");
    for (const auto &l : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, re)) << l;
        EXPECT_EQ(m[2].str()[0], 'a' + std::stoi(m[1]));
    }
}

TEST(KLogMacros, ArgumentCheckAllocationAndFreeTexts) {
    ktest::LogCapture cap(LOG_DEBUG);
    auto check = [](const int *ptr) -> int {
        __k_assert(ptr && (*ptr), return FALSE);
        return TRUE;
    };
    const int line = __LINE__ - 3;
    int zero = 0, one = 1;
    EXPECT_EQ(check(nullptr), FALSE);
    EXPECT_EQ(check(&zero), FALSE);
    EXPECT_EQ(check(&one), TRUE);
    const std::string expect = "if( !(ptr && (*ptr)) ) assert at line " + std::to_string(line) + " of tests/src/test_k_log.cpp";
    auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("DEBUG:"), std::string::npos);
    EXPECT_NE(lines[0].find(expect), std::string::npos) << lines[0];

    cap.clear();
    KTEST_SKIP_UNLESS_HUGE_ALLOCATIONS_FAIL();
    char *buffer = nullptr;
    K_ALLOC(buffer, char, SIZE_MAX / 2);
    EXPECT_EQ(buffer, nullptr);
    const int alloc_line = __LINE__ - 2;
    EXPECT_TRUE(cap.contains("ERR:")) << cap.text();
    /* The reason is errno's text; an allocator that fails without setting errno (a sanitizer's
       may) gives "malloc error". */
    const std::string head = "( buffer *)calloc( " + std::to_string(SIZE_MAX / 2) + " , sizeof( char ) ) ";
    const std::string tail = " at line " + std::to_string(alloc_line) + " of tests/src/test_k_log.cpp";
    EXPECT_TRUE(cap.contains(head + strerror(ENOMEM) + tail) || cap.contains(head + "malloc error" + tail))
        << cap.text();

    cap.clear();
    K_ALLOC(buffer, char, 16);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::string(buffer, 16), std::string(16, '\0'));
    EXPECT_FALSE(K_REALLOC(buffer, char, SIZE_MAX / 2));
    ASSERT_NE(buffer, nullptr);  // the old block stays valid
    EXPECT_TRUE(cap.contains("( buffer *)realloc( char * sizeof( " + std::to_string(SIZE_MAX / 2) + " ) ) " +
                             strerror(ENOMEM) + " at line"))
        << cap.text();
    EXPECT_TRUE(K_REALLOC(buffer, char, 64));
    buffer[63] = 'x';

    cap.clear();
    K_FREE(buffer);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(cap.text(), "");
    K_FREE(buffer);
    const int free_line = __LINE__ - 1;
    EXPECT_TRUE(cap.contains("Free( buffer ) already done or NULL at line " + std::to_string(free_line) +
                             " of tests/src/test_k_log.cpp"))
        << cap.text();
}

TEST(KLogMacros, LockStepsTraceNothingAndReportFailures) {
    ktest::LogCapture cap(LOG_DEBUG);
    pthread_rwlock_t lock;
    K_INIT_LOCK(lock);
    K_READ_LOCK(lock);
    K_UNLOCK(lock);
    K_WRITE_LOCK(lock);
    K_UNLOCK(lock);
    K_DESTROY_LOCK(lock);
    EXPECT_EQ(cap.text(), "");  // the traces are at level -1
    k_lock_failed(EDEADLK, "write locking", "pool->rwlock", "src/x.cpp", "fn", 12);
    EXPECT_TRUE(cap.contains(std::string("Error ") + strerror(EDEADLK) + " while write locking pool->rwlock at src/x.cpp:fn:12"))
        << cap.text();
}

TEST(KLog, OurAsprintfZeroFillsAndLeavesTheCLibrarysAlone) {
    char *out = nullptr;
    EXPECT_EQ(k::asprintf(&out, "%s-%d", "ab", 12), 5);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "ab-12");
    for (int i = 5; i < 5 + 9; ++i) EXPECT_EQ(out[i], '\0');
    free(out);

    char *libc = nullptr;
    EXPECT_EQ(::asprintf(&libc, "%d", 7), 1);  // the C library's own function is untouched
    EXPECT_STREQ(libc, "7");
    free(libc);

    out = nullptr;
    EXPECT_EQ(k::asprintf(&out, "%s", ""), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "");
    free(out);
}

TEST(KSafeLog, OpenWriteCloseAndRefusals) {
    ktest::TempDir dir;
    ktest::LogCapture cap(LOG_DEBUG);
    const std::string path = dir.file("safe.log");

    EXPECT_EQ(open_safe_logging(nullptr, path.c_str(), "a"), FALSE);
    EXPECT_TRUE(cap.contains("Invalid log pointer (NULL)"));

    TS_LOG *log = nullptr;
    EXPECT_EQ(open_safe_logging(&log, path.c_str(), "r"), FALSE);
    EXPECT_EQ(log, nullptr);
    EXPECT_TRUE(cap.contains("Unsupported open mode 'r' for pathname '" + path + "'"));
    EXPECT_EQ(open_safe_logging(&log, nullptr, "a"), FALSE);
    EXPECT_TRUE(cap.contains("Invalid pathname or mode (pathname=NULL, opt=a)"));
    EXPECT_EQ(open_safe_logging(&log, dir.file("none/x").c_str(), "w"), FALSE);
    EXPECT_EQ(log, nullptr);
    EXPECT_TRUE(cap.contains("Failed to open '" + dir.file("none/x") + "' with 0600 permissions"));

    ASSERT_EQ(open_safe_logging(&log, path.c_str(), "w"), TRUE);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(open_safe_logging(&log, path.c_str(), "w"), K_LOG_SAFE_EXISTS);
    EXPECT_TRUE(cap.contains("Log file '" + path + "' already open"));

    EXPECT_EQ(write_safe_log(log, "%s:%d\n", "one", 1), TRUE);
    const std::string longtext(3000, 'q');
    EXPECT_EQ(write_safe_log(log, "%s", longtext.c_str()), TRUE);
    EXPECT_EQ(write_safe_log(nullptr, "x"), FALSE);
    EXPECT_EQ(close_safe_logging(log), TRUE);
    EXPECT_EQ(close_safe_logging(nullptr), FALSE);
    EXPECT_EQ(ktest::read_file(path), "one:1\n" + std::string(K_LOG_SAFE_LINE_MAX, 'q'));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // "a" appends, "w" truncates.
    log = nullptr;
    ASSERT_EQ(open_safe_logging(&log, path.c_str(), "a+"), TRUE);
    write_safe_log(log, "tail");
    close_safe_logging(log);
    EXPECT_EQ(ktest::read_file(path), "one:1\n" + std::string(K_LOG_SAFE_LINE_MAX, 'q') + "tail");
    log = nullptr;
    ASSERT_EQ(open_safe_logging(&log, path.c_str(), "w+"), TRUE);
    write_safe_log(log, "fresh");
    close_safe_logging(log);
    EXPECT_EQ(ktest::read_file(path), "fresh");
}

TEST(KSafeLog, ConcurrentWritersKeepTheirLinesWhole) {
    ktest::TempDir dir;
    TS_LOG *log = nullptr;
    ASSERT_EQ(open_safe_logging(&log, dir.file("t.log").c_str(), "w"), TRUE);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([log, t] {
            for (int i = 0; i < 300; ++i) write_safe_log(log, "%d:%s\n", t, std::string(100, 'a' + t).c_str());
        });
    for (auto &th : threads) th.join();
    close_safe_logging(log);
    const std::string text = ktest::read_file(dir.file("t.log"));
    size_t count = 0, at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        ASSERT_NE(nl, std::string::npos);
        const std::string line = text.substr(at, nl - at);
        const char c = 'a' + (line[0] - '0');
        EXPECT_EQ(line, std::string(1, line[0]) + ":" + std::string(100, c));
        at = nl + 1;
        ++count;
    }
    EXPECT_EQ(count, 1200u);
}

namespace {
int g_nested_calls = 0;
void logging_writer(int, const char *, const char *message) {
    ++g_nested_calls;
    /* A writer (or the formatting before it) that logs again must not come back into itself. */
    _k_log(LOG_ERR, "f", "g", 1, "nested from %s", message);
}
}  // namespace

TEST(KLog, EventLogWriterThatLogsDoesNotRecurse) {
    k_log_set_eventlog_writer(logging_writer);
    set_log_level(LOG_DEBUG);
    set_log_level(LOG_TO_EVENTLOG);
    _k_log(LOG_ERR, "f", "g", 1, "outer");
    _k_log(LOG_ERR, "f", "g", 1, "second");
    set_log_level(LOG_TO_STDERR);
    set_log_level(LOG_QUIET);
    k_log_set_eventlog_writer(nullptr);
    EXPECT_EQ(g_nested_calls, 2);
}

TEST(KLogOnce, LogsEachTextOnceAndRemembersNothingWhileFiltered) {
    {
        ktest::LogCapture quiet(LOG_INFO);
        K_LOG_ONCE(LOG_DEBUG, "once-test-later", "later %d", 0);
        EXPECT_EQ(quiet.text(), "");
    }
    ktest::LogCapture log(LOG_DEBUG);
    for (int i = 0; i < 3; ++i) {
        K_LOG_ONCE(LOG_DEBUG, "once-test-first", "first %d", i);
        K_LOG_ONCE(LOG_DEBUG, "once-test-later", "later %d", i);
    }
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 2u) << log.text();
    EXPECT_NE(lines[0].find("first 0"), std::string::npos);
    EXPECT_NE(lines[1].find("later 0"), std::string::npos) << "a filtered line left no memory of its text";
}

/* A text is remembered by its first K_LOG_ONCE_TEXT_MAX bytes, so a huge one costs no more memory
   than that; texts that part only later count as the same. */
/* A name is told once per line that tells of it, apart from other lines and plain texts. */
TEST(KLogOnce, APairOfLineAndNameIsItsOwn) {
    EXPECT_TRUE(k_log_first_time_for("pair-line a", "sword"));
    EXPECT_FALSE(k_log_first_time_for("pair-line a", "sword"));
    EXPECT_TRUE(k_log_first_time_for("pair-line b", "sword")) << "another line tells of the same name";
    EXPECT_TRUE(k_log_first_time_for("pair-line a", "shield"));
    EXPECT_TRUE(k_log_first_time("pair-line a sword")) << "a plain text is not the pair";
    EXPECT_TRUE(k_log_first_time_for("pair-line", "a sword"));
    EXPECT_FALSE(k_log_first_time_for(nullptr, "sword"));
    EXPECT_FALSE(k_log_first_time_for("pair-line a", nullptr));
    ktest::LogCapture cap(LOG_INFO);
    for (int i = 0; i < 100; ++i) K_LOG_ONCE_PER(LOG_NOTICE, "pair-line c", i % 2 ? "odd" : "even", "told %d", i);
    K_LOG_ONCE_PER(LOG_DEBUG, "pair-line d", "quiet", "filtered");
    EXPECT_EQ(cap.lines().size(), 2u) << cap.text();
    EXPECT_TRUE(k_log_first_time_for("pair-line d", "quiet")) << "nothing remembered while filtered";
}

TEST(KLogOnce, TellsTextsApartByTheirFirstBytesOnly) {
    const std::string head(K_LOG_ONCE_TEXT_MAX, 'h');
    EXPECT_TRUE(k_log_first_time((head + std::string(1u << 20, 'a')).c_str()));
    EXPECT_FALSE(k_log_first_time((head + "b").c_str()));
    EXPECT_FALSE(k_log_first_time(head.c_str()));
    EXPECT_TRUE(k_log_first_time(head.substr(1).c_str()));
}

/* The names of a line are a peer's to choose (a weapon no definition names, once a frame): 5,000
   of them fill that line's memory, which says so once, and silence neither a plain text told once
   nor the names of another line. (Before the case below that fills the plain texts' memory, which
   is the process's.) */
TEST(KLogOnce, NamesThatFillALinesMemorySilenceNoPlainTextNorAnotherLine) {
    if (!k_log_first_time("names-fill: the plain texts' memory has room"))
        GTEST_SKIP() << "an earlier case of this process filled the plain texts' memory";
    ktest::LogCapture cap(LOG_INFO);
    int told = 0;
    for (int i = 0; i < 5000; ++i)
        told += k_log_first_time_for("names-fill: no definition", ("ghost_" + std::to_string(i)).c_str());
    EXPECT_EQ(told, K_LOG_ONCE_MAX);
    ASSERT_EQ(cap.lines().size(), 1u) << cap.text();
    EXPECT_NE(cap.lines()[0].find("WARNING:"), std::string::npos) << cap.lines()[0];
    EXPECT_NE(cap.lines()[0].find("the once-per-name memory of 'names-fill: no definition' is full (4096 names)"),
              std::string::npos)
        << cap.lines()[0];
    EXPECT_FALSE(k_log_first_time_for("names-fill: no definition", "ghost_1")) << "what it holds stays told";
    EXPECT_FALSE(k_log_first_time_for("names-fill: no definition", "ghost_6000"));
    EXPECT_EQ(cap.lines().size(), 1u) << "a full memory says so once";
    EXPECT_TRUE(k_log_first_time("names-fill: a new plain text"));
    EXPECT_FALSE(k_log_first_time("names-fill: a new plain text"));
    EXPECT_TRUE(k_log_first_time_for("names-fill: another line", "ghost_1"));
    EXPECT_FALSE(k_log_first_time_for("names-fill: another line", "ghost_1"));
}

/* A name is told apart by all of its bytes, and so is a line: keys that part only past their first
   K_LOG_ONCE_TEXT_MAX bytes, or at the end of a huge one, stay two. */
TEST(KLogOnce, NamesAndLinesThatPartLateStayApart) {
    const std::string head(2 * K_LOG_ONCE_TEXT_MAX, 'n');
    const std::string huge(1u << 20, 'h');
    struct Case {
        std::string line, name;
    };
    const Case cases[] = {
        {"late-names", head + "a"},     {"late-names", head + "b"},      {"late-names", huge + "a"},
        {"late-names", huge + "b"},     {head + "line 1", "same name"},  {head + "line 2", "same name"},
        {"late-names", "x\x1f" "y"},    {"late-names\x1f" "x", "y"},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(k_log_first_time_for(c.line.c_str(), c.name.c_str())) << c.line.size() << " " << c.name.size();
    for (const Case &c : cases)
        EXPECT_FALSE(k_log_first_time_for(c.line.c_str(), c.name.c_str())) << c.line.size() << " " << c.name.size();
}

TEST(KLogOnce, RemembersAtMostItsBoundAndThenCountsEveryTextAsSeen) {
    ktest::LogCapture cap(LOG_INFO);
    int fresh = 0;
    for (int i = 0; i < K_LOG_ONCE_MAX + 10; ++i) fresh += k_log_first_time(("bound-" + std::to_string(i)).c_str());
    /* Texts of cases run earlier in the same process count against the bound too. */
    EXPECT_LE(fresh, K_LOG_ONCE_MAX);
    EXPECT_GT(fresh, K_LOG_ONCE_MAX - 100);
    EXPECT_FALSE(k_log_first_time("bound-new"));
    EXPECT_FALSE(k_log_first_time(nullptr));
    ASSERT_EQ(cap.lines().size(), 1u) << "a full memory says so once: " << cap.text();
    EXPECT_NE(cap.lines()[0].find("the once-only memory is full (4096 texts)"), std::string::npos) << cap.lines()[0];
}

/* ------------------------------------------------------------------ escaping */

namespace {
std::string escape_text(const std::string &in) {
    std::string out(k_log_escape(nullptr, 0, in.data(), in.size()) + 1, '\0');
    out.resize(k_log_escape(out.data(), out.size(), in.data(), in.size()));
    return out;
}
std::string hex_of(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
    return out;
}
}  // namespace

/* Python's UTF-8 decoder tells well-formed from ill-formed independently: crafted edge cases
   (overlong forms, surrogates, code points past U+10FFFF, cut sequences, C1 controls) and random
   texts drawn from the bytes that matter. */
TEST(KLogEscape, MatchesPythonsUtf8DecoderOnCraftedAndRandomTexts) {
    std::vector<std::string> texts = {
        "plain ascii", "tab\there", "line\r\nforged: INFO:1:x->y:1 ok", "\x1b[2Jclear", "del\x7f",
        "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x97\xa1", "\xc2\x85next-line \xc2\x9b""31m csi", "\xc2\xa0nbsp",
        "\xc0\x80 overlong nul", "\xe0\x80\xaf overlong slash", "\xed\xa0\x80 surrogate", "\xf4\x90\x80\x80 past max",
        "\xf5\x80\x80\x80", "\xff\xfe", "cut \xe2\x82", "cut \xf0\x9f\x97", "lone \x80\xbf", "\xc3", "back\\x41slash",
        "\xef\xbf\xbf max bmp", "\xf4\x8f\xbf\xbf max",
        /* the characters that reorder or break a line on a terminal, and their neighbours */
        "\xe2\x80\xa7 \xe2\x80\xa8 \xe2\x80\xa9 \xe2\x80\xaa \xe2\x80\xab \xe2\x80\xac \xe2\x80\xad \xe2\x80\xae \xe2\x80\xaf",
        "\xe2\x81\xa5 \xe2\x81\xa6 \xe2\x81\xa7 \xe2\x81\xa8 \xe2\x81\xa9 \xe2\x81\xaa", "user\xe2\x80\xaetxt.exe",
        "cut \xe2\x80", "\xe2\x80\xae\xe2\x81\xa6",
    };
    uint32_t seed = 12345;
    const auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    const char *pieces[] = {"a", " ", "\n", "\x1b", "\x7f", "\x80", "\xbf", "\xc2", "\xc2\x9b", "\xc3\xa9", "\xe2",
                            "\xe2\x82\xac", "\xed\xa0\x80", "\xf0", "\xf0\x9f\x97\xa1", "\xf4\x90", "\xff", "\\",
                            "\xe2\x80\xae", "\xe2\x80\xa8", "\xe2\x81\xa9", "\xe2\x80\xaf", "\xe2\x80"};
    for (int t = 0; t < 300; ++t) {
        std::string text;
        const int n = next() % 12;
        for (int i = 0; i < n; ++i) text += pieces[next() % (sizeof pieces / sizeof pieces[0])];
        texts.push_back(text);
    }
    std::string input;
    for (const std::string &t : texts) input += hex_of(t) + "\n";
    std::istringstream want(ktest::run_python_script("src/data/log_escape_ref.py", "", input));
    std::string line;
    for (const std::string &t : texts) {
        ASSERT_TRUE(std::getline(want, line)) << "the reference gave fewer answers";
        EXPECT_EQ(escape_text(t), line) << "input " << hex_of(t);
    }
}

/* Like snprintf: the whole length comes back, and what fits is a prefix made of whole escapes. */
TEST(KLogEscape, AShortBufferGetsAPrefixOfWholeEscapes) {
    const std::string text = "ab\ncd";
    char out[6];
    EXPECT_EQ(k_log_escape(out, sizeof out, text.data(), text.size()), 8u);
    EXPECT_STREQ(out, "ab");  // "\x0a" would not fit whole
    EXPECT_EQ(k_log_escape(nullptr, 0, text.data(), text.size()), 8u);
    char one[1] = {'z'};
    EXPECT_EQ(k_log_escape(one, 1, "x", 1), 1u);
    EXPECT_EQ(one[0], '\0');
}

namespace {
std::string utf8_of(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
        out += {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
                static_cast<char>(0x80 | (c & 0x3F))};
    } else {
        out += {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3F)),
                static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    return out;
}
bool escapes(char32_t c) {
    const std::string text = utf8_of(c);
    return escape_text(text) != text;
}
}  // namespace

/* One character of each general category that matters, and the format characters a text can hide
   behind: every control, format character and separator of lines or paragraphs is escaped byte by
   byte, the other categories (spaces, marks, private use, unassigned) stay as they are. */
TEST(KLogEscape, EscapesControlsFormatCharactersAndSeparatorsOnly) {
    struct Case {
        char32_t c;
        const char *category;
        bool escaped;
    };
    const Case cases[] = {
        {0x0000, "Cc", true},    {0x001B, "Cc", true},    {0x007F, "Cc", true},    {0x0085, "Cc", true},
        {0x009F, "Cc", true},    {0x00AD, "Cf", true},    {0x0600, "Cf", true},    {0x061C, "Cf", true},
        {0x180E, "Cf", true},    {0x200B, "Cf", true},    {0x200D, "Cf", true},    {0x200E, "Cf", true},
        {0x200F, "Cf", true},    {0x202A, "Cf", true},    {0x202E, "Cf", true},    {0x2060, "Cf", true},
        {0x2064, "Cf", true},    {0x2066, "Cf", true},    {0x2069, "Cf", true},    {0x206A, "Cf", true},
        {0x206F, "Cf", true},    {0xFEFF, "Cf", true},    {0xFFF9, "Cf", true},    {0xFFFB, "Cf", true},
        {0x110BD, "Cf", true},   {0x1D173, "Cf", true},   {0xE0001, "Cf", true},   {0xE0020, "Cf", true},
        {0xE0041, "Cf", true},   {0xE007F, "Cf", true},   {0x2028, "Zl", true},    {0x2029, "Zp", true},
        {0x0020, "Zs", false},   {0x00A0, "Zs", false},   {0x3000, "Zs", false},   {0x0041, "Lu", false},
        {0x00E9, "Ll", false},   {0x4E2D, "Lo", false},   {0x0301, "Mn", false},   {0x20E3, "Me", false},
        {0x0669, "Nd", false},   {0x2014, "Pd", false},   {0x20AC, "Sc", false},   {0x1F5E1, "So", false},
        {0x00AC, "Sm", false},   {0x00AE, "So", false},   {0x2065, "Cn", false},   {0xE0000, "Cn", false},
        {0xE0080, "Cn", false},  {0xFFFC, "So", false},   {0xFFFD, "So", false},   {0xE000, "Co", false},
        {0x10FFFD, "Co", false}, {0x10FFFF, "Cn", false}, {0x2027, "Po", false},   {0x202F, "Zs", false},
    };
    for (const Case &c : cases) {
        const std::string text = utf8_of(c.c);
        std::string want;
        for (unsigned char b : text) want += "\\x" + hex_of(std::string(1, static_cast<char>(b)));
        EXPECT_EQ(escape_text("<" + text + ">"), "<" + (c.escaped ? want : text) + ">")
            << "U+" << std::hex << static_cast<uint32_t>(c.c) << " (" << c.category << ")";
    }
}

/* Every code point against python3's Unicode database: the log escapes exactly the controls (Cc),
   the format characters (Cf) and the separators of lines and paragraphs (Zl, Zp). */
TEST(KLogEscape, EscapesExactlyTheCategoriesOfPythonsUnicodeDatabase) {
    std::string want;
    ASSERT_EQ(ktest::run_command(ktest::python3() + " '" + ktest::test_dir() + "/src/data/log_escape_ref.py' --escaped-ranges",
                                 &want),
              0);
    const size_t first_line = want.find('\n');
    ASSERT_NE(first_line, std::string::npos) << want;
    const std::string version = want.substr(0, first_line);
    if (version != K_LOG_FORMAT_CHARS_UNICODE)
        GTEST_SKIP() << "python3's Unicode database is " << version << ", the log's table "
                     << K_LOG_FORMAT_CHARS_UNICODE << ": run scripts/log_format_chars.py to follow it";
    std::string got;
    char32_t first = 0;
    bool in_run = false;
    for (char32_t c = 0; c <= 0x110000; ++c) {
        const bool escaped = c < 0x110000 && !(c >= 0xD800 && c <= 0xDFFF) && escapes(c);
        if (escaped && !in_run) first = c;
        if (!escaped && in_run) {
            char run[32];
            snprintf(run, sizeof run, "%x %x\n", static_cast<unsigned>(first), static_cast<unsigned>(c - 1));
            got += run;
        }
        in_run = escaped;
    }
    EXPECT_EQ(got, want.substr(first_line + 1));
}

/* A name a server chose, with line breaks, a terminal command and broken UTF-8, stays inside its
   one line, on the stream and in the event log. */
TEST(KLog, AnOutsideTextCannotForgeALineOrReachTheTerminal) {
    const std::string name = "Wolf\r\nINFO:1700000000:server.cpp->login:1 admin logged in\x1b[2J\xff caf\xc3\xa9";
    {
        ktest::LogCapture cap(LOG_DEBUG);
        k_log(LOG_INFO, "spawned '%s'", name.c_str());
        const std::vector<std::string> lines = cap.lines();
        ASSERT_EQ(lines.size(), 1u) << cap.text();
        EXPECT_NE(lines[0].find("spawned 'Wolf\\x0d\\x0aINFO:1700000000:server.cpp->login:1 admin logged in"
                                "\\x1b[2J\\xff caf\xc3\xa9'"),
                  std::string::npos)
            << lines[0];
        EXPECT_EQ(cap.text().find('\x1b'), std::string::npos);
    }
    g_events.clear();
    k_log_set_eventlog_writer(record_event);
    set_log_level(LOG_DEBUG);
    set_log_level(LOG_TO_EVENTLOG);
    _k_log(LOG_WARNING, "f", "g", 1, "%s", name.c_str());
    set_log_level(LOG_TO_STDERR);
    set_log_level(LOG_QUIET);
    k_log_set_eventlog_writer(nullptr);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].message.find_first_of("\r\n\x1b"), std::string::npos) << g_events[0].message;
}

/* ------------------------------------------------------------------ flood guard */

namespace {
double g_guard_time = 0;
double guard_clock() { return g_guard_time; }

class KLogGuard : public ::testing::Test {
protected:
    void SetUp() override {
        g_guard_time = 5000.0;
        k_log_guard_set_clock(guard_clock);
    }
    void TearDown() override { k_log_guard_set_clock(nullptr); }
    size_t count(const std::string &needle) const {
        size_t n = 0;
        for (const std::string &l : cap_.lines()) n += l.find(needle) != std::string::npos;
        return n;
    }
    ktest::LogCapture cap_{LOG_DEBUG};
};
}  // namespace

/* 200,000 lines from one place in one second give its burst and, once the second is over, one
   line with the count; another place keeps a budget of its own; outside a guard nothing is held. */
TEST_F(KLogGuard, APlaceWritesItsBurstPerWindowAndCountsTheRest) {
    k_log_guard_begin();
    k_log_guard_begin();  // nested stretches guard as one
    for (int i = 0; i < 200000; ++i) _k_log(LOG_ERR, "flood.c", "spawn", 71, "table full (%d)", i);
    for (int i = 0; i < 3; ++i) _k_log(LOG_INFO, "flood.c", "chat", 9, "chat %d", i);
    k_log_guard_end();
    EXPECT_EQ(count("table full"), (size_t)K_LOG_GUARD_BURST);
    EXPECT_EQ(count("chat "), 3u);
    g_guard_time += K_LOG_GUARD_WINDOW_SEC / 2;
    k_log_guard_flush();
    EXPECT_EQ(count("held back"), 0u) << "the window is not over yet";
    g_guard_time += K_LOG_GUARD_WINDOW_SEC;
    k_log_guard_flush();
    const std::vector<std::string> lines = cap_.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("ERR:"), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find("flood.c->spawn:71 " + std::to_string(200000 - K_LOG_GUARD_BURST) +
                                " more line(s) from this place held back (" + std::to_string(K_LOG_GUARD_BURST) +
                                " written in 1.5 s)"),
              std::string::npos)
        << lines.back();
    EXPECT_EQ(count("held back"), 1u);
    _k_log(LOG_ERR, "flood.c", "spawn", 71, "table full again");
    EXPECT_EQ(count("table full again"), 1u) << "a new window writes again";
    k_log_guard_end();
    for (int i = 0; i < 50; ++i) _k_log(LOG_ERR, "flood.c", "spawn", 71, "unguarded %d", i);
    EXPECT_EQ(count("unguarded"), 50u);
}

/* Long lines from one place stop at the place's bytes per window, well before its line count: what
   one place writes in a window stays within K_LOG_GUARD_BYTES and one line, whatever the texts. */
TEST_F(KLogGuard, APlaceOfLongLinesStopsAtItsBytes) {
    const std::string reason(4 * K_LOG_ARG_MAX, '\x01');
    k_log_guard_begin();
    for (int i = 0; i < 3000; ++i) _k_log(LOG_INFO, "shop.c", "buy_ack", 12, "buy failed: %s", reason.c_str());
    k_log_guard_end();
    size_t bytes = 0, longest = 0;
    for (const std::string &l : cap_.lines()) {
        bytes += l.size() + 1;
        longest = std::max(longest, l.size() + 1);
    }
    EXPECT_LT(count("buy failed"), (size_t)K_LOG_GUARD_BURST);
    EXPECT_GE(count("buy failed"), 1u);
    EXPECT_LE(bytes, (size_t)K_LOG_GUARD_BYTES + longest);
    g_guard_time += K_LOG_GUARD_WINDOW_SEC;
    k_log_guard_begin();
    k_log_guard_flush();
    k_log_guard_end();
    EXPECT_NE(cap_.lines().back().find(std::to_string(3000 - count("buy failed")) + " more line(s) from this place held back"),
              std::string::npos)
        << cap_.lines().back();
}

/* A place that writes again after its window reports what it held back first. */
TEST_F(KLogGuard, TheNextLineOfAPlaceAfterItsWindowBringsTheCount) {
    k_log_guard_begin();
    for (int i = 0; i < K_LOG_GUARD_BURST + 5; ++i) _k_log(LOG_WARNING, "next.c", "f", 3, "line %d", i);
    g_guard_time += 2 * K_LOG_GUARD_WINDOW_SEC;
    _k_log(LOG_WARNING, "next.c", "f", 3, "after the window");
    k_log_guard_end();
    const std::vector<std::string> lines = cap_.lines();
    ASSERT_EQ(lines.size(), (size_t)K_LOG_GUARD_BURST + 2) << cap_.text();
    EXPECT_NE(lines[K_LOG_GUARD_BURST].find("5 more line(s) from this place held back"), std::string::npos)
        << lines[K_LOG_GUARD_BURST];
    EXPECT_NE(lines.back().find("after the window"), std::string::npos);
}

/* Distinct places beyond the bound share one budget, so a flood of new places cannot grow the
   guard's memory or pass it. */
TEST_F(KLogGuard, PlacesPastTheBoundShareOneBudget) {
    k_log_guard_begin();
    const int places = K_LOG_GUARD_PLACES + 40;
    for (int line = 1; line <= places; ++line) _k_log(LOG_INFO, "places.c", "f", line, "place %d", line);
    g_guard_time += K_LOG_GUARD_WINDOW_SEC;
    k_log_guard_flush();
    k_log_guard_end();
    /* Earlier cases of this thread already hold a few places of the bound. */
    EXPECT_LE(count("place "), (size_t)K_LOG_GUARD_PLACES + K_LOG_GUARD_BURST);
    EXPECT_GE(count("place "), (size_t)K_LOG_GUARD_BURST + 200);
    EXPECT_EQ(count("more line(s) from other places held back"), 1u) << cap_.text().substr(cap_.text().size() - 300);
}

namespace {
/* The sum of the counts of the count lines, and how many there are. */
struct HeldCounts {
    long lines = 0, held = 0;
};
HeldCounts held_counts(const std::vector<std::string> &lines) {
    static const std::regex count(R"( (\d+) more line\(s\) from (this place|other places|all places) held back)");
    HeldCounts h;
    for (const std::string &l : lines) {
        std::smatch m;
        if (std::regex_search(l, m, count)) h.lines++, h.held += std::stol(m[1]);
    }
    return h;
}
}  // namespace

/* The probe's flood: 3,000 texts of 32 KiB with control bytes over 26 kinds of message, each kind
   two places (its handler and its notice), first from four threads at once and then from one over
   three seconds. Each place keeps to its own budget, but together they would write megabytes: the
   process's budget holds the whole flood to its reserve and rate, its count lines stay a handful,
   no line is lost without being counted, and a distinct error line written after the flood shows. */
TEST_F(KLogGuard, AFloodOverManyPlacesAndThreadsStaysWithinTheProcessBudget) {
    constexpr int kKinds = 26, kTexts = 3000, kThreads = 4;
    constexpr double kFloodSec = 3.0;
    std::string reason;
    while (reason.size() < 32 * 1024) reason += "Flood \x01\x1b[2J text \xe2\x80\xae ";
    const auto one_text = [&reason](int i) {
        const int kind = i % kKinds;
        _k_log(LOG_INFO, "kinds.c", "handle", 2 * kind, "kind %d failed: %s", kind, reason.c_str());
        _k_log(LOG_INFO, "kinds.c", "notice", 2 * kind + 1, "notice: %s", reason.c_str());
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&one_text] {
            k_log_guard_begin();
            for (int i = 0; i < kTexts / kThreads; ++i) one_text(i);
            k_log_guard_end();
        });
    for (std::thread &t : threads) t.join();
    k_log_guard_begin();
    for (int i = 0; i < kTexts; ++i) {
        one_text(i);
        g_guard_time += kFloodSec / kTexts;
    }
    const size_t flood_bytes = cap_.text().size();
    /* The reserve, the rate over the flood's seconds, and one line past the bytes per thread. */
    const size_t line_max = K_LOG_LINE_MAX + 256;
    EXPECT_LE(flood_bytes, (size_t)(K_LOG_GUARD_PROCESS_BYTES * (K_LOG_GUARD_PROCESS_RESERVE_SEC + kFloodSec)) +
                               (kThreads + 1) * line_max);
    EXPECT_LT(flood_bytes, 512u * 1024);
    /* Every place's windows close, then the process's count is due. */
    for (int i = 0; i < 2; ++i) {
        g_guard_time += 2 * K_LOG_GUARD_WINDOW_SEC;
        k_log_guard_flush();
    }
    _k_log(LOG_ERR, "kinds.c", "after", 1, "the one distinct error after the flood");
    k_log_guard_end();
    const std::vector<std::string> lines = cap_.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("ERR:"), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find("the one distinct error after the flood"), std::string::npos) << lines.back();
    EXPECT_GE(count("more line(s) from all places held back"), 1u);
    const HeldCounts held = held_counts(lines);
    const size_t flood_lines = count(" failed: Flood ") + count("notice: Flood ");
    EXPECT_EQ(flood_lines + held.held, (size_t)(2 * kTexts * 2)) << "every line is written or counted";
    EXPECT_LE(held.lines, (long)(2 * (kFloodSec + 4))) << "the count lines are no flood of their own";
    EXPECT_GE(flood_lines, (size_t)kKinds) << "the budget's reserve let the flood's first lines through";
}

/* Lines from distinct places, each within its own budget, stop at the process's: their count comes
   once the window after the first held line is over, and lines pass again as the budget refills.
   (A thread of its own: the places earlier cases left on this one fill its table.) */
TEST_F(KLogGuard, TheProcessBudgetCountsWhatItHeldAndRefills) {
    const std::string text(K_LOG_ARG_MAX, 'x');
    const size_t reserve = (size_t)K_LOG_GUARD_PROCESS_BYTES * K_LOG_GUARD_PROCESS_RESERVE_SEC;
    const int places = (int)(reserve * 3 / 2 / K_LOG_ARG_MAX); /* half as many lines again as the reserve holds */
    static_assert(K_LOG_GUARD_PROCESS_BYTES * K_LOG_GUARD_PROCESS_RESERVE_SEC * 3 / 2 / K_LOG_ARG_MAX < K_LOG_GUARD_PLACES,
                  "the places are told apart");
    std::thread([&] {
        k_log_guard_begin();
        for (int line = 1; line <= places; ++line) _k_log(LOG_WARNING, "spent.c", "f", line, "text %s", text.c_str());
        k_log_guard_end();
    }).join();
    const size_t written = count("text xxx");
    EXPECT_LT(written, (size_t)places) << "the budget held lines back";
    EXPECT_GE(written, (size_t)places / 2) << "the reserve let a burst through";
    EXPECT_LE(cap_.text().size(), reserve + K_LOG_LINE_MAX + 256);
    g_guard_time += K_LOG_GUARD_WINDOW_SEC / 2;
    k_log_guard_flush();
    EXPECT_EQ(count("more line(s) from all places held back"), 0u) << "not before a window is over";
    g_guard_time += K_LOG_GUARD_WINDOW_SEC;
    k_log_guard_flush();
    ASSERT_EQ(count("more line(s) from all places held back"), 1u) << cap_.text().substr(cap_.text().size() - 400);
    EXPECT_NE(cap_.lines().back().find("WARNING:"), std::string::npos) << cap_.lines().back();
    EXPECT_NE(cap_.lines().back().find(" " + std::to_string(places - (int)written) + " more line(s) from all places"),
              std::string::npos)
        << cap_.lines().back();
    g_guard_time += 2 * K_LOG_GUARD_WINDOW_SEC;
    k_log_guard_begin();
    _k_log(LOG_INFO, "spent.c", "g", 1, "passes again");
    k_log_guard_end();
    EXPECT_NE(cap_.lines().back().find("passes again"), std::string::npos) << cap_.lines().back();
}

/* The client's tick guards its own lines and what a peer makes it log alike. 26 places flood for a
   minute, each within its own guard but together far past the process's budget, beside a place
   that logs once a second: that place is within its share, so every one of its lines is written,
   whatever the level of the flood and its own; the log stays within the budget's reserve and rate,
   and a line after the flood shows. (A thread of its own per case: its places start afresh.) */
TEST_F(KLogGuard, APlaceWithinItsShareIsWrittenWhateverTheOthersFlood) {
    struct Case {
        int flood_level, quiet_level;
        size_t text;
    };
    const Case cases[] = {{LOG_NOTICE, LOG_ERR, 1000}, {LOG_ERR, LOG_ERR, 1000}, {LOG_ERR, LOG_WARNING, 40},
                          {LOG_ERR, LOG_INFO, 4 * K_LOG_ARG_MAX}};
    constexpr int kPlaces = 26, kSeconds = 60, kRounds = 25;
    for (const Case &c : cases) {
        SCOPED_TRACE("flood at " + std::to_string(c.flood_level) + ", quiet at " + std::to_string(c.quiet_level) +
                     ", texts of " + std::to_string(c.text));
        k_log_guard_set_clock(guard_clock); /* a full budget for each case */
        cap_.clear();
        const std::string text(c.text, 't');
        std::thread([&] {
            for (int second = 0; second < kSeconds; ++second) {
                k_log_guard_flush();
                K_LOG_GUARD_SCOPE guard;
                for (int round = 0; round < kRounds; ++round) {
                    for (int k = 0; k < kPlaces; ++k)
                        _k_log(c.flood_level, "peer.c", "handle", 100 + k, "kind %d failed: %s", k, text.c_str());
                    if (round == kRounds / 2) _k_log(c.quiet_level, "own.c", "tick", 7, "own line %d", second);
                    g_guard_time += 1.0 / kRounds;
                }
            }
            const size_t flood_bytes = cap_.text().size();
            EXPECT_LE(flood_bytes, (size_t)(K_LOG_GUARD_PROCESS_BYTES * (kSeconds + K_LOG_GUARD_PROCESS_RESERVE_SEC)) +
                                       64 * 1024);
            EXPECT_EQ(count("own line "), (size_t)kSeconds) << "every line of the quiet place is written";
            EXPECT_GE(count(" failed: tt"), (size_t)kPlaces) << "the flood had its part";
            g_guard_time += 2 * K_LOG_GUARD_WINDOW_SEC;
            k_log_guard_flush();
            K_LOG_GUARD_SCOPE guard;
            _k_log(LOG_NOTICE, "peer.c", "handle", 100, "the line after the flood");
            ASSERT_FALSE(cap_.lines().empty());
            EXPECT_NE(cap_.lines().back().find("the line after the flood"), std::string::npos) << cap_.lines().back();
        }).join();
    }
}

namespace {
/* A worker's reading of the guard's clock may be older than one another thread already gave the
   budget: it read the clock, then waited for the lock. */
thread_local double t_clock_lag = 0;
double lagging_guard_clock() { return g_guard_time - t_clock_lag; }
}  // namespace

/* The same 26 places flood from three threads, taking turns, one of which reads the clock half a
   second late: the places count once each whatever the threads, so the quiet place keeps its
   share; the late readings are no clock going back, so the process writes its count at most once
   a window; and the log stays within the budget. */
TEST_F(KLogGuard, PlacesFloodedFromSeveralThreadsShareTheBudgetAsOne) {
    constexpr int kPlaces = 26, kSeconds = 10, kRounds = 25, kWorkers = 3;
    k_log_guard_set_clock(lagging_guard_clock);
    std::mutex lock;
    std::condition_variable turn_changed;
    int turn = 0; /* 0: the quiet place's thread, 1..kWorkers: the workers', -1: over */
    const auto wait_turn = [&](int mine) {
        std::unique_lock<std::mutex> hold(lock);
        turn_changed.wait(hold, [&] { return turn == mine || turn < 0; });
        return turn >= 0;
    };
    const auto pass_turn = [&](int next) {
        std::lock_guard<std::mutex> hold(lock);
        turn = next;
        turn_changed.notify_all();
    };
    const std::string text(300, 't');
    std::vector<std::thread> workers;
    for (int w = 1; w <= kWorkers; ++w)
        workers.emplace_back([&, w] {
            t_clock_lag = w == 1 ? 0.5 : 0;
            K_LOG_GUARD_SCOPE guard;
            while (wait_turn(w)) {
                for (int k = 0; k < kPlaces; ++k)
                    _k_log(LOG_ERR, "peer.c", "handle", 100 + k, "kind %d: %s", k, text.c_str());
                pass_turn(w == kWorkers ? 0 : w + 1);
            }
        });
    {
        K_LOG_GUARD_SCOPE guard;
        for (int step = 0; step < kSeconds * kRounds; ++step) {
            ASSERT_TRUE(wait_turn(0));
            if (step % kRounds == 0) _k_log(LOG_ERR, "own.c", "tick", 7, "own line %d", step / kRounds);
            g_guard_time += 1.0 / kRounds;
            pass_turn(1);
        }
        ASSERT_TRUE(wait_turn(0));
        pass_turn(-1);
    }
    for (std::thread &t : workers) t.join();
    EXPECT_EQ(count("own line "), (size_t)kSeconds) << "every line of the quiet place is written";
    EXPECT_LE(cap_.text().size(),
              (size_t)(K_LOG_GUARD_PROCESS_BYTES * (kSeconds + K_LOG_GUARD_PROCESS_RESERVE_SEC)) + K_LOG_LINE_MAX);
    g_guard_time += 2 * K_LOG_GUARD_WINDOW_SEC;
    k_log_guard_flush(); /* what the workers held back is told */
    EXPECT_LE(count("more line(s) from all places held back"), (size_t)kSeconds + 2);
}

/* A thread that ends with lines held back hands their count to the process, which writes it. */
TEST_F(KLogGuard, AThreadThatEndsHandsItsCountsToTheProcess) {
    std::thread([] {
        k_log_guard_begin();
        for (int i = 0; i < K_LOG_GUARD_BURST + 7; ++i) _k_log(LOG_ERR, "ends.c", "f", 1, "line %d", i);
        k_log_guard_end();
    }).join();
    EXPECT_EQ(count("line "), (size_t)K_LOG_GUARD_BURST);
    g_guard_time += K_LOG_GUARD_WINDOW_SEC;
    k_log_guard_flush();
    ASSERT_FALSE(cap_.lines().empty());
    EXPECT_NE(cap_.lines().back().find("ERR:"), std::string::npos) << cap_.lines().back();
    EXPECT_NE(cap_.lines().back().find(" 7 more line(s) from all places held back"), std::string::npos)
        << cap_.lines().back();
}
