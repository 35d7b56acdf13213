/*
 * Exercises the command line quoting, the program starting and capturing calls and some small
 * utilities by running real programs such as sh, cat, sleep and python3. Quoted lines go from
 * quoted() into parse_command_line(), an independent reader, or are compared with Python's own
 * quoting, so the quoting is not judged by its own code. Spawn tests look at results from outside
 * too: exit codes, files the programs leave in a temporary folder, ps and /proc. Messages are
 * checked through a LogCapture created before the call that logs them. Tests that change PATH or
 * other environment variables put them back, since the whole process shares them.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "k_common.h"
#include "k_log.h"
#include "k_test_support.h"

namespace {

/* The reading rules the quoting is made for: blanks separate outside quotes; 2n backslashes
   before a quote give n and the quote toggles quoting; 2n+1 give n and a literal quote; other
   backslashes are literal. */
std::vector<std::string> parse_command_line(const std::string &line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        // Blanks at the end of the line must not produce one more, empty argument.
        if (i >= line.size()) break;
        std::string arg;
        bool quoted = false;
        // A blank ends the argument only outside quotes. The argument is stored even when nothing
        // was added to it, which is how "" comes back as an empty string.
        while (i < line.size() && (quoted || line[i] != ' ')) {
            size_t slashes = 0;
            while (i < line.size() && line[i] == '\\') {
                ++slashes;
                ++i;
            }
            // Five backslashes and a quote show both rules: 5 / 2 = 2 backslashes are kept, and
            // the odd one left over makes the quote literal. With four, two are kept and the quote
            // opens or closes quoting without being stored.
            if (i < line.size() && line[i] == '"') {
                arg.append(slashes / 2, '\\');
                if (slashes % 2) {
                    arg += '"';
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg.append(slashes, '\\');
                // The run of backslashes may have ended at the end of the line or at a separating
                // blank, so the loop's condition is tested again before a character is taken.
                if (i < line.size() && (quoted || line[i] != ' ')) arg += line[i++];
            }
        }
        out.push_back(arg);
    }
    return out;
}

// Builds one line by passing the same buffer and length to each call, so later arguments are
// appended behind earlier ones. The string is cut by the returned length, not by a terminator. A
// refused argument marks the test as failed but does not stop the loop.
std::string quoted(const std::vector<std::string> &args) {
    std::vector<char> line(K_CMDLINE_MAX + 1, 0);
    size_t len = 0;
    for (const std::string &a : args) EXPECT_TRUE(k_append_quoted_arg(line.data(), &len, a.c_str()));
    return std::string(line.data(), len);
}

TEST(KAppendQuotedArg, QuotesEveryArgument) {
    struct Case {
        const char *arg, *want;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},       {"", "\"\""},
        {"dir\\", "\"dir\\\\\""},     {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""}, {"c:\\x\\y", "\"c:\\x\\y\""},
    };
    for (const Case &c : cases) EXPECT_EQ(quoted({c.arg}), c.want) << c.arg;
    // The separating blank belongs to the second argument; a line with a single argument has none.
    EXPECT_EQ(quoted({"a", "b c"}), "\"a\" \"b c\"");
}

TEST(KAppendQuotedArg, RoundTripsThroughTheReadingRules) {
    std::mt19937 rng(1156);
    // The alphabet has six characters, so 0 to 5 picks each of them but not the string's
    // terminating zero. A length of 0 brings in empty arguments, and the fixed seed makes a
    // failing case repeatable.
    std::uniform_int_distribution<int> count(1, 5), len(0, 8), pick(0, 5);
    const char alphabet[] = "a \\\"\tb";
    for (int i = 0; i < 3000; ++i) {
        std::vector<std::string> args(count(rng));
        for (std::string &a : args)
            for (int n = len(rng); n > 0; --n) a += alphabet[pick(rng)];
        ASSERT_EQ(parse_command_line(quoted(args)), args) << quoted(args);
    }
}

TEST(KAppendQuotedArg, AgreesWithPythonList2cmdlineWhereABlankIsQuoted) {
    std::mt19937 rng(32767);
    std::uniform_int_distribution<int> len(1, 8), pick(0, 4);
    const char alphabet[] = "a \\\"b";
    std::string input;
    std::vector<std::string> args;
    while (args.size() < 200) {
        std::string a;
        for (int n = len(rng); n > 0; --n) a += alphabet[pick(rng)];
        // Python's list2cmdline leaves a nonempty argument without blanks or tabs unquoted,
        // whereas k_append_quoted_arg quotes such arguments too. Only arguments with a blank can
        // be compared as text.
        if (a.find(' ') == std::string::npos) continue;
        args.push_back(a);
        input += a + "\n";
    }
    ktest::TempDir tmp;
    // Each argument travels as one input line, which works because the alphabet has no line end.
    // The last line end leaves an empty piece after the split, and [:-1] drops it.
    ktest::write_file(tmp.file("l2c.py"), "import subprocess, sys\n"
                                          "for line in sys.stdin.read().split('\\n')[:-1]:\n"
                                          "    print(subprocess.list2cmdline([line]))\n");
    std::string out;
    ASSERT_EQ(ktest::run_command_with_input("python3 '" + tmp.file("l2c.py") + "'", input, &out), 0);
    std::string want;
    for (const std::string &a : args) want += quoted({a}) + "\n";
    EXPECT_EQ(out, want);
}

TEST(KAppendQuotedArg, HoldsExactlyTheLongestLine) {
    std::vector<char> line(K_CMDLINE_MAX + 1, 0);
    size_t len = 0;
    ASSERT_TRUE(k_append_quoted_arg(line.data(), &len, "p"));
    // After "p" with its quotes len is 3. The next argument costs a blank and two quotes, the 3
    // subtracted here, so this one fills the line to exactly K_CMDLINE_MAX.
    const std::string fits(K_CMDLINE_MAX - len - 3, 'x');
    size_t len2 = len;
    EXPECT_TRUE(k_append_quoted_arg(line.data(), &len2, fits.c_str()));
    EXPECT_EQ(len2, static_cast<size_t>(K_CMDLINE_MAX));
    size_t len3 = len;
    EXPECT_FALSE(k_append_quoted_arg(line.data(), &len3, (fits + "x").c_str()));
    // A refused argument leaves the length as it was, so the caller still knows where the accepted
    // part ends.
    EXPECT_EQ(len3, len);

    ktest::LogCapture log(LOG_ERR);
    // This argument alone has the maximum length, so its quotes already push it over the limit
    // whatever the program's name takes.
    const std::string huge(K_CMDLINE_MAX, 'y');
    const char *args[] = {huge.c_str(), nullptr};
    int code = 0;
    EXPECT_FALSE(k_spawn_wait("true", args, &code));
    EXPECT_EQ(code, -1);
    EXPECT_TRUE(log.contains("k_spawn_wait: the command line is too long"));
    EXPECT_FALSE(k_spawn_capture("true", args, 0, 0, nullptr, nullptr, nullptr));
    EXPECT_TRUE(log.contains("k_spawn_capture: the command line is too long"));
}

/* Waiting */

TEST(KSpawnWait, ReportsTheExitCode) {
    const char *three[] = {"-c", "exit 3", nullptr};
    int code = 0;
    // The result is true only for exit code 0 in these cases; a program that ran and failed gives
    // false with its own code, and one that could not be started gives false with -1.
    EXPECT_FALSE(k_spawn_wait("sh", three, &code));
    EXPECT_EQ(code, 3);
    EXPECT_TRUE(k_spawn_wait("true", nullptr, &code));
    EXPECT_EQ(code, 0);
    ktest::LogCapture log(LOG_ERR);
    EXPECT_FALSE(k_spawn_wait("/nonexistent/program", nullptr, &code));
    EXPECT_EQ(code, -1);
    // The number in brackets is errno, here 2 for ENOENT.
    EXPECT_TRUE(log.contains("k_spawn_wait: cannot start /nonexistent/program (2)"));
}

TEST(KSpawnWait, CancelStopsTheProgram) {
    int cancel = 0;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // The waiting thread reads the flag while this one writes it, so the store must be atomic.
        // Both lambda and call use the local variable, which is why the thread is joined before
        // the test ends.
        __atomic_store_n(&cancel, 1, __ATOMIC_RELAXED);
    });
    const char *args[] = {"30", nullptr};
    int code = 0;
    ktest::LogCapture log(LOG_NOTICE);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(k_spawn_wait_cancel("sleep", args, &code, &cancel));
    stopper.join();
    EXPECT_EQ(code, -1);
    // The program would sleep for 30 seconds, so returning within 20 shows that it was stopped and
    // not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(log.contains("k_spawn_wait_cancel: sleep stopped"));
}

TEST(KSpawnWait, InheritsNoDescriptorOfTheCaller) {
    ktest::TempDir tmp;
    const int fd = open(tmp.file("held").c_str(), O_WRONLY | O_CREAT, 0600); /* not close-on-exec */
    // Descriptors 0 to 2 are the standard streams, which a child has anyway, so the check would
    // mean nothing for them.
    ASSERT_GE(fd, 3);
    // The shell looks into its own descriptor table and exits with 0 only if this number is not
    // open there. Both ways of starting a program are put to the same check.
    const std::string check = "test ! -e /proc/self/fd/" + std::to_string(fd);
    const char *args[] = {"-c", check.c_str(), nullptr};
    int code = -1;
    EXPECT_TRUE(k_spawn_wait("sh", args, &code));
    K_STR *out = nullptr;
    EXPECT_TRUE(k_spawn_capture("sh", args, 0, 0, &out, &code, nullptr));
    free_kstr(out);
    close(fd);
}

TEST(KSpawnDetached, StartsAndReapsTheProgram) {
    ktest::TempDir tmp;
    const std::string script = "echo started > '" + tmp.file("mark") + "'";
    const char *args[] = {"-c", script.c_str(), nullptr};
    ASSERT_TRUE(k_spawn_detached("sh", args));
    // The flag stays true until no child is in state Z and the script's mark is complete, so a
    // program that has not run yet cannot pass as reaped. The test never waits for the child
    // itself. It polls up to 200 times, 20 ms apart, about 4 seconds plus the time ps takes.
    bool zombie = true;
    for (int i = 0; i < 200 && zombie; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::string ps;
        ktest::run_command("ps -o stat= --ppid " + std::to_string(getpid()), &ps);
        zombie = ps.find('Z') != std::string::npos || ktest::read_file(tmp.file("mark")) != "started\n";
    }
    EXPECT_FALSE(zombie);
}

/* Pipes */

TEST(KSpawnPipe, WritesToAProgramsInputAndReadsItsOutput) {
    ktest::TempDir tmp;
    K_SPAWN_PIPE *in = k_spawn_pipe_open("cat", nullptr, tmp.file("out").c_str());
    ASSERT_NE(in, nullptr);
    EXPECT_TRUE(k_spawn_pipe_write(in, "hello pipe", 10));
    // Writing nothing succeeds, even from a null pointer.
    EXPECT_TRUE(k_spawn_pipe_write(in, nullptr, 0));
    char buf[4];
    ktest::LogCapture log(LOG_ERR);
    // A pipe works in one direction only: reading from one opened for writing gives -1, which
    // differs from the 0 that marks the end of output further down.
    EXPECT_EQ(k_spawn_pipe_read(in, buf, sizeof buf), -1);
    EXPECT_TRUE(log.contains("k_spawn_pipe_read: cat was started to be written to"));
    int code = -1;
    // Closing ends cat's input and waits for it to exit, so the output file is complete when it is
    // read below. The caller's pointer is set to null.
    EXPECT_TRUE(k_spawn_pipe_close(&in, 0, &code));
    EXPECT_EQ(in, nullptr);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ktest::read_file(tmp.file("out")), "hello pipe");

    const char *args[] = {"-c", "printf 'abc'; printf 'err' >&2; exit 4", nullptr};
    K_SPAWN_PIPE *out = k_spawn_pipe_open_read("sh", args, tmp.file("err").c_str());
    ASSERT_NE(out, nullptr);
    char got[16] = {};
    EXPECT_EQ(k_spawn_pipe_read(out, got, sizeof got), 3);
    EXPECT_STREQ(got, "abc");
    EXPECT_EQ(k_spawn_pipe_read(out, got, sizeof got), 0);
    EXPECT_FALSE(k_spawn_pipe_write(out, "x", 1));
    EXPECT_TRUE(log.contains("k_spawn_pipe_write: sh was started to be read from"));
    // All output was read without trouble, yet closing gives false because the program's exit code
    // is 4.
    EXPECT_FALSE(k_spawn_pipe_close(&out, 0, &code));
    EXPECT_EQ(code, 4);
    EXPECT_EQ(ktest::read_file(tmp.file("err")), "err");
}

TEST(KSpawnPipe, AReaderGoneFailsTheWriteWithoutSigpipe) {
    K_SPAWN_PIPE *sp = k_spawn_pipe_open("true", nullptr, nullptr);
    ASSERT_NE(sp, nullptr);
    // Gives the program time to exit, so that the pipe has no reader left when the write starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // One MiB is more than a Linux pipe holds by default (64 KiB), so the write could not finish
    // in the buffer alone if the program were still there.
    const std::string data(1 << 20, 'z');
    ktest::LogCapture log(LOG_ERR);
    EXPECT_FALSE(k_spawn_pipe_write(sp, data.data(), data.size()));
    // 32 is EPIPE on Linux.
    EXPECT_TRUE(log.contains("k_spawn_pipe_write: true stopped reading (32)"));
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE that was merely blocked during the write would still be pending here and would
    // strike once unblocked.
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    int code = -1;
    // The failed write does not count against the program, which exited with 0.
    EXPECT_TRUE(k_spawn_pipe_close(&sp, 0, &code));
}

TEST(KSpawnPipe, KilledProgramGivesFalseAndMinusOne) {
    const char *args[] = {"30", nullptr};
    K_SPAWN_PIPE *sp = k_spawn_pipe_open_read("sleep", args, nullptr);
    ASSERT_NE(sp, nullptr);
    int code = 0;
    // The 1 asks for the program to be killed. A killed program has no exit code of its own, hence
    // -1.
    EXPECT_FALSE(k_spawn_pipe_close(&sp, 1, &code));
    EXPECT_EQ(code, -1);
    EXPECT_EQ(sp, nullptr);
}

/* Captures */

TEST(KCapture, KeepsTheFirstLimitBytesOfALargeOutput) {
    K_STR *out = nullptr;
    int code = -1, flags = 0;
    EXPECT_TRUE(k_shell_capture("head -c 10000000 /dev/zero; echo done >&2", 0, 1 << 20, &out, &code, &flags));
    ASSERT_NE(out, nullptr);
    // Of 10000000 bytes the first 1 << 20 = 1048576 are kept. Cutting the output sets a flag but
    // is not a failure: the result is still true and the code is that of the shell's last command,
    // the echo.
    EXPECT_EQ(out->written, static_cast<size_t>(1 << 20));
    EXPECT_EQ(std::string(out->data, 16), std::string(16, '\0'));
    EXPECT_EQ(flags, K_CAPTURE_TRUNCATED);
    EXPECT_EQ(code, 0);
    free_kstr(out);
}

TEST(KCapture, InterleavesOutputAndErrorsAndKeepsTheExitCode) {
    K_STR *out = nullptr;
    int code = -1, flags = -1;
    const char *args[] = {"-c", "echo one; echo two >&2; exit 3", nullptr};
    // The limit of 0 does not mean zero bytes, as the full eight arrive. flags starts at -1 to
    // show that the call writes it even when there is nothing to report.
    EXPECT_FALSE(k_spawn_capture("sh", args, 5000, 0, &out, &code, &flags));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(out->data, out->written), "one\ntwo\n");
    EXPECT_EQ(code, 3);
    EXPECT_EQ(flags, 0);
    free_kstr(out);
    EXPECT_TRUE(k_shell_capture("cat", 5000, 0, &out, &code, &flags)); /* its input is empty */
    EXPECT_EQ(out->written, 0u);
    free_kstr(out);
}

// True when /proc has no entry for the process or shows it as a zombie. A killed orphan can stay
// in state Z until its new parent reaps it, and it counts as gone. The state letter follows the
// command name's closing bracket, hence the pattern.
bool process_gone(const std::string &pid) {
    const std::string stat = ktest::read_file("/proc/" + pid + "/stat");
    return stat.empty() || stat.find(") Z ") != std::string::npos;
}

TEST(KCapture, StopsAProgramThatShutItsOutputAtTheLimitWithItsChildren) {
    ktest::TempDir tmp;
    // The shell shuts both its outputs, so the capture sees their end while the program runs on.
    // The call must still hold to the time limit of 500 ms. The background sleep's process id is
    // saved so that the test can see whether it was stopped as well.
    const std::string command = "echo before; exec >&- 2>&-; sleep 30 & echo $! > '" + tmp.file("child") + "'; sleep 30";
    K_STR *out = nullptr;
    int code = 0, flags = 0;
    ktest::LogCapture log(LOG_NOTICE);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(k_shell_capture(command.c_str(), 500, 0, &out, &code, &flags));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(out->data, out->written), "before\n");
    EXPECT_EQ(code, -1);
    EXPECT_EQ(flags, K_CAPTURE_TIMED_OUT);
    EXPECT_TRUE(log.contains("k_shell_capture: /bin/sh stopped after 500 msecs"));
    free_kstr(out);
    std::string child = ktest::read_file(tmp.file("child"));
    while (!child.empty() && child.back() == '\n') child.pop_back();
    ASSERT_FALSE(child.empty());
    bool gone = false;
    // The grandchild may vanish a little after the call returns, so it is looked for up to 100
    // times, 20 ms apart.
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = process_gone(child);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone) << "grandchild " << child;
}

TEST(KCapture, NullOutputIsFreedAndMissingProgramFails) {
    int code = 0, flags = 0;
    EXPECT_TRUE(k_shell_capture("echo x", 0, 0, nullptr, &code, &flags));
    ktest::LogCapture log(LOG_ERR);
    // Starts as a non-null value that must not be used, so the check below proves that a failed
    // start sets the output to null.
    K_STR *out = reinterpret_cast<K_STR *>(1);
    EXPECT_FALSE(k_spawn_capture("/nonexistent/tool", nullptr, 0, 0, &out, &code, &flags));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(code, -1);
    EXPECT_TRUE(log.contains("k_spawn_capture: cannot start /nonexistent/tool (2)"));
}

/* popen and the default application */

TEST(KPopen, JoinsTheLinesWithoutTheirEnds) {
    K_STR *out = nullptr;
    int code = -1;
    // Unlike k_spawn_wait, this gives true although the command exits with 2; the exit code is
    // reported only through the last argument.
    EXPECT_TRUE(k_popen("printf 'a\\nb\\n'; exit 2", 64, &out, &code));
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out->data, "ab");
    EXPECT_EQ(code, 2);
    free_kstr(out);
    /* A piece is read_buf_size - 1 bytes at most: a long line arrives in pieces, joined again. */
    EXPECT_TRUE(k_popen("printf 'abcdefgh\\n'", 3, &out, &code));
    // With a size of 3 the pieces are ab, cd, ef, gh and then the line end alone, which adds
    // nothing.
    EXPECT_STREQ(out->data, "abcdefgh");
    free_kstr(out);
    ktest::LogCapture log(LOG_ERR);
    // One byte has room for the terminator only, so no piece could ever carry a character.
    EXPECT_FALSE(k_popen("echo x", 1, &out, &code));
    EXPECT_FALSE(k_popen("echo x", 0, &out, &code));
    EXPECT_TRUE(log.contains("read_buf_size 1 is too small"));
    EXPECT_FALSE(k_popen("echo x", 65537, &out, &code));
    EXPECT_TRUE(log.contains("read_buf_size 65537 exceeds safe stack limit"));
    // fgets takes its size as an int, so a value above 2147483647 could not be passed on and has
    // its own message.
    EXPECT_FALSE(k_popen("echo x", 3000000000u, &out, &code));
    EXPECT_TRUE(log.contains("read_buf_size buffer size is too large for fgets (3000000000>2147483647)"));
}

TEST(KOpenWithDefault, HandsThePathToXdgOpenAsOneArgument) {
    ktest::TempDir tmp;
    ktest::write_file(tmp.file("xdg-open"), "#!/bin/sh\nprintf '%s|' \"$@\" > \"$(dirname \"$0\")/called\"\n"
                                            "case \"$1\" in *fail*) exit 4;; esac\n");
    ASSERT_EQ(chmod(tmp.file("xdg-open").c_str(), 0700), 0);
    const std::string old_path = getenv("PATH") ? getenv("PATH") : "";
    // The folder goes first in PATH so that the script is found before an installed xdg-open. The
    // checks that can leave the test early stand before this line; those after it let it run on to
    // the line that restores PATH.
    setenv("PATH", (tmp.path() + ":" + old_path).c_str(), 1);
    EXPECT_TRUE(k_open_with_default("my file; $(rm -rf x).txt"));
    EXPECT_EQ(ktest::read_file(tmp.file("called")), "my file; $(rm -rf x).txt|");
    ktest::LogCapture log(LOG_ERR);
    EXPECT_FALSE(k_open_with_default("will fail"));
    EXPECT_TRUE(log.contains("k_open_with_default: cannot open will fail (4)"));
    setenv("PATH", old_path.c_str(), 1);
}

/* Utilities */

TEST(KGetHostName, AgreesWithPythonAndCutsTheFallback) {
    std::vector<std::string> want;
    ASSERT_TRUE(ktest::command_lines("python3 -c 'import socket; print(socket.gethostname())'", &want));
    ASSERT_EQ(want.size(), 1u);
    char name[256];
    ASSERT_TRUE(k_get_host_name(name, sizeof name));
    EXPECT_EQ(name, want[0]);
    char small[4];
    // A host name of up to three characters fits into four bytes and would succeed, so the
    // fallback is checked only for longer names. It is cut to three characters and the terminator.
    if (want[0].size() >= sizeof small) {
        EXPECT_FALSE(k_get_host_name(small, sizeof small));
        EXPECT_STREQ(small, "Unk");
    }
    EXPECT_FALSE(k_get_host_name(nullptr, 10));
    EXPECT_FALSE(k_get_host_name(name, 0));
}

TEST(KFileExists, WantsAReadableFileThatIsNotAFolder) {
    ktest::TempDir tmp;
    ktest::write_file(tmp.file("f"), "x");
    EXPECT_TRUE(k_file_exists(tmp.file("f").c_str()));
    EXPECT_FALSE(k_file_exists(tmp.path().c_str()));
    EXPECT_FALSE(k_file_exists(tmp.file("missing").c_str()));
    EXPECT_FALSE(k_file_exists(nullptr));
}

TEST(KGetProgram, DirAndNameOfTheRunningProgram) {
    char exe[PATH_MAX] = {};
    // readlink writes no terminator. The zeroed buffer and the byte held back supply it.
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    char *dir = k_get_program_dir();
    char *name = k_get_program_name();
    ASSERT_NE(dir, nullptr);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(dir) + "/" + name, exe);
    // Ties the test to its executable's name: renaming the build target means changing this line.
    EXPECT_STREQ(name, "test_k_common");
    // Both strings are separate allocations owned by the caller.
    free(dir);
    free(name);
}

TEST(KGetFileExtension, TakesTheLastDotOfTheLastPart) {
    struct Case {
        const char *path, *want;
    };
    // A dot that begins the last part or ends the name starts no extension, and both kinds of
    // slash separate parts, so dir.d/file has none.
    const Case cases[] = {{"archive.tar.gz", ".gz"}, {"dir.d/file", ""}, {".profile", ""}, {"dir/.profile", ""},
                          {"name.", ""},             {"", ""},           {"a", ""},         {"a.b", ".b"},
                          {"dir\\x.txt", ".txt"},    {"dir\\.x", ""},    {"x.", ""},        {"..", ""}};
    for (const Case &c : cases) EXPECT_STREQ(k_get_file_extension(c.path), c.want) << c.path;
    const char *p = "file.c";
    // The result points into the path passed in, here at the dot after four characters. It is not
    // to be freed and lives only as long as the path.
    EXPECT_EQ(k_get_file_extension(p), p + 4);
    EXPECT_STREQ(k_get_file_extension(nullptr), "");
}

TEST(LogEnvironment, MasksSecretsAndHonoursTheLevel) {
    setenv("KTEST_PLAIN_VALUE", "visible", 1);
    setenv("KTEST_API_TOKEN", "s3cr3t-value", 1);
    // The lower-case name shows that the match for masking does not depend on upper case.
    setenv("KTEST_db_password", "hunter2", 1);
    {
        ktest::LogCapture log(LOG_INFO);
        EXPECT_NE(log_environment(LOG_INFO), 0);
        EXPECT_TRUE(log.contains("env: KTEST_PLAIN_VALUE=visible"));
        EXPECT_TRUE(log.contains("env: KTEST_API_TOKEN=***"));
        EXPECT_TRUE(log.contains("env: KTEST_db_password=***"));
        EXPECT_FALSE(log.contains("s3cr3t"));
        EXPECT_FALSE(log.contains("hunter2"));
    }
    {
        ktest::LogCapture log(LOG_NOTICE);
        // Debug is less severe than the notice level captured here, so nothing may be logged.
        log_environment(LOG_DEBUG);
        EXPECT_EQ(log.text(), "");
    }
    unsetenv("KTEST_PLAIN_VALUE");
    unsetenv("KTEST_API_TOKEN");
    unsetenv("KTEST_db_password");
}

TEST(KExitWithMessage, WritesTheMessageAndExitsWithOne) {
    ktest::TempDir tmp;
    const std::string path = tmp.file("stderr");
    const std::string longer(2000, 'm');
    // The function ends its process, so it runs in a child whose exit status comes back here. The
    // child's standard error is redirected to the file first.
    const int status = ktest::run_in_child([&]() -> int {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        k_exit_with_message("fatal %d: %s", 7, longer.c_str());
    });
    EXPECT_EQ(status, 1);
    const std::string got = ktest::read_file(path);
    // The whole text would be 9 + 2000 = 2009 characters; it is cut to 1023, and no line end is
    // added.
    EXPECT_EQ(got.size(), 1023u);
    EXPECT_EQ(got.rfind("fatal 7: mmm", 0), 0u);
}

TEST(KCharsToStr, WritesTheCharactersUpToZero) {
    char buf[8];
    // The final 0 ends both the argument list and the string, so it must not be left out. The
    // result can be used directly in an expression, and a leading 0 gives an empty string.
    EXPECT_STREQ(k_chars_to_str(buf, 'a', 'b', 0), "ab");
    EXPECT_STREQ(k_chars_to_str(buf, 0), "");
    EXPECT_STREQ(k_chars_to_str(buf, 'x', 'y', 'z', 0), "xyz");
}

}  // namespace
