/*
 * Gives tests their surroundings: a captured log, throwaway folders, child processes and a search
 * of the process's own memory. The command helpers all end in run_command, which collects the
 * output and turns the wait status into an exit code or -1. Input for a command travels through a
 * file in a TempDir that lives until the command has ended. LogCapture and TempDir tie their
 * clean-up to scope, so a test that leaves early still undoes them.
 */
#include "k_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include "k_log.h"

namespace ktest {

LogCapture::LogCapture(int level) : file_(tmpfile()) {
    if (!file_) throw std::runtime_error("tmpfile failed");
    set_log_file_fd(file_);
    set_log_level(level);
}

// The log is pointed back at stderr before the file is closed, so the logger is not left with a
// closed stream. Fixed settings are restored rather than the previous ones, so an inner capture
// that ends also ends the outer one's logging.
LogCapture::~LogCapture() {
    set_log_level(LOG_QUIET);
    set_log_file_fd(stderr);
    fclose(file_);
}

std::string LogCapture::text() const {
    fflush(file_);
    long end = ftell(file_);
    std::string out;
    if (end > 0) {
        out.resize((size_t)end);
        rewind(file_);
        size_t got = fread(out.data(), 1, out.size(), file_);
        out.resize(got);
    }
    // Reading moved the shared file position, so it goes back to the end; otherwise the next log
    // line would overwrite earlier text.
    fseek(file_, 0, SEEK_END);
    return out;
}

std::vector<std::string> LogCapture::lines() const {
    std::vector<std::string> out;
    std::istringstream in(text());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool LogCapture::contains(const std::string &needle) const { return text().find(needle) != std::string::npos; }


void LogCapture::clear() {
    fflush(file_);
    if (ftruncate(fileno(file_), 0) != 0) throw std::runtime_error("ftruncate failed");
    // ftruncate leaves the position where it was, and writing on from there would fill the gap
    // before it with zero bytes.
    rewind(file_);
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestova-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form reports failure without a filesystem_error, which must not leave a
    // destructor.
    std::filesystem::remove_all(path_, ec);
}

int run_command(const std::string &command, std::string *out) {
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
    int status = pclose(pipe);
    if (out) *out = text;
    if (status == -1) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_in_child(const std::function<int()> &body) {
    // Output still buffered at the fork would exist in both processes and could be written twice.
    // _exit flushes nothing, so body must flush what it prints through stdio. Only the low 8 bits
    // of its result arrive: 256 reads as 0.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) _exit(body());
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool command_lines(const std::string &command, std::vector<std::string> *lines) {
    std::string out;
    const int rc = run_command(command, &out);
    if (lines) {
        lines->clear();
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) lines->push_back(line);
    }
    return rc == 0;
}

int run_command_with_input(const std::string &command, const std::string &input, std::string *out) {
    TempDir tmp;
    write_file(tmp.file("stdin"), input);
    // The redirection is appended to the text, so in a pipeline or list it feeds the last command
    // only.
    return run_command(command + " < '" + tmp.file("stdin") + "'", out);
}

std::string run_python_script(const std::string &script, const std::string &args, const std::string &input) {
    std::string out;
    const int rc = run_command_with_input("python3 '" + test_dir() + "/" + script + "' " + args, input, &out);
    EXPECT_EQ(rc, 0) << script << " " << args;
    return rc == 0 ? out : std::string();
}

bool huge_allocations_fail_cleanly() {
#if defined(KESTOVA_ASAN)
    const char *opts = getenv("ASAN_OPTIONS");
    return opts && strstr(opts, "allocator_may_return_null=1");
#else
    return true;
#endif
}

std::string python3() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

bool have_program(const std::string &name) {
    return run_command("command -v '" + name + "' >/dev/null 2>&1") == 0;
}

bool x_bind_chars(const std::string &text) {
    return run_command("/usr/bin/python3 '" + test_dir() + "/src/data/x_bind_chars.py' '" + text + "' >/dev/null 2>&1") == 0;
}

int start_openbox() {
    std::string out;
    if (run_command("bash '" + test_dir() + "/src/data/openbox_up.sh'", &out) != 0) return -1;
    const int pid = atoi(out.c_str());
    // atoi gives 0 for output that does not start with a number, which is reported as -1 like a
    // failed script.
    return pid > 0 ? pid : -1;
}

long memory_count(const std::string &masked, unsigned char mask) {
    /* The search allocates nothing: a block freed just before it keeps its bytes while it runs. */
    constexpr size_t kChunk = 1 << 20, kMaps = 1 << 18;
    static unsigned char chunk[kChunk];
    static char maps[kMaps];
    if (masked.empty()) return 0;
    const int list = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    size_t used = 0;
    for (ssize_t n; list >= 0 && used < kMaps - 1 && (n = read(list, maps + used, kMaps - 1 - used)) > 0;)
        used += static_cast<size_t>(n);
    if (list >= 0) close(list);
    maps[used] = '\0';
    const int mem = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (mem < 0 || used == 0) {
        if (mem >= 0) close(mem);
        return -1;
    }
    const uintptr_t own = reinterpret_cast<uintptr_t>(chunk);
    // Only the first byte is unmasked ahead of time, as a quick filter. The others are unmasked
    // one by one during the comparison, so the whole secret is never put together here.
    const unsigned char first = static_cast<unsigned char>(masked[0]) ^ mask;
    long found = 0;
    for (char *line = maps; line && *line;) {
        char *end = strchr(line, '\n');
        if (end) *end = '\0';
        unsigned long lo = 0, hi = 0;
        char perms[8] = "";
        const bool scan = sscanf(line, "%lx-%lx %7s", &lo, &hi, perms) == 3 && perms[0] == 'r' && perms[1] == 'w' &&
                          hi - lo <= MEMORY_SCAN_REGION_MAX && !strstr(line, "[vvar]");
        line = end ? end + 1 : nullptr;
        /* Chunks overlap by the secret's length less one, so that none is missed at a seam. */
        for (uintptr_t at = lo; scan && at < hi;) {
            const size_t want = std::min<uintptr_t>(kChunk, hi - at);
            const ssize_t got = pread(mem, chunk, want, static_cast<off_t>(at));
            if (got <= 0) break;
            const size_t n = static_cast<size_t>(got);
            // A read that overlaps chunk itself is not searched, because the buffer holds copies
            // of memory read earlier and would add false matches.
            const bool is_own = at < own + kChunk && own < at + n;
            for (size_t i = 0; !is_own && i + masked.size() <= n; ++i) {
                if (chunk[i] != first) continue;
                size_t k = 1;
                while (k < masked.size() && chunk[i + k] == (static_cast<unsigned char>(masked[k]) ^ mask)) ++k;
                if (k == masked.size()) ++found;
            }
            // With n below the secret's length, the step below would be zero or wrap around, and
            // the loop might not end.
            if (n < masked.size() || at + n >= hi) break;
            // For a 16-byte secret a full chunk of 1048576 bytes advances by 1048561. The 15 bytes
            // read again are too few to hold a whole match, so none is counted twice.
            at += n - (masked.size() - 1);
        }
    }
    // The last bytes read may include the secret, and the static buffer would keep them after the
    // return.
    memset(chunk, 0, sizeof chunk);
    close(mem);
    return found;
}

// A file that cannot be opened gives "", the same as an empty one.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), (std::streamsize)content.size());
}

std::string source_dir() { return KESTOVA_SOURCE_DIR; }
std::string test_dir() { return KESTOVA_TEST_DIR; }

}  // namespace ktest
