/* Helpers shared by the test programs: capturing the log, temporary folders, and running the
   independent reference tools (python3, openssl, lz4 ...) as child processes. */
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace ktest {

/* Sends the log to a private file at the given level for the capture's lifetime, then restores
   standard error and the quiet level. */
class LogCapture {
public:
    explicit LogCapture(int level = 7);
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::string text() const;                       /* everything logged so far */
    std::vector<std::string> lines() const;         /* one entry per line, newline removed */
    bool contains(const std::string &needle) const; /* a substring of text() */
    void clear();                                   /* forget what was logged so far */
    FILE *stream() const { return file_; }

private:
    FILE *file_;
};

/* A fresh folder under the system's temporary folder, removed with its content at the end. */
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

/* Runs a shell command, returns its exit status (-1 when it could not run) and its standard
   output in *out when out is given. Commands are the tests' own fixed text. */
int run_command(const std::string &command, std::string *out = nullptr);
/* The lines a command writes to standard output (newlines removed); false when it did not exit
   with status 0. */
bool command_lines(const std::string &command, std::vector<std::string> *lines);
/* The same with input as the command's standard input (through a temporary file). */
int run_command_with_input(const std::string &command, const std::string &input, std::string *out = nullptr);
/* Runs python3 on a script below the tests folder ("client/data/x.py") with its arguments and the
   input; the script's standard output, "" when it failed (the test then fails too). */
std::string run_python_script(const std::string &script, const std::string &args, const std::string &input);

/* True when an allocation no allocator can serve comes back as NULL. Under ASan that needs
   ASAN_OPTIONS with allocator_may_return_null=1 (the test script sets it); otherwise ASan aborts
   the program, so tests of allocation failures skip themselves. */
bool huge_allocations_fail_cleanly();
#define KTEST_SKIP_UNLESS_HUGE_ALLOCATIONS_FAIL()                                                           \
    do {                                                                                                    \
        if (!ktest::huge_allocations_fail_cleanly())                                                        \
            GTEST_SKIP() << "ASan aborts on huge allocations unless ASAN_OPTIONS has allocator_may_return_null=1"; \
    } while (0)

/* Runs body in a forked child and returns its exit status (body's result), or -1 when the child
   could not start or did not exit normally. For limits a test must not set on itself (a file
   size limit to make writes fail, say). */
int run_in_child(const std::function<int()> &body);

/* Debian's own interpreter when it is there (it starts many times faster than a version
   manager's shim first on PATH), else "python3". For scripts that need only the standard library. */
std::string python3();

/* True when the program is on PATH. */
bool have_program(const std::string &name);

/* Gives each character of text (UTF-8, no quotes) that DISPLAY's keymap lacks a key of its own
   (tests/src/data/x_bind_chars.py, Debian's python3 with python3-xlib), so that xdotool types it
   through that key instead of binding a spare one for the moment of the press, which a busy client
   reads too late. Call while a client (the test's display) is connected: an X server with no
   client left resets its keymap. False when it could not. */
bool x_bind_chars(const std::string &text);

/* Starts openbox on DISPLAY's X server and waits, by the clock, until it manages new windows
   (tests/src/data/openbox_up.sh, which starts it again when a busy machine lost it). Its process
   id, which the caller stops, or -1 when none took the screen. */
int start_openbox();

/* How many times a secret stands in this process's writable memory (heap, stacks, anonymous
   maps, data), read through /proc/self/mem, so that a test can show a secret left no copy behind.
   The secret is given masked (each byte XOR-ed with mask) and never stands unmasked in the search
   itself. Regions over MEMORY_SCAN_REGION_MAX (a sanitizer's shadow) are left out. -1 when the
   memory cannot be read. */
#define MEMORY_SCAN_REGION_MAX (1ull << 30)
long memory_count(const std::string &masked, unsigned char mask);

/* How often needle occurs in text (overlapping ones each). */
inline int count_of(const std::string &text, const std::string &needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &content);

/* The repository folder and the tests folder, for scripts and data that tests use. */
std::string source_dir();
std::string test_dir();

}  // namespace ktest
