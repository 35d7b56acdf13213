#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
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
