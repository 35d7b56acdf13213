#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <functional>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "k_exceptions.h"
#include "k_log.h"
#include "k_signals.h"
#include "k_test_support.h"

/* The crashing functions, each named in the frames the crash logger writes. */
extern "C" {
__attribute__((noinline)) void ktest_crash_null_write() {
    volatile int *volatile p = nullptr;
    *p = 42;
}
__attribute__((noinline)) int ktest_crash_divide() {
    volatile int zero = 0;
    return 100 / zero;
}
/* Runs until the stack ends: the depth test is never false for an int that only grows. */
__attribute__((noinline)) int ktest_crash_recurse(int n) {
    volatile char frame[512];
    frame[0] = static_cast<char>(n);
    if (n < 0) return frame[0];
    return ktest_crash_recurse(n + 1) + frame[0];
}
__attribute__((noinline)) void ktest_crash_int3() {
    __asm__ volatile("int3");
    volatile int after = 1;
    (void)after;
}
__attribute__((noinline)) void ktest_crash_abort() {
    abort();
    __asm__ volatile("");
}
}

namespace {

#if defined(KESTOVA_ASAN)
#define KTEST_SANITIZED 1
#endif

struct Crash {
    const char *name;
    void (*run)();
    int signal;
    const char *kind;
    const char *function;
    bool one_frame;
};

void run_null_write() { ktest_crash_null_write(); }
void run_divide() { (void)ktest_crash_divide(); }
void run_recurse() { (void)ktest_crash_recurse(0); }
void run_int3() { ktest_crash_int3(); }
void run_abort() { ktest_crash_abort(); }

/* Runs the crash in a child with the crash logger installed; the log's lines and how the child ended. */
std::vector<std::string> crash_in_child(const Crash &c, const std::string &log_path, int *term_signal) {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        set_log_file(log_path.c_str());
        set_log_level(LOG_ERR);
        k_signals_install();
        c.run();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    *term_signal = WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    std::vector<std::string> lines;
    ktest::command_lines("cat '" + log_path + "'", &lines);
    return lines;
}

/* Runs the "addr2line ..." part of a frame line in the module's folder; its output. */
std::string run_frame_command(const std::string &line, const std::string &module_dir) {
    const size_t at = line.find("addr2line ");
    if (at == std::string::npos) return "";
    std::string out;
    ktest::run_command("cd '" + module_dir + "' && " + line.substr(at), &out);
    return out;
}

TEST(KSignals, CrashesLogTheirKindAndFramesThatNameTheFunction) {
#ifdef KTEST_SANITIZED
    GTEST_SKIP() << "the sanitizers keep their own fault handlers";
#endif
    if (!ktest::have_program("addr2line")) GTEST_SKIP() << "addr2line missing";
    char exe[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    const std::string exe_path = exe;
    const std::string exe_dir = exe_path.substr(0, exe_path.rfind('/'));
    const std::string exe_name = exe_path.substr(exe_path.rfind('/') + 1);
    const Crash crashes[] = {
        {"null write", run_null_write, SIGSEGV, "Error: EXCEPTION_ACCESS_VIOLATION", "ktest_crash_null_write", false},
        {"division by zero", run_divide, SIGFPE, "Error: EXCEPTION_INT_DIVIDE_BY_ZERO", "ktest_crash_divide", false},
        {"runaway recursion", run_recurse, SIGSEGV, "Error: EXCEPTION_STACK_OVERFLOW", "ktest_crash_recurse", true},
        {"int3", run_int3, SIGTRAP, "Error: EXCEPTION_BREAKPOINT", "ktest_crash_int3", false},
        {"abort", run_abort, SIGABRT, "Error: Unrecognized Exception", "ktest_crash_abort", false},
    };
    ktest::TempDir tmp;
    for (const Crash &c : crashes) {
        int sig = 0;
        const std::vector<std::string> lines = crash_in_child(c, tmp.file(std::string(c.name) + ".log"), &sig);
        EXPECT_EQ(sig, c.signal) << c.name;
        ASSERT_GE(lines.size(), 2u) << c.name;
        EXPECT_EQ(lines[0], c.kind) << c.name;
        const size_t frames = lines.size() - 1;
        EXPECT_LE(frames, static_cast<size_t>(K_SIGNALS_MAX_FRAMES)) << c.name;
        if (c.one_frame) {
            EXPECT_EQ(frames, 1u) << c.name;
        }
        bool named = false;
        for (size_t i = 1; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].rfind("#" + std::to_string(i - 1) + " ", 0), 0u) << lines[i];
            if (lines[i].find(" " + exe_name + "+0x") == std::string::npos) continue;
            const std::string where = run_frame_command(lines[i], exe_dir);
            if (where.find(c.function) != std::string::npos) named = true;
            /* Frame 0 is the faulting instruction itself (abort's is inside the C library). */
            if (i == 1) {
                EXPECT_NE(where.find(c.function), std::string::npos) << c.name << ": " << lines[i] << " -> " << where;
            }
        }
        EXPECT_TRUE(named) << c.name;
    }
}

TEST(KSignals, KindTextsFollowTheSignalAndItsCode) {
    struct Case {
        int sig, code, overflow;
        const char *want;
    };
    const Case cases[] = {
        {SIGSEGV, SEGV_MAPERR, 0, "Error: EXCEPTION_ACCESS_VIOLATION"},
        {SIGSEGV, SEGV_MAPERR, 1, "Error: EXCEPTION_STACK_OVERFLOW"},
        {SIGBUS, BUS_ADRALN, 0, "Error: EXCEPTION_DATATYPE_MISALIGNMENT"},
        {SIGBUS, BUS_ADRERR, 0, "Error: EXCEPTION_IN_PAGE_ERROR"},
        {SIGFPE, FPE_INTDIV, 0, "Error: EXCEPTION_INT_DIVIDE_BY_ZERO"},
        {SIGFPE, FPE_INTOVF, 0, "Error: EXCEPTION_INT_OVERFLOW"},
        {SIGFPE, FPE_FLTDIV, 0, "Error: EXCEPTION_FLT_DIVIDE_BY_ZERO"},
        {SIGFPE, FPE_FLTINV, 0, "Error: EXCEPTION_FLT_INVALID_OPERATION"},
        {SIGILL, ILL_ILLOPC, 0, "Error: EXCEPTION_ILLEGAL_INSTRUCTION"},
        {SIGILL, ILL_PRVOPC, 0, "Error: EXCEPTION_PRIV_INSTRUCTION"},
        {SIGTRAP, TRAP_BRKPT, 0, "Error: EXCEPTION_BREAKPOINT"},
        {SIGTRAP, TRAP_TRACE, 0, "Error: EXCEPTION_SINGLE_STEP"},
        {SIGABRT, SI_TKILL, 0, "Error: Unrecognized Exception"},
    };
    for (const Case &c : cases) EXPECT_STREQ(k_signals_kind(c.sig, c.code, c.overflow), c.want);
}

TEST(KSignals, FrameOutsideAnyModuleSaysSo) {
    ktest::TempDir tmp;
    const std::string path = tmp.file("log");
    const int status = ktest::run_in_child([&] {
        set_log_file(path.c_str());
        _k_signals_log_frame(3, 0x10, 1);
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ktest::read_file(path), "#3 0x0000000000000010 : in no module\n");
}

/* The stop request: each case runs in a child of its own (a stop handler stays for the process's
   life); how the child ended, and what it wrote to a pipe before. */
struct Ended {
    int exit_code = -1, term_signal = -1;
    std::string said;
};
Ended run_stop_case(const std::function<void(int out)> &body) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        body(fds[1]);
        _exit(99);
    }
    close(fds[1]);
    Ended e;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) e.said.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status)) e.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) e.term_signal = WTERMSIG(status);
    return e;
}

void say(int out, const std::string &text) { EXPECT_EQ(write(out, text.data(), text.size()), (ssize_t)text.size()); }

int g_exit_out = -1;
void say_exit_handler_ran(void) { say(g_exit_out, " exit-handlers"); }

/* The first signal is only recorded, and the program goes on to its own exit; its exit handlers
   run, then the signal ends it, so its status names the signal whatever the exit code said. */
TEST(KSignalsStop, TheFirstSignalIsRecordedAndEndsTheProcessAfterItsOwnExit) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        const Ended e = run_stop_case([sig](int out) {
            if (k_signals_stop_install() != TRUE) return;
            g_exit_out = out;
            atexit(say_exit_handler_ran);
            say(out, "before=" + std::to_string(k_signals_stop_requested()));
            raise(sig);
            say(out, " after=" + std::to_string(k_signals_stop_requested()));
            exit(0);
        });
        EXPECT_EQ(e.said, "before=0 after=" + std::to_string(sig) + " exit-handlers") << sig;
        EXPECT_EQ(e.term_signal, sig);
    }
}

/* A second stop signal (the same or another) ends the process at once, with the status the first
   one asked for. */
TEST(KSignalsStop, ASecondSignalEndsTheProcessAtOnceAsTheFirstAsked) {
    const int pairs[][2] = {{SIGTERM, SIGINT}, {SIGINT, SIGTERM}, {SIGTERM, SIGTERM}, {SIGHUP, SIGINT}};
    for (const auto &pair : pairs) {
        const int first = pair[0], second = pair[1];
        const Ended e = run_stop_case([first, second](int out) {
            k_signals_stop_install();
            raise(first);
            say(out, "first");
            raise(second);
            say(out, " second");
            exit(0);
        });
        EXPECT_EQ(e.said, "first") << first << " then " << second;
        EXPECT_EQ(e.term_signal, first) << first << " then " << second;
    }
}

/* The end that cannot wait: the first stop signal's default action when one came, else the status
   given; the handlers at exit do not run. */
TEST(KSignalsStop, TheEndNowTakesTheStopSignalElseTheStatus) {
    Ended e = run_stop_case([](int out) {
        k_signals_stop_install();
        g_exit_out = out;
        atexit(say_exit_handler_ran);
        k_signals_stop_end(4);
    });
    EXPECT_EQ(e.said, "");
    EXPECT_EQ(e.exit_code, 4);
    e = run_stop_case([](int out) {
        k_signals_stop_install();
        g_exit_out = out;
        atexit(say_exit_handler_ran);
        raise(SIGINT);
        k_signals_stop_end(0);
    });
    EXPECT_EQ(e.said, "");
    EXPECT_EQ(e.term_signal, SIGINT);
}

/* Without a stop request the exit code stands; a signal inherited as ignored stays ignored. */
TEST(KSignalsStop, NoRequestKeepsTheExitCodeAndAnIgnoredSignalStaysIgnored) {
    Ended e = run_stop_case([](int) {
        k_signals_stop_install();
        exit(3);
    });
    EXPECT_EQ(e.exit_code, 3);
    e = run_stop_case([](int out) {
        signal(SIGHUP, SIG_IGN);
        k_signals_stop_install();
        raise(SIGHUP);
        say(out, "requested=" + std::to_string(k_signals_stop_requested()));
        exit(0);
    });
    EXPECT_EQ(e.said, "requested=0");
    EXPECT_EQ(e.exit_code, 0);
}

/* A thread blocked in a read when the signal lands on it goes on reading: the handler does not
   turn the program's waits into errors. */
TEST(KSignalsStop, ABlockingCallTheSignalLandsOnIsRestarted) {
    const Ended e = run_stop_case([](int out) {
        k_signals_stop_install();
        int p[2];
        if (pipe(p) != 0) return;
        ssize_t got = -2;
        int err = 0;
        std::atomic<bool> reading{false};
        std::thread reader([&] {
            char c;
            reading = true;
            got = read(p[0], &c, 1);
            err = errno;
        });
        /* Only the reader may take the signal. */
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &stop, nullptr);
        while (!reading) std::this_thread::yield();
        usleep(20000); /* into the read: a signal before it is handled the same way */
        kill(getpid(), SIGTERM);
        for (int i = 0; i < 5000 && k_signals_stop_requested() == 0; ++i) usleep(1000);
        if (write(p[1], "x", 1) != 1) return;
        reader.join();
        say(out, "requested=" + std::to_string(k_signals_stop_requested()) + " got=" + std::to_string(got) +
                     (got < 0 ? std::string(" ") + strerror(err) : ""));
        _exit(0);
    });
    EXPECT_EQ(e.said, "requested=" + std::to_string(SIGTERM) + " got=1");
}

/* The context stack */

TEST(KExceptions, PopWithAStatusLandsInTheEnclosingBlock) {
    volatile int landed = 0;
    volatile bool inner_ran = false, after_inner = false;
    push_exception();
    ASSERT_NE(k_exception_top(), nullptr);
    switch (setjmp(k_exception_top()->env)) {
    case 0:
        push_exception();
        if (setjmp(k_exception_top()->env) == 0) {
            inner_ran = true;
            pop_exception(5);
            after_inner = true;
        }
        break;
    case 5:
        landed = 5;
        break;
    default:
        landed = -1;
        break;
    }
    pop_exception(0);
    EXPECT_TRUE(inner_ran);
    EXPECT_FALSE(after_inner);
    EXPECT_EQ(landed, 5);
    EXPECT_EQ(k_exception_top(), nullptr);
}

TEST(KExceptions, StatusZeroAndTheOutermostBlockReturn) {
    push_exception();
    push_exception();
    EXPECT_NE(k_exception_top()->prev, nullptr);
    pop_exception(0);
    EXPECT_EQ(k_exception_top()->prev, nullptr);
    pop_exception(9); /* outermost: nothing to jump to */
    EXPECT_EQ(k_exception_top(), nullptr);
    pop_exception(1); /* empty: nothing happens */
    EXPECT_EQ(k_exception_top(), nullptr);
}

TEST(KExceptions, TryAndRaiseMacros) {
    volatile int caught = 0;
    volatile int outer_caught = 0;
    K_EXCEPTION_TRY() {
        K_EXCEPTION_TRY() { K_EXCEPTION_RAISE(7); }
        else {
            caught = 7;
        }
        pop_exception(3);
    }
    else {
        outer_caught = 3;
    }
    pop_exception(0);
    EXPECT_EQ(caught, 7);
    EXPECT_EQ(outer_caught, 3);
    EXPECT_EQ(k_exception_top(), nullptr);
}

TEST(KExceptions, StacksArePerThread) {
    push_exception();
    EXCEPTION_CONTEXT *mine = k_exception_top();
    EXCEPTION_CONTEXT *theirs = mine;
    std::thread t([&] { theirs = k_exception_top(); });
    t.join();
    EXPECT_EQ(theirs, nullptr);
    pop_exception(0);
}

}  // namespace
