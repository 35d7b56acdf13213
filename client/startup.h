/* The pieces of the client's start-up that the entry point calls and tests exercise alone: the
   command-line scan and its one-shot answers, the audio exit handler, the rendering hooks, the
   UI font and the cold-start clock. Main thread only. */
#pragma once

#include <allegro5/allegro_font.h>
#include <cstddef>
#include <cstdio>
#include <ctime>

#include "config.h"
#include "k_iso_draw.h"

#define CLIENT_FONT_FALLBACK "assets/fonts/BlackCastleMF.ttf"
#define CLIENT_FONT_PATH_MAX 300 /* "assets/<locale font>" */

/* What the command line asks for. Only argv[1] onward is read. */
enum ClientAction { CLIENT_ACTION_RUN, CLIENT_ACTION_VERSION, CLIENT_ACTION_CLEAR_CACHE };
struct ClientCommandLine {
    int action;             /* the first of "--version" and "--clear-cache", scanned in order */
    int measure_cold_start; /* "--measure-cold-start" also stops the scan */
    int has_host;           /* argv[1] does not begin with '-' */
    char host[CLIENT_CONFIG_HOST_SIZE];
};
void client_scan_command_line(int argc, char **argv, ClientCommandLine *out);
/* The client's log level: KESTOVA_LOG_LEVEL names one of k_log_levels ("DEBUG", any case) to log
   more or less than INFO (the end-to-end scenes read the DEBUG lines of texts); INFO otherwise. */
int client_log_level_from_env(void);
void client_print_version(FILE *out);     /* "Kestova RPG client 1.0.0 (protocol v79)" and a new line */
int client_clear_cache_command(FILE *out); /* clears the download cache and says so; the exit code */

/* Audio shutdown: sound effects, then music, then every playing sample stopped and the audio
   system uninstalled, so that no cached sample outlives the audio system. The game's shutdown
   calls it, and it runs at exit too, where it does nothing once audio is down.
   Allegro's OpenAL driver can lose the wake-up of a voice's stop (its mixing thread marks itself
   stopped without the voice's lock), and the uninstall then waits for ever. So the uninstall runs
   on a thread of its own and is waited for within CLIENT_AUDIO_STOP_BOUND_SEC, a guard against
   that hang only; past it the audio system is left as it stands and the handler at exit ends the
   process with its exit status at once, before Allegro's own exit waits on the same stop. */
#define CLIENT_AUDIO_STOP_BOUND_SEC 15.0
void client_audio_exit(void);
int client_audio_register_exit(void); /* registers the handler at exit once; 0 or -1 */
/* The uninstall and its bound, which a test replaces with a stop that never returns. */
struct ClientAudioStop {
    void (*uninstall)(void); /* al_uninstall_audio */
    double bound_sec;        /* CLIENT_AUDIO_STOP_BOUND_SEC */
};
void client_audio_set_stop(ClientAudioStop stop);

/* Rendering hooks of the sprite loader and the isometric engine, installed once at start-up: the
   default rows are the sRGB promotion of every loaded bitmap, the sprite atlas (emptied, then
   packing every strip), the engine's colours made linear, the anti-aliasing jitter and the
   entities as the callback that cuts its own see-through redraws. Tests install rows of their own. */
struct ClientRenderHooks {
    void (*loaded)(ALLEGRO_BITMAP *bitmap);                             /* srgb_promote_bitmap */
    void (*atlas_init)(void);                                           /* sprite_atlas_init */
    ALLEGRO_BITMAP *(*pack_strip)(ALLEGRO_BITMAP *strip, size_t width); /* sprite_atlas_pack_strip */
    void (*colour)(ALLEGRO_COLOR *out, const ALLEGRO_COLOR *in);        /* srgb_color_to_linear */
    void (*offset)(float *x, float *y);                                 /* taa_jitter_cb */
    ISO_DRAW_CALLBACK self_clipping;                                    /* entity_draw_cb */
};
ClientRenderHooks client_render_hooks_default(void);
void taa_jitter_cb(float *x, float *y); /* the current anti-aliasing jitter, for the engine */
void client_install_render_hooks(void); /* the default rows */
/* Installs the rows given (each may be NULL: that hook is removed), atlas_init called first. */
void client_install_render_hooks_from(const ClientRenderHooks *hooks);

/* The font files the UI font is tried from, in order: the locale's font ("assets/<font>") when the
   selected locale names one, then the game's own. Returns how many were written (1 or 2). */
#define CLIENT_FONT_CHOICES 2
int client_ui_font_paths(char paths[CLIENT_FONT_CHOICES][CLIENT_FONT_PATH_MAX]);
/* The UI font at size pixels: the first of client_ui_font_paths that loads, else Allegro's
   built-in font (never NULL unless even that fails). */
ALLEGRO_FONT *client_load_ui_font(int size);

double client_ms_since(const struct timespec *start); /* monotonic milliseconds since start */

/* SIGTERM, SIGINT and SIGHUP end the client the way the Game Menu's exit does (k_signals' stop
   request, installed at start): every loop of the program looks here and leaves by its normal
   exit. 1 once a stop signal was received; the first look that sees it logs NOTICE
   "<name> received: the client saves what it keeps and exits". */
int client_stop_requested(void);
#define CLIENT_STOP_SCREENSHOT_WAIT_MS 500 /* a PNG still encoding is waited for this long on a stop */
/* INFO "Client exiting", once per process: by the world's shutdown, or when a stop ends the
   program before the world. */
void client_log_exiting(void);

/* The bounded end. Once the saves are done the rest of the end (the teardown, the display's
   destruction, the handlers at exit) has CLIENT_EXIT_BOUND_SEC: a library call that does not
   return there (a display whose destruction waits for ever) cannot keep the process alive. The
   first call starts a watch on a thread of its own that, once the bound has passed, logs ERR and
   ends the process at once (k_signals_stop_end): by the first stop signal's default action when
   one came, else with the status of the latest call; later calls only change that status. For the
   program's own end only (a test or a bench that shuts a world down does not arm it). The
   sanitizers slow every step of an end, so their builds wait longer: the bound only guards the
   hang. */
#if defined(KESTOVA_ASAN) || defined(KESTOVA_TSAN)
#define CLIENT_EXIT_BOUND_SEC 30.0
#else
#define CLIENT_EXIT_BOUND_SEC 4.0
#endif
void client_exit_bound_arm(int status);
void client_exit_bound_set_sec(double sec); /* before the first arm: the bound a test waits for */

/* Builds with AddressSanitizer only: keeps the GL driver loaded to the end of the process, so
   that the leak checker can match the driver's own allocations to its suppressions. Does
   nothing in other builds. */
void client_sanitizer_setup(void);
