/* The client's local preferences: one process-wide record, g_client_config, mirrored in the JSON
   file "config/client.json". Filled with built-in defaults, overlaid with the file (or its
   ".default.json" seed), range-checked with one warning per replaced value, and written back
   whole. Every other part of the client reads its settings from this record. Main thread only. */
#pragma once

#include <cjson/cJSON.h>
#include <cstddef>

#define CLIENT_CONFIG_DIR "config" /* the folder of every file of the player's own settings */
#define CLIENT_CONFIG_PATH CLIENT_CONFIG_DIR "/client.json"
#define CLIENT_CONFIG_FILE_MAX 65536     /* larger (or empty) files are treated as missing */
#define CLIENT_CONFIG_SEED_PATH_MAX 512  /* the seed path, "<stem>.default.json", must fit */
#define CLIENT_CONFIG_HOST_SIZE 256
#define CLIENT_CONFIG_CA_SIZE 512
#define CLIENT_CONFIG_LOCALE_SIZE 16
#define CLIENT_CONFIG_THEME_SIZE 32

/* One field per key of the file, in the file's key order (readers rely on it). Flags are ints
   holding 0 or 1; "float" fields are single precision. Plain data; the caller owns it. */
struct ClientConfig {
    int screen_w;
    int screen_h;
    int screen_x;
    int screen_y;
    int fullscreen;
    int maximized;
    double logic_fps;
    double draw_fps;
    char server_host[CLIENT_CONFIG_HOST_SIZE];
    int server_port;
    int ssl_enabled;
    int ssl_verify_peer;
    char ssl_ca[CLIENT_CONFIG_CA_SIZE];
    int socket_tcp_nodelay; /* -1 keeps the socket's default */
    int local_input_prediction;
    int input_keepalive_ms;
    int interp_delay_enabled;
    int interp_delay_min_ms;
    int interp_delay_max_ms;
    float local_walker_resync_gain;
    float local_walker_catchup_gain;
    float local_walker_catchup_deadband_tiles;
    float walker_converge_min_speed_frac;
    float walker_converge_max_speed_frac;
    int walker_lockstep_clock;
    int movement_diag_npc_jumps;
    double movement_diag_jump_tiles;
    double master_volume;
    double music_volume;
    double sfx_volume;
    double music_fade_out_ms;
    double music_fade_in_ms;
    double music_fade_silence_ms;
    double camera_zoom_default;
    double camera_follow_speed;
    int minimap_visible_default;
    float minimap_zoom;
    float world_map_zoom;
    float chunk_parse_budget_ms;
    int login_diag_sec;
    int asset_sync_timeout_ms;
    int asset_sync_max_stalls;
    int asset_sync_window;
    int asset_sync_max_req_per_sec;
    int asset_retry_settle_ms;
    int world_ready_settle_ms;
    double world_ready_timeout_sec;
    int asset_lazy_max_req_per_sec;
    int asset_sync_prefix_max_overfetch_bytes;
    int font_size;
    float tooltip_delay_sec;
    float tooltip_max_width_px;
    int show_intro;
    int compass_visible;
    int compass_diameter_px;
    int compass_hide_radius_tiles;
    int compass_shrink_start_tiles;
    int compass_max_arrow_distance_tiles;
    char active_locale[CLIENT_CONFIG_LOCALE_SIZE];
    char theme[CLIENT_CONFIG_THEME_SIZE];
    int admin_overlay_tile_picker;
    int admin_overlay_height_tint;
    int admin_overlay_height_numbers;
    int admin_overlay_segment_outlines;
    int admin_overlay_path;
    int admin_overlay_emitter_markers;
    int admin_overlay_entity_sprite;
    int admin_overlay_safe_zones;
    double dead_entity_emitter_ttl_sec;
    double warp_interp_duration_sec;
    int render_msaa_samples;
    int render_supersample;
    int render_camera_snap;
    int render_sharp_blit;
    int render_srgb;
    float render_srgb_ambient_lift;
    int render_vsync;
    int render_taa; /* 0 or 1, written as a number */
    float render_taa_history_weight;
    int skip_asset_prewarm;
};

extern ClientConfig g_client_config; /* the process's settings; defaults until loaded */

/* The record's life: defaults, then load (which range-checks), then saves after each change. */
void client_config_defaults(ClientConfig *config);                 /* every field its default, other bytes 0;
                                                                      NULL ignored */
int client_config_load(ClientConfig *config, const char *path);    /* 0 when a file was parsed; -1 when none
                                                                      could be used, it was not valid JSON
                                                                      (record untouched) or an argument is
                                                                      NULL. Absent keys keep their value. A
                                                                      file at path that is oversized,
                                                                      unreadable or not JSON is renamed to
                                                                      path + ".bad" (the error's line and
                                                                      column logged), so no save loses it;
                                                                      when it cannot be, it stays, with an
                                                                      ERR line, and no save writes over it
                                                                      until the next load of path */
int client_config_validate(ClientConfig *config);                  /* replaces bad values, one warning each;
                                                                      the number of counted fixups */
int client_config_save(const ClientConfig *config, const char *path); /* whole record through a temporary
                                                                      file renamed over path: the old file
                                                                      stays whole on failure; 0 or -1 (also,
                                                                      writing nothing, over a file the load
                                                                      could neither use nor keep aside) */

/* The readers of one key of a parsed object. An absent key changes and logs nothing; a value of
   another JSON type keeps the field with a warning. Each returns 1 when it stored a value. */
int load_str(const cJSON *object, const char *key, char *field, size_t size); /* cut to size - 1 bytes */
int load_int(const cJSON *object, const char *key, int *field);    /* numbers (fraction dropped, held to the
                                                                      int range) and booleans */
int load_double(const cJSON *object, const char *key, double *field); /* numbers only */
