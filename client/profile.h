/* The profiling run mode: options from the command line, a seeded random generator and a store
   of frame samples, and the per-frame counters the drawing code fills. Off unless its options are
   given. Main thread only. */
#pragma once

#include <cstdint>

#define PROFILE_USER_SIZE 33 /* 32 bytes of account name */
#define PROFILE_PASS_SIZE 65 /* 64 bytes of password */
/* Where the profiling password comes from, beside --profile-pass (which every local user can read
   in the process list until the switch is wiped): the first line of --profile-pass-file FILE, or
   this environment variable (taken out of the environment once read). The switch wins, then the
   file, then the variable. */
#define PROFILE_PASS_ENV "KESTOVA_PROFILE_PASS"

struct ProfileSample;

/* The mode's one process-wide record, g_profile. The password is only ever sent in the login
   message: it is never logged or shown. */
struct ProfileState {
    int32_t enabled;
    int32_t frames; /* samples to record */
    uint32_t seed;
    char user[PROFILE_USER_SIZE];
    char pass[PROFILE_PASS_SIZE];
    int32_t move_dir; /* forced facing 0-7, -1 none */
    int32_t clickto;  /* tile offset of one move-to, 0 none */
    ProfileSample *samples;
    int32_t count, capacity;
    int32_t recording;
    double last_frame_time, last_rss_time;
    int32_t rss_kb, peak_rss_kb;
};
extern ProfileState g_profile;

int profile_parse_args(int argc, char **argv); /* 1 when the mode is on */
void profile_seed_random(void);                /* in the mode, seeds the standard generator */
int profile_init_capture(void);                /* 1 when the sample store was made; 0 when off */
int profile_enabled(void);                     /* 1 while the mode is on */

/* Per-frame counters, microseconds and draw calls, zeroed after each recorded frame. The drawing
   code adds to them only while profile_enabled(); g_draw_calls counts in every mode. */
struct ProfileAccumulators {
    double update_us, world_us, hud_us, flip_us, world_cb_us, hud_kgui_us;
    int32_t world_draws, world_cb_draws, hud_draws, hud_kgui_draws;
    double iso_p1_us, iso_p2_us, iso_p3_us, iso_setup_us;
    double mr_lightmap_us, mr_objsetup_us, mr_crosschunk_us, mr_animtile_us, mr_neighbor_us;
    double iso_p2_cb_us; /* of iso_p2_us, the object callbacks (world_cb_us holds every pass's) */
};
extern ProfileAccumulators g_profile_acc;
extern int32_t g_draw_calls; /* one per draw call of any drawing routine of the client */
/* The draws the profile reports: those OpenGL received (gl_draw_tap.h) once any reached it, so
   that held bitmaps merged into one draw count once; g_draw_calls before that (and without GL). */
int64_t profile_draws_now(void);
void profile_free(void);                       /* frees the store; the mode is off afterwards */
void profile_forget_password(void);            /* overwrites the password: once the login went, the
                                                  session's kept copy is the only one */

/* One recorded frame; times in microseconds. */
struct ProfileSample {
    double frame_time_us;
    int32_t draw_calls, rss_kb;
    double update_us, world_us, hud_us, flip_us, world_cb_us, hud_kgui_us;
    int32_t world_draws, world_cb_draws, hud_draws, hud_kgui_draws;
    double iso_p1_us, iso_p2_us, iso_p3_us, iso_setup_us;
    double mr_lightmap_us, mr_objsetup_us, mr_crosschunk_us, mr_animtile_us, mr_neighbor_us;
    double iso_p2_cb_us; /* of iso_p2_us, the object callbacks (world_cb_us holds every pass's) */
};

#define PROFILE_FRAMES_DEFAULT 600
#define PROFILE_FRAMES_MAX 1000000
#define PROFILE_CLICKTO_DEFAULT (-20)
#define PROFILE_MOVE_DEFAULT 2
#define PROFILE_RSS_PERIOD_SEC 1.0
#define PROFILE_STATUS_LINE_SIZE 256
#define PROFILE_CSV_DIR "logs"
#define PROFILE_CSV_FORMAT "logs/client_profile_%Y%m%d_%H%M%S.csv"
#define PROFILE_CSV_ROW_SIZE 512 /* one sample's line of the table */

void profile_start_recording(void);         /* in the mode, once: recording from now on */
int profile_record_frame(double now);       /* 1 when the store is full (the game loop ends) */
void profile_dump(void);                    /* the CSV under "logs/" and the seven "[profile]" lines */
int profile_read_rss_kb(void);              /* VmRSS of "/proc/self/status" in kB; 0 when unreadable */
double profile_percentile(const double *sorted, int n, double q); /* linear between neighbours */
/* The status file profile_read_rss_kb reads; tests point it elsewhere. NULL: the default. */
void profile_set_status_path(const char *path);
/* The CSV path of the last profile_dump ("" before one). */
const char *profile_last_csv_path(void);
