/* The client's start-up. The configuration load of a whole settings file against cJSON_Parse of
   the same text (what the load adds: the file read, the C-locale switch, 80 typed reads and the
   range check). The cold start to the main menu (the program's --measure-cold-start, as a whole
   command) against a bare Allegro program with the same add-ons, null audio with 16 samples, a
   display, a font (the one the client picks: its locale's, else its own), timers and a queue: both
   run 10 times, interleaved, in one benchmark; the medians and their ratio are the counters (goal:
   at most 1.3). Without DISPLAY the cold start runs under an Xvfb of its own. */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cjson/cJSON.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "bench_check.h"
#include "config.h"
#include "k_log.h"
#include "localization.h"
#include "startup.h"

extern char **environ;

namespace {

/* A settings file as the client writes it, in a temporary folder for the process. */
const std::string &settings_file() {
    static std::string path = [] {
        char dir[] = "/tmp/kestova-bench-config-XXXXXX";
        if (!mkdtemp(dir)) abort();
        std::string p = std::string(dir) + "/client.json";
        set_log_level(LOG_QUIET);
        ClientConfig c;
        client_config_defaults(&c);
        if (client_config_save(&c, p.c_str()) != 0) abort();
        return p;
    }();
    return path;
}

std::string read_all(const std::string &path) {
    std::string out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) abort();
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

void BM_ClientConfigLoad(benchmark::State &state) {
    const std::string &path = settings_file();
    set_log_level(LOG_QUIET);
    for (auto _ : state) {
        ClientConfig c;
        client_config_defaults(&c);
        benchmark::DoNotOptimize(client_config_load(&c, path.c_str()));
        benchmark::DoNotOptimize(c.screen_w);
    }
}
BENCHMARK(BM_ClientConfigLoad);

void BM_ClientConfigLoad_Reference_cJSON_Parse(benchmark::State &state) {
    const std::string text = read_all(settings_file());
    for (auto _ : state) {
        cJSON *doc = cJSON_Parse(text.c_str());
        benchmark::DoNotOptimize(doc);
        cJSON_Delete(doc);
    }
}
BENCHMARK(BM_ClientConfigLoad_Reference_cJSON_Parse);

/* ------------------------------------------------------------------------------------------ */

double now_ms() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

/* Runs argv in cwd with its standard output thrown away and its error output in err_path; the
   wall time of the whole command in ms, or -1 when it did not exit with 0. */
double time_command(const std::vector<std::string> &args, const std::string &cwd, const std::string &err_path) {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string prev = [] {
        char buf[4096];
        return std::string(getcwd(buf, sizeof buf) ? buf : ".");
    }();
    if (chdir(cwd.c_str()) != 0) return -1;
    const double start = now_ms();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (chdir(prev.c_str()) != 0) return -1;
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    const double took = now_ms() - start;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

/* The first line a failed program wrote to its error output. */
std::string first_line(const std::string &path) {
    FILE *f = fopen(path.c_str(), "r");
    if (!f) return "";
    char line[512] = "";
    if (!fgets(line, sizeof line, f)) line[0] = '\0';
    fclose(f);
    line[strcspn(line, "\n")] = '\0';
    return line;
}

/* The font files the client tries, in its order, when it starts in the package folder: its
   configuration's locale names one, the game's own comes after it. */
std::vector<std::string> client_font_choices(const std::string &package) {
    std::vector<std::string> out;
    char prev[4096];
    if (!getcwd(prev, sizeof prev) || chdir(package.c_str()) != 0) return out;
    set_log_level(LOG_QUIET);
    ClientConfig c;
    client_config_defaults(&c);
    client_config_load(&c, CLIENT_CONFIG_PATH);
    loc_init(c.active_locale);
    char paths[CLIENT_FONT_CHOICES][CLIENT_FONT_PATH_MAX];
    const int n = client_ui_font_paths(paths);
    for (int i = 0; i < n; ++i) out.push_back(paths[i]);
    loc_shutdown();
    if (chdir(prev) != 0) out.clear();
    return out;
}

/* An X server for the benchmark when none is given; stopped at exit. */
bool ensure_display() {
    const char *d = getenv("DISPLAY");
    if (d && *d) return true;
    static pid_t xvfb = 0;
    int fds[2];
    if (pipe(fds) != 0) return false;
    xvfb = fork();
    if (xvfb == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
               static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char num[32] = {0};
    const ssize_t n = read(fds[0], num, sizeof num - 1);
    close(fds[0]);
    if (n <= 0) return false;
    setenv("DISPLAY", (":" + std::string(num, strcspn(num, "\n"))).c_str(), 1);
    atexit([] {
        if (xvfb > 0) {
            kill(xvfb, SIGTERM);
            waitpid(xvfb, nullptr, 0);
        }
    });
    return true;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_ClientColdStart_VsBareAllegro(benchmark::State &state) {
    if (!ensure_display()) {
        bench_skip_absent(state, "no X server (Xvfb) could be started");
        return;
    }
    setenv("ALSOFT_DRIVERS", "null", 1);
    const std::string package = KESTOVA_PACKAGE_DIR;
    const std::vector<std::string> client = {KESTOVA_CLIENT_PROGRAM, "--measure-cold-start"};
    std::vector<std::string> reference = {KESTOVA_COLD_START_REFERENCE};
    for (const std::string &font : client_font_choices(package)) reference.push_back(font);
    char err_dir[] = "/tmp/kestova-bench-cold-XXXXXX";
    if (!mkdtemp(err_dir)) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const std::string client_err = std::string(err_dir) + "/client.err";
    const std::string reference_err = std::string(err_dir) + "/reference.err";
    const int runs = bench_brief_or(1, 10);
    std::vector<double> client_ms, reference_ms;
    std::string failure;
    for (auto _ : state) {
        /* One warm-up run each fills the page cache, then the two alternate. */
        time_command(client, package, client_err);
        time_command(reference, package, reference_err);
        for (int i = 0; i < runs && failure.empty(); ++i) {
            const double c = time_command(client, package, client_err);
            const double r = time_command(reference, package, reference_err);
            if (c < 0)
                failure = "the client did not start and exit with 0: " + first_line(client_err);
            else if (r < 0)
                failure = "the reference program did not start and exit with 0: " + first_line(reference_err);
            client_ms.push_back(c);
            reference_ms.push_back(r);
        }
    }
    unlink(client_err.c_str());
    unlink(reference_err.c_str());
    rmdir(err_dir);
    if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    const double mc = median(client_ms), mr = median(reference_ms);
    state.counters["client_median_ms"] = mc;
    state.counters["reference_median_ms"] = mr;
    state.counters["ratio"] = mr > 0 ? mc / mr : 0;
}
BENCHMARK(BM_ClientColdStart_VsBareAllegro)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
