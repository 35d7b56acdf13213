#include "config.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <sys/stat.h>
#include <unistd.h>

#include "def_table.h"
#include "k_files.h"
#include "k_log.h"

ClientConfig g_client_config;

namespace {

const char config_doc[] =
    "Phase 51.3 \u2014 client-local preferences. Edit and restart the client to apply. Missing fields fall back "
    "to compile-time defaults; out-of-range values are clamped at load time.";

enum class Type { Int, Flag, Float, Double, Text };

/* What the range check does with a field. */
enum class Check {
    None,     /* anything goes */
    Range,    /* lo..hi, else the default with the "out of [lo,hi]" warning */
    Lower,    /* lo or more, else the default with the "below" warning */
    Fixed,    /* lo..hi, else `replacement` with the field's own warning text */
    Set,      /* one of `set`, else `replacement` with the field's own warning text */
    NotEmpty, /* a text that must not be empty: the default text, with the own warning when given */
};

/* Where a value is written to the file and how it is rounded there. */
enum class Round { None, Thousandths, Hundredths };

struct Field {
    const char *key;
    Type type;
    size_t offset;
    size_t size; /* text fields */
    double def;
    const char *def_text;
    Check check;
    double lo, hi;
    double replacement;  /* Fixed and Set */
    bool counted;        /* a replacement adds to the fixup count */
    const char *warning; /* Fixed, Set and NotEmpty: the whole text, one %g (floats) or %d (ints) */
    int set[4];
    int set_count;
    Round round;
};

#define OFF(__F__) offsetof(ClientConfig, __F__)
#define INT_RANGE(__F__, __D__, __LO__, __HI__) \
    {#__F__, Type::Int, OFF(__F__), 0, __D__, nullptr, Check::Range, __LO__, __HI__, 0, true, nullptr, {}, 0, Round::None}
#define FLAG(__F__, __D__) \
    {#__F__, Type::Flag, OFF(__F__), 0, __D__, nullptr, Check::Range, 0, 1, 0, true, nullptr, {}, 0, Round::None}
#define DOUBLE_RANGE(__F__, __D__, __LO__, __HI__) \
    {#__F__, Type::Double, OFF(__F__), 0, __D__, nullptr, Check::Range, __LO__, __HI__, 0, true, nullptr, {}, 0, Round::None}
#define DOUBLE_LOWER(__F__, __D__) \
    {#__F__, Type::Double, OFF(__F__), 0, __D__, nullptr, Check::Lower, 0, 0, 0, true, nullptr, {}, 0, Round::None}
#define FLOAT_RANGE(__F__, __D__, __LO__, __HI__, __ROUND__) \
    {#__F__, Type::Float, OFF(__F__), 0, __D__, nullptr, Check::Range, __LO__, __HI__, 0, true, nullptr, {}, 0, __ROUND__}
#define FLOAT_FIXED(__F__, __D__, __LO__, __HI__, __REPL__, __TEXT__) \
    {#__F__, Type::Float, OFF(__F__), 0, __D__, nullptr, Check::Fixed, __LO__, __HI__, __REPL__, false, __TEXT__, {}, 0, Round::Thousandths}
#define INT_SET(__F__, __D__, __COUNTED__, __TEXT__, __N__, ...) \
    {#__F__, Type::Int, OFF(__F__), 0, __D__, nullptr, Check::Set, 0, 0, __D__, __COUNTED__, __TEXT__, {__VA_ARGS__}, __N__, Round::None}
#define TEXT(__F__, __D__, __CHECK__, __TEXT__) \
    {#__F__, Type::Text, OFF(__F__), sizeof(ClientConfig::__F__), 0, __D__, __CHECK__, 0, 0, 0, true, __TEXT__, {}, 0, Round::None}
#define INT_ANY(__F__, __D__) \
    {#__F__, Type::Int, OFF(__F__), 0, __D__, nullptr, Check::None, 0, 0, 0, true, nullptr, {}, 0, Round::None}

/* The file's keys in the record's order, which is also the order of reading and writing. */
constexpr Field fields[] = {
    INT_RANGE(screen_w, 1280, 200, 8192),
    INT_RANGE(screen_h, 800, 200, 8192),
    INT_RANGE(screen_x, -1, -16384, 16384),
    INT_RANGE(screen_y, -1, -16384, 16384),
    FLAG(fullscreen, 0),
    FLAG(maximized, 0),
    DOUBLE_RANGE(logic_fps, 120, 1, 1000),
    DOUBLE_RANGE(draw_fps, 60, 1, 1000),
    TEXT(server_host, "localhost", Check::NotEmpty, "client.json: 'server_host' is empty \u2014 using 'localhost'"),
    INT_RANGE(server_port, 4242, 1, 65535),
    FLAG(ssl_enabled, 0),
    FLAG(ssl_verify_peer, 1),
    TEXT(ssl_ca, "", Check::None, nullptr),
    INT_RANGE(socket_tcp_nodelay, 1, -1, 1),
    FLAG(local_input_prediction, 1),
    INT_RANGE(input_keepalive_ms, 100, 16, 1000),
    FLAG(interp_delay_enabled, 1),
    INT_RANGE(interp_delay_min_ms, 60, 0, 1000),
    INT_RANGE(interp_delay_max_ms, 450, 50, 1000),
    FLOAT_RANGE(local_walker_resync_gain, 0, 0, 1, Round::Thousandths),
    FLOAT_RANGE(local_walker_catchup_gain, 0.25, 0, 1, Round::Thousandths),
    FLOAT_RANGE(local_walker_catchup_deadband_tiles, 0.25, 0, 0.5, Round::Thousandths),
    FLOAT_RANGE(walker_converge_min_speed_frac, 0.5, 0, 1, Round::Thousandths),
    FLOAT_RANGE(walker_converge_max_speed_frac, 1.8, 1, 4, Round::Thousandths),
    FLAG(walker_lockstep_clock, 1),
    FLAG(movement_diag_npc_jumps, 0),
    DOUBLE_RANGE(movement_diag_jump_tiles, 2, 0.25, 64),
    DOUBLE_RANGE(master_volume, 0.7, 0, 1),
    DOUBLE_RANGE(music_volume, 0.7, 0, 1),
    DOUBLE_RANGE(sfx_volume, 0.7, 0, 1),
    DOUBLE_LOWER(music_fade_out_ms, 1500),
    DOUBLE_LOWER(music_fade_in_ms, 1500),
    DOUBLE_LOWER(music_fade_silence_ms, 300),
    DOUBLE_RANGE(camera_zoom_default, 1, 0.25, 4),
    DOUBLE_LOWER(camera_follow_speed, 8),
    FLAG(minimap_visible_default, 1),
    FLOAT_FIXED(minimap_zoom, 3.375, 1, 8, 1.0,
                "client.json: 'minimap_zoom' = %g not in [1.0, 8.0] \u2014 reset to 1.0"),
    FLOAT_FIXED(world_map_zoom, 1, 1, 8, 1.0,
                "client.json: 'world_map_zoom' = %g not in [1.0, 8.0] \u2014 reset to 1.0"),
    FLOAT_FIXED(chunk_parse_budget_ms, 6, 1, 50, 6.0,
                "client.json: 'chunk_parse_budget_ms' = %g not in [1.0, 50.0] \u2014 reset to 6.0"),
    INT_RANGE(login_diag_sec, 10, 0, 60),
    INT_RANGE(asset_sync_timeout_ms, 30000, 1000, 120000),
    INT_RANGE(asset_sync_max_stalls, 3, 1, 100),
    INT_RANGE(asset_sync_window, 64, 1, 4096),
    INT_RANGE(asset_sync_max_req_per_sec, 400, 1, 100000),
    INT_RANGE(asset_retry_settle_ms, 750, 0, 10000),
    INT_RANGE(world_ready_settle_ms, 400, 0, 10000),
    DOUBLE_RANGE(world_ready_timeout_sec, 15, 1, 120),
    INT_RANGE(asset_lazy_max_req_per_sec, 100, 1, 100000),
    INT_ANY(asset_sync_prefix_max_overfetch_bytes, 4096),
    INT_RANGE(font_size, 18, 14, 22),
    FLOAT_RANGE(tooltip_delay_sec, 0.6, 0, 5, Round::Hundredths),
    FLOAT_RANGE(tooltip_max_width_px, 480, 0, 2000, Round::None),
    FLAG(show_intro, 1),
    FLAG(compass_visible, 1),
    INT_RANGE(compass_diameter_px, 96, 32, 256),
    INT_RANGE(compass_hide_radius_tiles, 8, 1, 256),
    INT_RANGE(compass_shrink_start_tiles, 32, 2, 512),
    INT_RANGE(compass_max_arrow_distance_tiles, 80, 4, 2048),
    TEXT(active_locale, "en", Check::NotEmpty, nullptr),
    TEXT(theme, "parchment", Check::NotEmpty, nullptr),
    FLAG(admin_overlay_tile_picker, 0),
    FLAG(admin_overlay_height_tint, 0),
    FLAG(admin_overlay_height_numbers, 0),
    FLAG(admin_overlay_segment_outlines, 0),
    FLAG(admin_overlay_path, 0),
    FLAG(admin_overlay_emitter_markers, 0),
    FLAG(admin_overlay_entity_sprite, 0),
    FLAG(admin_overlay_safe_zones, 0),
    DOUBLE_RANGE(dead_entity_emitter_ttl_sec, 30, 0, 600),
    DOUBLE_RANGE(warp_interp_duration_sec, 0.25, 0, 1),
    INT_SET(render_msaa_samples, 0, true, "client.json: 'render_msaa_samples' = %d not in {0,2,4,8} \u2014 using 0", 4, 0, 2, 4, 8),
    INT_SET(render_supersample, 1, true, "client.json: 'render_supersample' = %d not in {1,2,3,4} \u2014 using 1", 4, 1, 2, 3, 4),
    FLAG(render_camera_snap, 0),
    FLAG(render_sharp_blit, 0),
    FLAG(render_srgb, 0),
    FLOAT_FIXED(render_srgb_ambient_lift, 2, 0.5, 4, 2.0,
                "client.json: 'render_srgb_ambient_lift' = %g not in [0.5, 4.0] \u2014 using 2.0"),
    INT_SET(render_vsync, 0, false, "client.json: 'render_vsync' = %d not in {0,1,2} \u2014 using 0", 3, 0, 1, 2),
    INT_RANGE(render_taa, 0, 0, 1),
    FLOAT_FIXED(render_taa_history_weight, 0.15, 0, 0.5, 0.15,
                "client.json: 'render_taa_history_weight' = %g not in [0.0, 0.5] \u2014 using 0.15"),
    FLAG(skip_asset_prewarm, 1),
};
constexpr size_t field_count = sizeof(fields) / sizeof(fields[0]);
static_assert(field_count == 80, "the configuration file has 80 keys");

#undef OFF
#undef INT_RANGE
#undef FLAG
#undef DOUBLE_RANGE
#undef DOUBLE_LOWER
#undef FLOAT_RANGE
#undef FLOAT_FIXED
#undef INT_SET
#undef TEXT
#undef INT_ANY

constexpr size_t index_of(const char *key) {
    for (size_t i = 0; i < field_count; ++i)
        if (std::string_view(fields[i].key) == key) return i;
    return field_count;
}

template <typename T> T &at(ClientConfig *config, const Field &f) {
    return *reinterpret_cast<T *>(reinterpret_cast<char *>(config) + f.offset);
}
template <typename T> const T &at(const ClientConfig *config, const Field &f) {
    return *reinterpret_cast<const T *>(reinterpret_cast<const char *>(config) + f.offset);
}

/* A double narrowed to a float field; values beyond the float range become infinities (which the
   range check then replaces) rather than an undefined conversion. */
float narrow(double v) {
    if (v > FLT_MAX) return std::numeric_limits<float>::infinity();
    if (v < -FLT_MAX) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}

/* The field's current value as a double, for the warnings and the numeric checks. */
double value_of(const ClientConfig *config, const Field &f) {
    switch (f.type) {
    case Type::Int:
    case Type::Flag: return at<int>(config, f);
    case Type::Float: return at<float>(config, f);
    case Type::Double: return at<double>(config, f);
    case Type::Text: break;
    }
    return 0;
}

void set_value(ClientConfig *config, const Field &f, double v) {
    switch (f.type) {
    case Type::Int:
    case Type::Flag: at<int>(config, f) = static_cast<int>(v); break;
    case Type::Float: at<float>(config, f) = narrow(v); break;
    case Type::Double: at<double>(config, f) = v; break;
    case Type::Text: break;
    }
}

/* Within lo..hi, a bound itself accepted; floats compare in single precision. NaN is never in. */
bool in_range(const ClientConfig *config, const Field &f) {
    if (f.type == Type::Float) {
        const float v = at<float>(config, f);
        return v >= static_cast<float>(f.lo) && v <= static_cast<float>(f.hi);
    }
    const double v = value_of(config, f);
    return v >= f.lo && v <= f.hi;
}

/* One field of the range check; returns the fixups it counts. given is the number the file gave
   for the field (NaN when none): a warning shows it rather than what reading it into the field
   made of it (a 1e12 held to the int range, say). */
int check_field(ClientConfig *config, const Field &f, double given) {
    const double shown = std::isfinite(given) ? given : value_of(config, f);
    switch (f.check) {
    case Check::None: return 0;
    case Check::Range:
        if (in_range(config, f)) return 0;
        k_log(LOG_WARNING, "client.json: '%s' = %g out of [%g,%g] \u2014 using %g", f.key, shown, f.lo, f.hi, f.def);
        set_value(config, f, f.def);
        return 1;
    case Check::Lower:
        if (value_of(config, f) >= f.lo) return 0;
        k_log(LOG_WARNING, "client.json: '%s' = %g below %g \u2014 using %g", f.key, shown, f.lo, f.def);
        set_value(config, f, f.def);
        return 1;
    case Check::Fixed:
        if (in_range(config, f)) return 0;
        k_log(LOG_WARNING, f.warning, shown);
        set_value(config, f, f.replacement);
        return f.counted ? 1 : 0;
    case Check::Set: {
        const int v = at<int>(config, f);
        for (int i = 0; i < f.set_count; ++i)
            if (f.set[i] == v) return 0;
        k_log(LOG_WARNING, f.warning, v);
        set_value(config, f, f.replacement);
        return f.counted ? 1 : 0;
    }
    case Check::NotEmpty: {
        char *text = &at<char>(config, f);
        if (text[0]) return 0;
        if (f.warning) k_log(LOG_WARNING, "%s", f.warning);
        def_copy_text(text, f.size, f.def_text);
        return 1;
    }
    }
    return 0;
}

/* The compass rule, once the four compass fields have passed their own ranges: the shrink start
   lies beyond the hide radius and the longest arrow distance beyond the shrink start. The rule
   wins over the fields' own ranges. Each change counts, silently. */
int compass_rule(ClientConfig *config) {
    int fixups = 0;
    if (config->compass_shrink_start_tiles <= config->compass_hide_radius_tiles) {
        config->compass_shrink_start_tiles = config->compass_hide_radius_tiles + 4;
        ++fixups;
    }
    if (config->compass_max_arrow_distance_tiles < config->compass_shrink_start_tiles) {
        config->compass_max_arrow_distance_tiles = config->compass_shrink_start_tiles + 8;
        ++fixups;
    }
    return fixups;
}

/* The readers of one present value (item may be NULL: the key is absent). */
int read_str(const cJSON *item, const char *key, char *field, size_t size) {
    if (!item) return 0;
    if (!cJSON_IsString(item) || !item->valuestring) {
        k_log(LOG_WARNING, "client.json: '%s' is not a string \u2014 keeping default '%s'", key, field);
        return 0;
    }
    def_copy_text(field, size, item->valuestring);
    return 1;
}

int read_int(const cJSON *item, const char *key, int *field) {
    if (!item) return 0;
    if (cJSON_IsNumber(item)) {
        *field = item->valueint; /* the JSON library truncates and holds the value to the int range */
        return 1;
    }
    if (cJSON_IsBool(item)) {
        *field = cJSON_IsTrue(item) ? 1 : 0;
        return 1;
    }
    k_log(LOG_WARNING, "client.json: '%s' is not a number \u2014 keeping default %d", key, *field);
    return 0;
}

int read_double(const cJSON *item, const char *key, double *field) {
    if (!item) return 0;
    if (!cJSON_IsNumber(item)) {
        k_log(LOG_WARNING, "client.json: '%s' is not a number \u2014 keeping default %g", key, *field);
        return 0;
    }
    *field = item->valuedouble;
    return 1;
}

void read_field(const cJSON *item, ClientConfig *config, const Field &f) {
    switch (f.type) {
    case Type::Int:
    case Type::Flag: read_int(item, f.key, &at<int>(config, f)); break;
    case Type::Double: read_double(item, f.key, &at<double>(config, f)); break;
    case Type::Float: {
        double v = at<float>(config, f);
        if (read_double(item, f.key, &v)) at<float>(config, f) = narrow(v);
        break;
    }
    case Type::Text: read_str(item, f.key, &at<char>(config, f), f.size); break;
    }
}

/* Each field's value in the object, found in one walk over its members (the first member of a
   key counts, as for a lookup by key), instead of one walk per key. */
void find_items(const cJSON *root, const cJSON *items[field_count]) {
    static const std::unordered_map<std::string_view, size_t> index = [] {
        std::unordered_map<std::string_view, size_t> m;
        for (size_t i = 0; i < field_count; ++i) m.emplace(fields[i].key, i);
        return m;
    }();
    for (size_t i = 0; i < field_count; ++i) items[i] = nullptr;
    if (!cJSON_IsObject(root)) return;
    for (const cJSON *member = root->child; member; member = member->next) {
        if (!member->string) continue;
        const auto it = index.find(member->string);
        if (it != index.end() && !items[it->second]) items[it->second] = member;
    }
}

/* The number written for a field: a few floats are kept to three (or two) decimals, rounded in
   single precision and divided in double, so that 0.15f is written 0.15 and not its expansion. */
double written_number(const ClientConfig *config, const Field &f) {
    if (f.type == Type::Float) {
        const float v = at<float>(config, f);
        switch (f.round) {
        case Round::Thousandths: return static_cast<double>(roundf(v * 1000.0f)) / 1000.0;
        case Round::Hundredths: return static_cast<double>(roundf(v * 100.0f)) / 100.0;
        case Round::None: break;
        }
    }
    return value_of(config, f);
}

cJSON *build_document(const ClientConfig *config) {
    cJSON *root = cJSON_CreateObject();
    if (!root) return NULL;
    bool ok = cJSON_AddStringToObject(root, "_doc", config_doc) != NULL;
    for (size_t i = 0; ok && i < field_count; ++i) {
        const Field &f = fields[i];
        switch (f.type) {
        case Type::Flag: ok = cJSON_AddBoolToObject(root, f.key, at<int>(config, f) != 0) != NULL; break;
        case Type::Text: {
            /* The record's texts are terminated within their arrays; a record written by hand may
               not be, so the text is read only up to its array's size. */
            const char *text = &at<char>(config, f);
            ok = cJSON_AddStringToObject(root, f.key, std::string(text, strnlen(text, f.size)).c_str()) != NULL;
            break;
        }
        default: ok = cJSON_AddNumberToObject(root, f.key, written_number(config, f)) != NULL; break;
        }
    }
    if (!ok) {
        cJSON_Delete(root);
        return NULL;
    }
    return root;
}

/* The parent folder of path ("." when it has none). */
std::string parent_of(const char *path) {
    const char *slash = strrchr(path, '/');
    if (!slash) return ".";
    if (slash == path) return "/";
    return std::string(path, static_cast<size_t>(slash - path));
}

/* The seed path of a ".json" path: the same stem ending ".default.json"; false when the path is
   too short, has another ending or the seed would not fit its buffer. */
bool seed_path_of(const char *path, char *out, size_t size) {
    const size_t len = strlen(path);
    if (len <= 5 || strcmp(path + len - 5, ".json") != 0 || len + 9 > CLIENT_CONFIG_SEED_PATH_MAX || len + 9 >= size)
        return false;
    snprintf(out, size, "%.*s.default.json", static_cast<int>(len - 5), path);
    return true;
}

/* Keeps the unusable file at path aside for the saves to come (or holds it where it is). */
void keep_aside(const char *path) {
    def_keep_aside(path, "client_config", "the settings will not be saved this run; playing on with the defaults");
}

}  // namespace

void client_config_defaults(ClientConfig *config) {
    if (!config) return;
    memset(config, 0, sizeof *config);
    for (const Field &f : fields) {
        if (f.type == Type::Text)
            def_copy_text(&at<char>(config, f), f.size, f.def_text);
        else
            set_value(config, f, f.def);
    }
}

int load_str(const cJSON *object, const char *key, char *field, size_t size) {
    __k_assert(field && size > 0, return 0);
    return read_str(cJSON_GetObjectItemCaseSensitive(object, key), key, field, size);
}

int load_int(const cJSON *object, const char *key, int *field) {
    __k_assert(field, return 0);
    return read_int(cJSON_GetObjectItemCaseSensitive(object, key), key, field);
}

int load_double(const cJSON *object, const char *key, double *field) {
    __k_assert(field, return 0);
    return read_double(cJSON_GetObjectItemCaseSensitive(object, key), key, field);
}

namespace {

/* The range check of client_config_validate; given holds the file's numbers by field (NULL: none,
   as for a record checked on its own). */
int check_fields(ClientConfig *config, const double *given) {
    constexpr size_t host = index_of("server_host"), port = index_of("server_port");
    constexpr size_t last_compass = index_of("compass_max_arrow_distance_tiles");
    constexpr size_t supersample = index_of("render_supersample");
    static_assert(port == host + 1, "the port is checked before the host: they are neighbours");
    int fixups = 0;
    for (size_t i = 0; i < field_count; ++i) {
        const size_t k = i == host ? port : i == port ? host : i;
        fixups += check_field(config, fields[k], given ? given[k] : NAN);
        if (k == last_compass) fixups += compass_rule(config);
        if (k == supersample && config->render_supersample >= 3)
            k_log(LOG_WARNING, "client.json: 'render_supersample' = %d \u2014 diagnostic mode (%dx fillrate cost); see TD-59.6",
                  config->render_supersample, config->render_supersample * config->render_supersample);
    }
    return fixups;
}

}  // namespace

int client_config_validate(ClientConfig *config) {
    if (!config) return 0;
    return check_fields(config, nullptr);
}

int client_config_load(ClientConfig *config, const char *path) {
    __k_assert(config, return -1);
    __k_assert(path, return -1);
    def_release_hold(path);
    const char *used = path;
    char seed[CLIENT_CONFIG_SEED_PATH_MAX];
    size_t length = 0;
    static_assert(CLIENT_CONFIG_FILE_MAX == DEF_FILE_SIZE_MAX, "the shared file reader applies the size rule");
    /* Missing, empty, oversized and unreadable files all fall back to the seed; the last two are
       the person's own, kept aside so that the next save does not take them away. */
    char *text = def_read_file(path, &length);
    char trouble[DEF_TROUBLE_SIZE] = "not found";
    if (!text) {
        def_file_trouble(path, CLIENT_CONFIG_FILE_MAX, trouble, sizeof trouble);
        if (!trouble[0]) snprintf(trouble, sizeof trouble, "is unreadable");
        /* An empty file holds nothing to keep: the next save writes it whole. */
        const std::string why = trouble;
        if (why != "not found" && why != "is empty") keep_aside(path);
    }
    const std::string why = trouble;
    if (!text && seed_path_of(path, seed, sizeof seed)) {
        text = def_read_file(seed, &length);
        if (text) {
            used = seed;
            k_log(LOG_INFO, "client_config: %s %s \u2014 seeding from %s", path, why.c_str(), seed);
        }
    }
    if (!text) {
        k_log(LOG_INFO, "client_config: %s %s \u2014 using defaults", path, why.c_str());
        return -1;
    }
    int line = 0, column = 0;
    cJSON *root = def_parse_json_at(text, length, &line, &column);
    free(text);
    if (!root) {
        k_log(LOG_ERR, "client_config: %s is not valid JSON (line %d, column %d) \u2014 using defaults", used, line,
              column);
        if (used == path) keep_aside(path);
        return -1;
    }
    if (!cJSON_IsObject(root)) {
        /* Valid JSON that holds no keys (an array, a number): nothing of it could be read. */
        k_log(LOG_ERR, "client_config: %s is not a JSON object \u2014 using defaults", used);
        cJSON_Delete(root);
        if (used == path) keep_aside(path);
        return -1;
    }
    const cJSON *items[field_count];
    find_items(root, items);
    double given[field_count];
    for (size_t i = 0; i < field_count; ++i) {
        read_field(items[i], config, fields[i]);
        given[i] = cJSON_IsNumber(items[i]) ? items[i]->valuedouble : NAN;
    }
    cJSON_Delete(root);
    const int fixups = check_fields(config, given);
    k_log(LOG_INFO, "client_config: loaded %s (%d fixups)", used, fixups);
    return 0;
}

int client_config_save(const ClientConfig *config, const char *path) {
    __k_assert(config, return -1);
    __k_assert(path && path[0], return -1);
    if (def_save_held(path)) {
        k_log(LOG_DEBUG, "client_config: not saving %s: the unusable file there stays as it is", path);
        return -1;
    }
    const std::string dir = parent_of(path);
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 && mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        k_log(LOG_ERR, "client_config: cannot write %s: %s", path, strerror(errno));
        return -1;
    }
    cJSON *root = build_document(config);
    if (!root) return -1;
    char *text = def_print_json(root);
    cJSON_Delete(root);
    if (!text) return -1;
    /* A new file gets 0644 less the umask, a replaced one keeps its mode. */
    const std::string body = std::string(text) + "\n";
    free(text);
    errno = 0;
    if (k_file_replace(path, body.data(), body.size(), 0644 | K_FILE_KEEP_MODE) != K_FILE_REPLACED) {
        k_log(LOG_ERR, "client_config: cannot write %s: %s", path, strerror(errno ? errno : EIO));
        return -1;
    }
    k_log(LOG_INFO, "client_config: saved %s", path);
    return 0;
}
