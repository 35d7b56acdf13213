/* The client program's entry point: the command line and its one-shot answers, then start-up in
   a fixed order (logging, Allegro and its add-ons, the configuration, localisation, audio, the
   display with its render scale, the font, the GUI context, the timers and the event queue), then
   the screens before the world. Exit codes: 0 for a normal end and the one-shot answers, 1 for a
   start-up failure; after SIGTERM, SIGINT or SIGHUP the program ends as it normally does and the
   process then by that signal. Everything runs on the main thread. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_acodec.h>
#include <allegro5/allegro_audio.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "asset_fetch.h"
#include "config.h"
#include "def_table.h"
#include "k_files.h"
#include "k_gui.h"
#include "k_gui_canvas.h"
#include "k_log.h"
#include "k_signals.h"
#include "loading_screen.h"
#include "localization.h"
#include "main_menu.h"
#include "music.h"
#include "profile.h"
#include "render_scale.h"
#include "screens.h"
#include "screenshot.h"
#include "server_view.h"
#include "startup.h"
#include "version.h"

#define CLIENT_RESERVED_SAMPLES 16
#define CLIENT_PROFILE_DRAW_FPS 1000.0
#define CLIENT_WINDOW_TITLE_DEFAULT "Kestova Client"

namespace {

/* Allegro and its add-ons, one step at a time; the first failure is logged and ends start-up. */
bool install_allegro(void) {
    struct Step {
        bool (*run)(void);
        const char *failure;
    };
    static const Step steps[] = {
        {[] { return al_install_system(ALLEGRO_VERSION_INT, atexit); }, "al_init failed"},
        {al_init_image_addon, "al_init_image_addon failed"},
        {al_init_primitives_addon, "al_init_primitives_addon failed"},
        {al_init_font_addon, "al_init_font_addon failed"},
        {al_init_ttf_addon, "al_init_ttf_addon failed"},
        {al_install_keyboard, "al_install_keyboard failed"},
        {al_install_mouse, "al_install_mouse failed"},
        {al_install_audio, "al_install_audio failed"},
        {al_init_acodec_addon, "al_init_acodec_addon failed"},
        {[] { return al_reserve_samples(CLIENT_RESERVED_SAMPLES); }, "al_reserve_samples failed"},
    };
    for (const Step &step : steps) {
        if (!step.run()) {
            k_log(LOG_ERR, "%s", step.failure);
            /* Allegro's audio on Linux goes through OpenAL, which needs a sound device unless its
               null driver is chosen. */
            if (step.run == al_install_audio)
                k_log(LOG_NOTICE, "audio: no sound device could be opened; ALSOFT_DRIVERS=null starts the game "
                                  "without sound");
            return false;
        }
    }
    return true;
}

void set_display_options(const ClientConfig &cfg) {
    al_set_new_display_flags((cfg.fullscreen ? ALLEGRO_FULLSCREEN_WINDOW : ALLEGRO_WINDOWED) | ALLEGRO_RESIZABLE |
                             ALLEGRO_OPENGL);
    const bool msaa = cfg.render_msaa_samples > 0;
    al_set_new_display_option(ALLEGRO_SAMPLE_BUFFERS, msaa ? 1 : 0, ALLEGRO_SUGGEST);
    al_set_new_display_option(ALLEGRO_SAMPLES, msaa ? cfg.render_msaa_samples : 0, ALLEGRO_SUGGEST);
    if (cfg.render_vsync != 0) {
        al_set_new_display_option(ALLEGRO_VSYNC, cfg.render_vsync, ALLEGRO_SUGGEST);
        k_log(LOG_INFO, "vsync: render_vsync=%d (1=force on, 2=force off)", cfg.render_vsync);
    }
    if (!cfg.fullscreen && cfg.screen_x >= 0 && cfg.screen_y >= 0) al_set_new_window_position(cfg.screen_x, cfg.screen_y);
}

}  // namespace

int main(int argc, char **argv) {
    struct timespec cold_start;
    clock_gettime(CLOCK_MONOTONIC, &cold_start);

    ClientCommandLine command;
    client_scan_command_line(argc, argv, &command);
    if (command.action == CLIENT_ACTION_VERSION) {
        client_print_version(stdout);
        return 0;
    }
    if (command.action == CLIENT_ACTION_CLEAR_CACHE) return client_clear_cache_command(stdout);

    set_log_level(client_log_level_from_env());
    /* Before Allegro registers its exit handlers: the stop's own runs after them. */
    if (k_signals_stop_install() != TRUE) k_log(LOG_WARNING, "signals: SIGTERM, SIGINT and SIGHUP may end the client at once");
    k_log(LOG_INFO, "%s %s \u2014 client starting (protocol v%d)", CLIENT_PRODUCT_NAME, CLIENT_VERSION, PROTOCOL_VERSION);
    int profiling = profile_parse_args(argc, argv);
    profile_seed_random();

    client_sanitizer_setup();
    if (!install_allegro()) return 1;

    /* A save that a kill cut short leaves its new file beside the old one: gone before anything is
       read. In the download cache only the programs' own files are looked at: the saves of its two
       files at the top, and downloads being written in any of its folders. */
    for (const char *dir : {CLIENT_CONFIG_DIR, PROFILE_CSV_DIR, SCREENSHOT_DIR}) k_file_remove_stale_temps(dir, nullptr);
    k_file_remove_stale_temps(ASSET_CACHE_DIR, MANIFEST_CACHE_STATE_NAME);
    k_file_remove_stale_temps(MANIFEST_CACHE_DIR, MANIFEST_CACHE_FILE_NAME);
    k_file_remove_stale_temps_below(ASSET_CACHE_DIR, MANIFEST_PART_PREFIX, MANIFEST_PART_SUFFIX);
    client_config_defaults(&g_client_config);
    client_config_load(&g_client_config, CLIENT_CONFIG_PATH);
    const ClientConfig &cfg = g_client_config;
    loc_init(cfg.active_locale);
    music_init();
    if (client_audio_register_exit() != 0) k_log(LOG_WARNING, "audio: cannot register the exit handler");
    server_view_init(&g_server_view);

    set_display_options(cfg);
    ALLEGRO_DISPLAY *display = al_create_display(cfg.screen_w, cfg.screen_h);
    if (!display) {
        k_log(LOG_ERR, "al_create_display failed");
        return 1;
    }
    if (cfg.render_msaa_samples > 0)
        k_log(LOG_INFO, "MSAA: requested %dx \u2192 driver provided buffers=%d samples=%d", cfg.render_msaa_samples,
              al_get_display_option(display, ALLEGRO_SAMPLE_BUFFERS), al_get_display_option(display, ALLEGRO_SAMPLES));
    al_set_window_title(display, loc_get_or("ui.main.window_title", CLIENT_WINDOW_TITLE_DEFAULT));
    if (cfg.maximized && !cfg.fullscreen) al_set_display_flag(display, ALLEGRO_MAXIMIZED, true);

    int virtual_w = 0, virtual_h = 0;
    render_scale_update(display, &virtual_w, &virtual_h);
    render_scale_apply(display);
    k_log(LOG_INFO, "Render scale = %d (real %dx%d \u2192 virtual %dx%d)", g_render_scale, al_get_display_width(display),
          al_get_display_height(display), virtual_w, virtual_h);

    client_install_render_hooks();
    int bitmap_flags = al_get_new_bitmap_flags() | ALLEGRO_MIN_LINEAR;
    if (cfg.render_taa) {
        bitmap_flags |= ALLEGRO_MAG_LINEAR;
        k_log(LOG_INFO, "render_taa=1 \u2014 sprite MAG filter set to LINEAR (TAA needs sub-pixel rasterization)");
    }
    al_set_new_bitmap_flags(bitmap_flags);

    ALLEGRO_FONT *font = client_load_ui_font(cfg.font_size);
    K_GUI_CTX *gui = font ? k_gui_new_ctx(font) : nullptr;
    if (!gui) {
        k_log(LOG_ERR, "k_gui_new_ctx failed");
        if (font) al_destroy_font(font);
        al_destroy_display(display);
        return 1;
    }
    k_gui_set_display_size(gui, static_cast<float>(virtual_w), static_cast<float>(virtual_h));
    gui->style.tooltip_delay = cfg.tooltip_delay_sec;
    gui->style.tooltip_max_w = cfg.tooltip_max_width_px;

    ALLEGRO_TIMER *logic_timer = al_create_timer(1.0 / cfg.logic_fps);
    ALLEGRO_TIMER *redraw_timer = al_create_timer(1.0 / (profiling ? CLIENT_PROFILE_DRAW_FPS : cfg.draw_fps));
    ALLEGRO_EVENT_QUEUE *queue = nullptr;
    if (!logic_timer || !redraw_timer) {
        k_log(LOG_ERR, "al_create_timer failed");
    } else if (!(queue = al_create_event_queue())) {
        k_log(LOG_ERR, "al_create_event_queue failed");
    }
    if (!queue) {
        if (logic_timer) al_destroy_timer(logic_timer);
        if (redraw_timer) al_destroy_timer(redraw_timer);
        k_gui_destroy_ctx(&gui);
        al_destroy_font(font);
        al_destroy_display(display);
        return 1;
    }
    al_register_event_source(queue, al_get_display_event_source(display));
    al_register_event_source(queue, al_get_keyboard_event_source());
    al_register_event_source(queue, al_get_mouse_event_source());
    al_register_event_source(queue, al_get_timer_event_source(logic_timer));
    al_register_event_source(queue, al_get_timer_event_source(redraw_timer));

    loading_screen_init();
    MainMenuState menu;
    main_menu_init(&menu, font, virtual_w, virtual_h);
    if (!profiling) music_start(MUSIC_MENU_TRACK, 1);

    const double cold_ms = client_ms_since(&cold_start);
    k_log(LOG_INFO, "cold-start: main menu ready after %.1f ms", cold_ms);
    if (command.measure_cold_start) {
        printf("cold_start_ms=%.1f\n", cold_ms);
        fflush(stdout);
        exit(0); /* a measurement only: nothing is torn down */
    }

    if (command.has_host) {
        def_copy_text(menu.host, sizeof menu.host, command.host);
        k_log(LOG_INFO, "main menu: server host '%s' from the command line", menu.host);
    }
    if (profiling && !profile_init_capture()) {
        k_log(LOG_WARNING, "profile: capture init failed, falling back to interactive mode");
        profiling = 0;
    }

    ClientScreens screens = {display, font, queue, logic_timer, redraw_timer, &menu, virtual_w, virtual_h, profiling};
    al_start_timer(logic_timer);
    al_start_timer(redraw_timer);
    const int code = screens_run(&screens);
    if (client_stop_requested()) client_log_exiting();
    client_exit_bound_arm(code);

    al_destroy_event_queue(queue);
    al_destroy_timer(logic_timer);
    al_destroy_timer(redraw_timer);
    k_gui_destroy_ctx(&gui);
    al_destroy_font(font);
    al_destroy_display(display);
    return code;
}
