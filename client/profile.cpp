/*
 * Measures a run of the client frame by frame and reports the result as a CSV table and a printed
 * summary. Parsing the command line fills the shared record g_profile. A sample store of the
 * requested size is then allocated, and recording starts when the caller says so. The drawing code
 * adds to g_profile_acc and g_draw_calls during a frame, and each recorded frame moves those
 * totals into one sample and zeroes them. Once the store is full the recorder returns 1, and the
 * dump must come before the store is freed, because it reads the samples directly.
 */
#include "profile.h"

#include <openssl/crypto.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "def_table.h"
#include "gl_draw_tap.h"
#include "k_files.h"
#include "k_log.h"
#include "k_str_utils.h"

// The values follow the field order of ProfileState, so a field added in the middle there needs
// its value at the same place here. The -1 is move_dir, where 0 would already be a facing.
ProfileState g_profile = {0, PROFILE_FRAMES_DEFAULT, 42, "", "", -1, 0, nullptr, 0, 0, 0, 0.0, 0.0, 0, 0};
ProfileAccumulators g_profile_acc = {};
int32_t g_draw_calls = 0;

// The two sources have different bases: the OpenGL count is not reset here, while g_draw_calls
// restarts with each recorded frame. A per-frame figure therefore has to be taken as a difference
// for the first and as it stands for the second.
int64_t profile_draws_now(void) {
    const int64_t gl = gl_draw_tap_count();
    return gl > 0 ? gl : g_draw_calls;
}

namespace {

/* Where the run reads the process's memory figures and where it last wrote its table. */
struct ProfileFiles {
    const char *status_path;
    char csv_path[PROFILE_STATUS_LINE_SIZE];
};
ProfileFiles g_files = {"/proc/self/status", ""};
int64_t g_draws_at_sample = 0; /* profile_draws_now() when the last sample was taken */

bool starts_with_dash(const char *s) { return s && s[0] == '-'; }

/* A whole decimal number above 0, as the count of "--profile" must be. */
bool read_count(const char *s, int *out) {
    // A dash means the next option, not a count: in "--profile --profile-user bob" the second word
    // must stay for the parse loop.
    if (!s || starts_with_dash(s)) return false;
    char *end = nullptr;
    errno = 0;
    const long long v = strtoll(s, &end, 10);
    // A number too large for long long is refused like plain text. On refusal out keeps its value,
    // so the caller's default frame count stays in force.
    if (end == s || errno == ERANGE || v <= 0) return false;
    *out = v > PROFILE_FRAMES_MAX ? PROFILE_FRAMES_MAX + 1 : static_cast<int>(v);
    return true;
}

/* Overwrites an argument in place, so that the password no longer stands in the process's
   argument vector (what ps and /proc/<pid>/cmdline show). */
void wipe_arg(char *arg) {
    // OPENSSL_cleanse is used because a compiler may drop a plain memset of memory that is not
    // read afterwards. The length is taken first, since the text reads as empty once overwritten.
    if (arg) OPENSSL_cleanse(arg, strlen(arg));
}

/* The first line of a password file, without its line end; false when it cannot be read. A file
   other users may read is named in a warning: the password in it is theirs too. */
bool read_pass_file(const char *path, char *out, size_t size) {
    FILE *f = fopen(path, "rb");
    if (!f) {
        k_log(LOG_ERR, "profile: cannot read the password file %s: %s", path, strerror(errno));
        return false;
    }
    struct stat st;
    // The open descriptor is checked, not the path, so the mode belongs to the very file being
    // read. The warning does not stop the read.
    if (fstat(fileno(f), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)))
        k_log(LOG_WARNING, "profile: the password file %s can be read by other users (chmod 600 it)", path);
    // Two bytes above the password size leave room for a line end: 64 password bytes, "\r\n" and
    // the terminator make exactly 67.
    char line[PROFILE_PASS_SIZE + 2] = "";
    const bool got = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    // An empty file leaves line as "", so the result is an empty password and a return of true.
    // The caller therefore tests the password itself, not the return value.
    size_t len = got ? strlen(line) : 0;
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = '\0';
    k_str_copy(out, size, line);
    OPENSSL_cleanse(line, sizeof line);
    return true;
}

/* The password from the environment, which is then cleared (also in the process's initial
   environment, which /proc/<pid>/environ shows). */
void take_pass_env(char *out, size_t size) {
    // The order matters: getenv returns a pointer into the environment, so the value is copied
    // first, overwritten second, and unset last, because unsetting removes the entry without
    // clearing its bytes.
    char *value = getenv(PROFILE_PASS_ENV);
    if (!value) return;
    k_str_copy(out, size, value);
    wipe_arg(value);
    unsetenv(PROFILE_PASS_ENV);
}

}  // namespace

// Resets the options first, so a second call does not inherit values from the one before. Unknown
// arguments are passed over. The result is 1 only with --profile, a user name and a password from
// one of the three sources; otherwise enabled ends as 0.
int profile_parse_args(int argc, char **argv) {
    ProfileState &p = g_profile;
    p.enabled = 0;
    p.frames = PROFILE_FRAMES_DEFAULT;
    p.seed = 42;
    p.user[0] = p.pass[0] = '\0';
    p.move_dir = -1;
    p.clickto = 0;
    p.pass[0] = '\0';
    // Only remembered during the loop and read after it, so that --profile-pass wins wherever the
    // two switches stand on the command line.
    const char *pass_file = nullptr;
    for (int i = 1; i < argc && argv; ++i) {
        const char *a = argv[i];
        if (!a) continue;
        const bool has_next = i + 1 < argc && argv[i + 1];
        const char *next = has_next ? argv[i + 1] : nullptr;
        if (strcmp(a, "--profile") == 0) {
            p.enabled = 1;
            int n = 0;
            // The count is optional. When the next argument is not one, i stays put and the loop
            // looks at that argument as an option of its own.
            if (read_count(next, &n)) {
                p.frames = n;
                ++i;
            }
        } else if (strcmp(a, "--profile-move") == 0) {
            if (!has_next) {
                p.move_dir = PROFILE_MOVE_DEFAULT;
                break;
            }
            if (starts_with_dash(next)) {
                p.move_dir = PROFILE_MOVE_DEFAULT;
                continue;
            }
            const int v = atoi(next);
            // atoi gives 0 for text, so the first character must be a digit to tell a real 0 from
            // a word. "3" gives 3, while "9" and "north" both give the default of 2.
            p.move_dir = v >= 0 && v <= 7 && next[0] >= '0' && next[0] <= '9' ? v : PROFILE_MOVE_DEFAULT;
            ++i;
        } else if (strcmp(a, "--profile-clickto") == 0) {
            if (!has_next) {
                p.clickto = PROFILE_CLICKTO_DEFAULT;
                break;
            }
            // Negative offsets are valid here, so a dash alone does not mark an option: "-20" is
            // taken as a value, "--profile-seed" is not.
            if (next[0] == '-' && !(next[1] >= '0' && next[1] <= '9')) {
                p.clickto = PROFILE_CLICKTO_DEFAULT; /* the next option, not a value */
                continue;
            }
            const int v = atoi(next);
            // 0 means no move in the record, so a typed 0 or a word becomes the default of -20.
            p.clickto = v != 0 ? v : PROFILE_CLICKTO_DEFAULT;
            ++i;
        } else if (strcmp(a, "--profile-user") == 0) {
            if (!has_next) break;
            k_str_copy(p.user, sizeof p.user, next);
            ++i;
        } else if (strcmp(a, "--profile-pass") == 0) {
            if (!has_next) break;
            // The copy has to come before the wipe, because next points at the same bytes as
            // argv[i + 1].
            k_str_copy(p.pass, sizeof p.pass, next);
            wipe_arg(argv[i + 1]);
            ++i;
        } else if (strcmp(a, "--profile-pass-file") == 0) {
            if (!has_next) break;
            pass_file = next;
            ++i;
        } else if (strcmp(a, "--profile-seed") == 0) {
            if (!has_next) break;
            p.seed = static_cast<uint32_t>(strtoul(next, nullptr, 10));
            ++i;
        }
    }
    if (!p.enabled) {
        // A password given without --profile is of no use, so it is cleared, and neither the file
        // nor the environment is consulted.
        OPENSSL_cleanse(p.pass, sizeof p.pass);
        return 0;
    }
    // Each source is tried only while the password is still empty, so an empty password file falls
    // through to the environment variable.
    if (!p.pass[0] && pass_file) read_pass_file(pass_file, p.pass, sizeof p.pass);
    if (!p.pass[0]) take_pass_env(p.pass, sizeof p.pass);
    if (p.frames <= 0) p.frames = PROFILE_FRAMES_DEFAULT;
    // read_count hands over at most one above the limit, so a request for 5000000 frames arrives
    // as 1000001 and becomes 1000000 here. This bounds the later allocation.
    if (p.frames > PROFILE_FRAMES_MAX) p.frames = PROFILE_FRAMES_MAX;
    if (p.user[0] && p.pass[0]) {
        k_log(LOG_INFO, "profile mode enabled: N=%d user=%s seed=%u", p.frames, p.user, p.seed);
        return 1;
    }
    k_log(LOG_ERR, "--profile requires --profile-user and --profile-pass (or --profile-pass-file FILE, or "
                   "the password in " PROFILE_PASS_ENV ")");
    p.enabled = 0;
    return 0;
}

// The same seed makes rand() repeat its sequence with the same C library, so runs can be compared.
// It has to come before the first rand() whose result should repeat.
void profile_seed_random(void) {
    if (g_profile.enabled) srand(g_profile.seed);
}

int profile_enabled(void) { return g_profile.enabled; }

// Makes a zeroed store of p.frames samples and frees one left from an earlier call. If the
// allocation fails the mode is switched off, so the later profile calls return early instead of
// meeting a null store.
int profile_init_capture(void) {
    ProfileState &p = g_profile;
    if (!p.enabled) return 0;
    p.capacity = p.frames;
    free(p.samples);
    p.samples = static_cast<ProfileSample *>(calloc(static_cast<size_t>(p.capacity), sizeof(ProfileSample)));
    if (!p.samples) {
        k_log(LOG_ERR, "profile: failed to allocate %d samples", p.capacity);
        p.enabled = 0;
        p.capacity = 0;
        return 0;
    }
    p.count = 0;
    p.recording = 0;
    // A last_frame_time of 0.0 means that no frame has been seen yet; profile_record_frame relies
    // on it.
    p.last_frame_time = p.last_rss_time = 0.0;
    p.rss_kb = p.peak_rss_kb = 0;
    return 1;
}

// The pointer itself is kept, so the caller's string must live as long as it may be read.
void profile_set_status_path(const char *path) { g_files.status_path = path ? path : "/proc/self/status"; }

int profile_read_rss_kb(void) {
    FILE *f = fopen(g_files.status_path, "r");
    if (!f) return 0;
    char line[256];
    int kb = 0;
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, "VmRSS:", 6) == 0) {
            // atoi skips the blanks after the label and stops at the unit: "VmRSS:   5120 kB"
            // gives 5120. Without such a line the result stays 0.
            kb = atoi(line + 6);
            break;
        }
    }
    fclose(f);
    return kb;
}

// A second call while recording changes nothing, so the baseline and the peak are not restarted
// halfway through a run.
void profile_start_recording(void) {
    ProfileState &p = g_profile;
    if (!p.enabled || p.recording) return;
    p.recording = 1;
    p.last_frame_time = 0.0;
    p.rss_kb = p.peak_rss_kb = profile_read_rss_kb();
    k_log(LOG_INFO, "profile: recording started, target=%d frames", p.frames);
}

// Takes the time in seconds and stores the interval since the previous call. The first call after
// the start only sets the baseline, so 600 samples need 601 calls. The call that fills the last
// slot already returns 1, and later calls return 1 without writing.
int profile_record_frame(double now) {
    ProfileState &p = g_profile;
    if (!p.enabled || !p.recording || !p.samples) return 0;
    if (p.count >= p.capacity) return 1;
    if (p.last_frame_time == 0.0) {
        p.last_frame_time = now;
        // Zeroed before profile_draws_now() is read: while OpenGL has counted nothing the baseline
        // is then 0, not the draws made before recording.
        g_draw_calls = 0;
        g_draws_at_sample = profile_draws_now();
        g_profile_acc = ProfileAccumulators{};
        return 0;
    }
    ProfileSample &s = p.samples[p.count];
    s.frame_time_us = (now - p.last_frame_time) * 1000000.0;
    p.last_frame_time = now;
    // The status file is read at most once per period, because opening and scanning it on each
    // frame would add to the times being measured. Samples in between repeat the last value.
    if (now - p.last_rss_time >= PROFILE_RSS_PERIOD_SEC) {
        p.rss_kb = profile_read_rss_kb();
        p.last_rss_time = now;
        p.peak_rss_kb = std::max(p.peak_rss_kb, p.rss_kb);
    }
    const ProfileAccumulators &a = g_profile_acc;
    s.draw_calls = gl_draw_tap_count() > 0 ? static_cast<int32_t>(profile_draws_now() - g_draws_at_sample) : g_draw_calls;
    s.rss_kb = p.rss_kb;
    s.update_us = a.update_us, s.world_us = a.world_us, s.hud_us = a.hud_us, s.flip_us = a.flip_us;
    s.world_cb_us = a.world_cb_us, s.hud_kgui_us = a.hud_kgui_us;
    s.world_draws = a.world_draws, s.world_cb_draws = a.world_cb_draws;
    s.hud_draws = a.hud_draws, s.hud_kgui_draws = a.hud_kgui_draws;
    s.iso_p1_us = a.iso_p1_us, s.iso_p2_us = a.iso_p2_us, s.iso_p3_us = a.iso_p3_us, s.iso_setup_us = a.iso_setup_us;
    s.mr_lightmap_us = a.mr_lightmap_us, s.mr_objsetup_us = a.mr_objsetup_us;
    s.mr_crosschunk_us = a.mr_crosschunk_us, s.mr_animtile_us = a.mr_animtile_us, s.mr_neighbor_us = a.mr_neighbor_us;
    s.iso_p2_cb_us = a.iso_p2_cb_us;
    // The counters are cleared only after they have been copied, and the new draw baseline is read
    // last, so the next sample starts from zero.
    ++p.count;
    g_profile_acc = ProfileAccumulators{};
    g_draw_calls = 0;
    g_draws_at_sample = profile_draws_now();
    return p.count >= p.capacity ? 1 : 0;
}

// Expects ascending values and q within 0 to 1. For 10, 20, 30, 40, 50 and q = 0.95, x is 3.8, so
// the result lies 0.8 of the way from 40 to 50, which is 48.
double profile_percentile(const double *sorted, int n, double q) {
    if (!sorted || n <= 0) return 0.0;
    if (n == 1) return sorted[0];
    const double x = q * (n - 1);
    const int i = static_cast<int>(x);
    // At q = 1 the index is the last element, and the interpolation below would read past the end.
    if (i + 1 >= n) return sorted[n - 1];
    return sorted[i] + (sorted[i + 1] - sorted[i]) * (x - i);
}

// Points at a static buffer that the next profile_dump overwrites.
const char *profile_last_csv_path(void) { return g_files.csv_path; }

namespace {

/* The table is written aside and renamed into place only whole: a full disk leaves no file at
   all rather than an empty or cut one that reads as a short run. */
void write_csv(const char *path, const ProfileState &p) {
    // The header, the format string and the argument list below must agree in order and number, 20
    // columns each. Setup, animated tile, neighbour and p2 callback times appear only in the
    // printed summary.
    std::string csv =
        "frame,frame_time_us,draw_calls,rss_kb,update_us,world_us,hud_us,flip_us,world_cb_us,hud_kgui_us,"
        "world_draws,world_cb_draws,hud_draws,hud_kgui_draws,iso_p1_us,iso_p2_us,iso_p3_us,mr_lightmap_us,"
        "mr_objsetup_us,mr_crosschunk_us\n";
    char row[PROFILE_CSV_ROW_SIZE];
    for (int i = 0; i < p.count; ++i) {
        const ProfileSample &s = p.samples[i];
        snprintf(row, sizeof row,
                 "%d,%.2f,%d,%d,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%d,%d,%d,%d,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f\n", i,
                 s.frame_time_us, s.draw_calls, s.rss_kb, s.update_us, s.world_us, s.hud_us, s.flip_us, s.world_cb_us,
                 s.hud_kgui_us, s.world_draws, s.world_cb_draws, s.hud_draws, s.hud_kgui_draws, s.iso_p1_us,
                 s.iso_p2_us, s.iso_p3_us, s.mr_lightmap_us, s.mr_objsetup_us, s.mr_crosschunk_us);
        csv += row;
    }
    // Cleared so that a failure that sets no errno is reported as "write failed" and not with the
    // reason of some earlier call.
    errno = 0;
    if (k_file_replace(path, csv.data(), csv.size(), 0666 | K_FILE_KEEP_MODE) != K_FILE_REPLACED)
        k_log(LOG_WARNING, "profile: could not write %s (%s); no table was kept", path,
              errno ? strerror(errno) : "write failed");
    else
        k_log(LOG_INFO, "profile: wrote %d samples to %s", p.count, path);
}

/* Mean of the k largest of the sorted times, k = fraction x n rounded, within 1..n. */
double low_mean(const std::vector<double> &sorted, double fraction) {
    const int n = static_cast<int>(sorted.size());
    int k = static_cast<int>(fraction * n + 0.5);
    // With 600 samples 1% gives 6 frames; with 40 it rounds to 0 and is raised to 1. The clamp
    // needs n to be at least 1, which profile_dump ensures by returning early on an empty run.
    k = std::clamp(k, 1, n);
    double sum = 0.0;
    for (int i = n - k; i < n; ++i) sum += sorted[i];
    return sum / k;
}

}  // namespace

// Leaves the samples unchanged, and works on a run that stopped before the store was full, since
// it uses count and not capacity.
void profile_dump(void) {
    const ProfileState &p = g_profile;
    if (!p.enabled || !p.samples) return;
    if (p.count <= 0) {
        k_log(LOG_WARNING, "profile: no samples captured");
        return;
    }
    // The result is not looked at: the directory may exist already, and if it cannot be made the
    // table's write reports the failure.
    mkdir(PROFILE_CSV_DIR, 0755);
    const time_t t = time(nullptr);
    struct tm local;
    localtime_r(&t, &local);
    strftime(g_files.csv_path, sizeof g_files.csv_path, PROFILE_CSV_FORMAT, &local);
    write_csv(g_files.csv_path, p);

    const int n = p.count;
    std::vector<double> times(static_cast<size_t>(n));
    ProfileSample sum = {};
    for (int i = 0; i < n; ++i) {
        const ProfileSample &s = p.samples[i];
        times[static_cast<size_t>(i)] = s.frame_time_us / 1000.0;
        sum.frame_time_us += s.frame_time_us;
        sum.update_us += s.update_us, sum.world_us += s.world_us, sum.hud_us += s.hud_us, sum.flip_us += s.flip_us;
        sum.world_cb_us += s.world_cb_us, sum.hud_kgui_us += s.hud_kgui_us;
        sum.iso_p1_us += s.iso_p1_us, sum.iso_p2_us += s.iso_p2_us, sum.iso_p3_us += s.iso_p3_us;
        sum.iso_setup_us += s.iso_setup_us;
        sum.mr_lightmap_us += s.mr_lightmap_us, sum.mr_objsetup_us += s.mr_objsetup_us;
        sum.mr_crosschunk_us += s.mr_crosschunk_us, sum.mr_animtile_us += s.mr_animtile_us;
        sum.mr_neighbor_us += s.mr_neighbor_us;
        sum.iso_p2_cb_us += s.iso_p2_cb_us;
    }
    // Summed as double because an int32_t could overflow in a long run: 1000000 frames of 3000
    // draws make 3000000000, above its limit of 2147483647.
    double draws = 0, world_draws = 0, cb_draws = 0, hud_draws = 0, kgui_draws = 0;
    for (int i = 0; i < n; ++i) {
        const ProfileSample &s = p.samples[i];
        draws += s.draw_calls, world_draws += s.world_draws, cb_draws += s.world_cb_draws;
        hud_draws += s.hud_draws, kgui_draws += s.hud_kgui_draws;
    }
    // The percentiles, the low means and the front and back used for min and max all need
    // ascending order.
    std::sort(times.begin(), times.end());
    // Turns a total in microseconds into a mean in milliseconds: 9600000 over 600 frames gives 16.
    const auto ms = [n](double total_us) { return total_us / 1000.0 / n; };
    const double mean = ms(sum.frame_time_us);
    const double update = ms(sum.update_us), world = ms(sum.world_us), hud = ms(sum.hud_us), flip = ms(sum.flip_us);
    const double cb = ms(sum.world_cb_us), kgui = ms(sum.hud_kgui_us);
    const double p1 = ms(sum.iso_p1_us), p2 = ms(sum.iso_p2_us), p3 = ms(sum.iso_p3_us), setup = ms(sum.iso_setup_us);
    /* The split of p2 takes the callbacks timed within it: world_cb_us also holds the see-through
       pass's and the cover pass's, and subtracted from p2 alone it went negative. */
    const double p2_cb = ms(sum.iso_p2_cb_us);
    // What the timed passes leave of the world time. With world 8, p1 2, p2 3, p3 0.5 and setup
    // 0.5 it is 2. The next steps take named parts out of this remainder until only the residual
    // is left.
    const double world_other = world - p1 - p2 - p3 - setup;
    const double light = ms(sum.mr_lightmap_us), objs = ms(sum.mr_objsetup_us), cross = ms(sum.mr_crosschunk_us);
    const double misc = world_other - light - objs - cross;
    const double anim = ms(sum.mr_animtile_us), neigh = ms(sum.mr_neighbor_us);
    printf("[profile] N=%d  frame_time: mean=%.2fms p50=%.2fms p95=%.2fms p99=%.2fms max=%.2fms min=%.2fms  "
           "1%%-low=%.2fms 0.1%%-low=%.2fms  draws/frame=%.1f  peak_rss=%d kB  csv=%s\n",
           n, mean, profile_percentile(times.data(), n, 0.50), profile_percentile(times.data(), n, 0.95),
           profile_percentile(times.data(), n, 0.99), times.back(), times.front(), low_mean(times, 0.01),
           low_mean(times, 0.001), draws / n, p.peak_rss_kb, g_files.csv_path);
    printf("[profile] phase means: update=%.2fms world=%.2fms hud=%.2fms flip=%.2fms  (sum=%.2fms vs frame=%.2fms)\n",
           update, world, hud, flip, update + world + hud + flip, mean);
    printf("[profile] world breakdown: terrain=%.2fms callbacks=%.2fms  draws total=%.0f cb=%.0f terrain=%.0f\n",
           world - cb, cb, world_draws / n, cb_draws / n, (world_draws - cb_draws) / n);
    printf("[profile] hud breakdown:   kgui=%.2fms direct=%.2fms     draws total=%.0f kgui=%.0f direct=%.0f\n", kgui,
           hud - kgui, hud_draws / n, kgui_draws / n, (hud_draws - kgui_draws) / n);
    printf("[profile] iso passes:      setup=%.2fms p1_ground=%.2fms p2_elev+cb=%.2fms (lib_only=%.2fms cb=%.2fms) "
           "p3_ghost=%.2fms  world_other=%.2fms\n",
           setup, p1, p2, p2 - p2_cb, p2_cb, p3, world_other);
    printf("[profile] world_other:     lightmap=%.2fms objsetup=%.2fms crosschunk=%.2fms misc=%.2fms\n", light, objs,
           cross, misc);
    printf("[profile] misc:            animtile=%.2fms neighbor=%.2fms residual=%.2fms\n", anim, neigh,
           misc - anim - neigh);
    // Stdout is fully buffered when it goes to a pipe or a file, so the lines are pushed out here
    // rather than at exit.
    fflush(stdout);
}

void profile_forget_password(void) { OPENSSL_cleanse(g_profile.pass, sizeof g_profile.pass); }

// Clearing the pointer and the counts makes a second call harmless, and profile_record_frame then
// returns 0.
void profile_free(void) {
    ProfileState &p = g_profile;
    free(p.samples);
    p.samples = nullptr;
    p.count = p.capacity = 0;
    p.enabled = p.recording = 0;
    profile_forget_password();
}
