/* Particle emitter definitions: reader, writer and the table. */
#include "particle_emitter_def.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "asset_resolver.h"
#include "k_files.h"
#include "k_log.h"
#include "k_particles.h"

// Reads particle emitter definitions from JSON, writes them back, and keeps loaded ones in
// emitter_table. particle_emitter_defs_load walks a folder in sorted order and passes each JSON
// file to particle_emitter_def_load, which sets defaults, demands an id and lets fill_emitter take
// the fields; the finished record is then copied into the table. Saving goes the other way, from
// record through emitter_to_json to text and file. The word functions turn shape and mode numbers
// into the file's words and back, and serve both directions. This assertion stops the build if the
// two shape enums drift apart, since shape numbers are not converted.
static_assert(EMITTER_SHAPE_POINT == PARTICLE_SHAPE_POINT && EMITTER_SHAPE_LINE == PARTICLE_SHAPE_LINE &&
                  EMITTER_SHAPE_RECT == PARTICLE_SHAPE_RECT && EMITTER_SHAPE_CIRCLE == PARTICLE_SHAPE_CIRCLE,
              "definitions hand their shape to the particle system as it is");

// Static storage behind emitter_table: records stay at fixed addresses, so the pointers given out
// by the find and get functions do not move when more are added.
static ParticleEmitterDef emitter_records[PARTICLE_EMITTER_DEFS_MAX];
static DEF_TABLE emitter_table = DEF_TABLE_INIT(emitter_records, PARTICLE_EMITTER_DEFS_INDEX_BUCKETS);

/* ------------------------------------------------------------------------------------------ */
/* Words                                                                                       */

static const char *const shape_words[] = {"point", "line", "rect", "circle"};

// Ties one mode number to its two spellings. Both are accepted in a file, but saving settles on
// the constant form.
struct ModeWords {
    int mode;
    const char *constant; /* written and read */
    const char *lower;    /* read only */
};
// Searched by value and not by position, so the order is free. A mode left out here would be saved
// as NORMAL_PART and would lose its meaning when read back.
static const ModeWords mode_words[] = {
    {NORMAL_PART, "NORMAL_PART", "normal"}, {SINUS_PART, "SINUS_PART", "sinus"},
    {TRANS_PART, "TRANS_PART", "transparent"}, {SNOW_PART, "SNOW_PART", "snow"},
    {FIRE_PART, "FIRE_PART", "fire"},       {STAR_PART, "STAR_PART", "star"},
    {CIRCLE_PART, "CIRCLE_PART", "circle"}, {PIXEL_PART, "PIXEL_PART", "pixel"},
    {BITMAP_PART, "BITMAP_PART", "bitmap"}, {TEXT_PART, "TEXT_PART", "text"},
};

// The shape number is the index into shape_words, so the words must stay in EmitterShape order: 2
// gives "rect". Numbers outside the list, such as -1 or 4, give "point".
const char *particle_emitter_shape_name(int shape) {
    return shape >= 0 && shape < static_cast<int>(sizeof(shape_words) / sizeof(shape_words[0])) ? shape_words[shape]
                                                                                                   : "point";
}

// The index of the matching word is the shape number itself. Case matters: "circle" gives 3, while
// "Circle" falls back to a point.
int particle_emitter_shape_from_name(const char *word) {
    if (!word) return EMITTER_SHAPE_POINT;
    for (int i = 0; i < static_cast<int>(sizeof(shape_words) / sizeof(shape_words[0])); ++i)
        if (strcmp(word, shape_words[i]) == 0) return i;
    return EMITTER_SHAPE_POINT;
}

const char *particle_mode_name(int mode) {
    for (const ModeWords &w : mode_words)
        if (w.mode == mode) return w.constant;
    return "NORMAL_PART";
}

// Accepts either spelling in full, case-sensitively: "TRANS_PART" and "transparent" both give
// TRANS_PART, but "trans" matches neither and gives NORMAL_PART.
int particle_mode_from_name(const char *word) {
    if (!word) return NORMAL_PART;
    for (const ModeWords &w : mode_words)
        if (strcmp(word, w.constant) == 0 || strcmp(word, w.lower) == 0) return w.mode;
    return NORMAL_PART;
}

/* ------------------------------------------------------------------------------------------ */
/* One record                                                                                  */

void particle_emitter_def_defaults(ParticleEmitterDef *d) {
    __k_assert(d, return);
    // Clears the fields not set below: burst_count, the shape sizes, acceleration, offsets and
    // light. A new field therefore starts at zero unless it gets a line here.
    memset(d, 0, sizeof(*d));
    def_copy_text(d->id, sizeof(d->id), "new-emitter");
    def_copy_text(d->display_name, sizeof(d->display_name), "New Emitter");
    d->shape = EMITTER_SHAPE_POINT;
    d->emit_rate = 20.0;
    d->max_particles = 100;
    d->vx_min = -0.3;
    d->vx_max = 0.3;
    d->vy_min = -0.3;
    d->vy_max = 0.3;
    d->vz_min = 0.5;
    d->vz_max = 2.0;
    d->particle_mode = FIRE_PART;
    d->size_start = 3;
    d->size_end = 1;
    // Colour runs from an opaque 255, 160, 20 to 200, 50, 0 with alpha 0, so a new emitter's
    // particles fade out over their lifetime.
    d->r_start = 255;
    d->g_start = 160;
    d->b_start = 20;
    d->a_start = 255;
    d->r_end = 200;
    d->g_end = 50;
    d->b_end = 0;
    d->a_end = 0;
    // With 20 particles a second living 800 ms at most, about 16 are alive at once, well under the
    // 100 set as max_particles.
    d->lifetime_min = 400;
    d->lifetime_max = 800;
    d->depth_sort = 1;
    d->additive_blend = 1;
}

// Tests for NULL itself, so a NULL record is passed over without reaching the assertion in
// particle_emitter_def_defaults.
void particle_emitter_def_init(ParticleEmitterDef *d) {
    if (d) particle_emitter_def_defaults(d);
}

// v already holds the fallback when the read starts, so the read's result can be ignored: a
// missing key simply leaves v as it was.
static int int_or(const cJSON *doc, const char *key, int fallback) {
    int v = fallback;
    def_json_int(doc, key, &v);
    return v;
}

static double double_or(const cJSON *doc, const char *key, double fallback) {
    double v = fallback;
    def_json_double(doc, key, &v);
    return v;
}

/* Every field from its key, or the value a file without it gets (not the new-emitter values). */
static void fill_emitter(ParticleEmitterDef *d, const cJSON *doc, const char *id) {
    // The id goes in first because the display name may be copied from it. The caller has already
    // made sure that it is not empty.
    def_copy_text(d->id, sizeof(d->id), id);
    // Without this fallback, a file that has no display_name would keep "New Emitter" from the
    // defaults set before the call.
    if (!def_json_string(doc, "display_name", d->display_name, sizeof(d->display_name)))
        def_copy_text(d->display_name, sizeof(d->display_name), d->id);
    d->shape = particle_emitter_shape_from_name(def_json_text(doc, "shape"));
    // 0.0 matches what emitter_to_json leaves out for a point, so a saved point emitter reads back
    // without sizes. burst_count and the light fields pair up with the writer in the same way.
    d->shape_width = double_or(doc, "shape_width", 0.0);
    d->shape_height = double_or(doc, "shape_height", 0.0);
    d->emit_rate = double_or(doc, "emit_rate", 20.0);
    d->burst_count = int_or(doc, "burst_count", 0);
    d->max_particles = int_or(doc, "max_particles", 100);
    d->vx_min = double_or(doc, "vx_min", 0.0);
    d->vx_max = double_or(doc, "vx_max", 0.0);
    d->vy_min = double_or(doc, "vy_min", 0.0);
    d->vy_max = double_or(doc, "vy_max", 0.0);
    d->vz_min = double_or(doc, "vz_min", 0.0);
    d->vz_max = double_or(doc, "vz_max", 0.0);
    d->ax = double_or(doc, "ax", 0.0);
    d->ay = double_or(doc, "ay", 0.0);
    d->az = double_or(doc, "az", 0.0);
    d->particle_mode = particle_mode_from_name(def_json_text(doc, "particle_mode"));
    // An example of how the two sets of defaults differ: a file without size_start gets 2, where a
    // new emitter gets 3, and one without additive_blend gets 0 instead of 1.
    d->size_start = int_or(doc, "size_start", 2);
    d->size_end = int_or(doc, "size_end", 1);
    d->r_start = int_or(doc, "r_start", 255);
    d->g_start = int_or(doc, "g_start", 255);
    d->b_start = int_or(doc, "b_start", 255);
    d->a_start = int_or(doc, "a_start", 255);
    d->r_end = int_or(doc, "r_end", 255);
    d->g_end = int_or(doc, "g_end", 255);
    d->b_end = int_or(doc, "b_end", 255);
    d->a_end = int_or(doc, "a_end", 0);
    d->lifetime_min = int_or(doc, "lifetime_min", 500);
    d->lifetime_max = int_or(doc, "lifetime_max", 1000);
    d->offset_x = double_or(doc, "offset_x", 0.0);
    d->offset_y = double_or(doc, "offset_y", 0.0);
    d->offset_z = double_or(doc, "offset_z", 0.0);
    d->depth_sort = int_or(doc, "depth_sort", 1);
    d->additive_blend = int_or(doc, "additive_blend", 0);
    d->light_radius = int_or(doc, "light_radius", 0);
    d->light_intensity = 0.0f;
    def_json_float(doc, "light_intensity", &d->light_intensity);
}

// A return of -1 can leave the record in two states: untouched when an argument is NULL or the
// file cannot be read as JSON, or holding the defaults when the document has no id. Callers should
// use the record only after 0.
int particle_emitter_def_load(ParticleEmitterDef *d, const char *path) {
    if (!d || !path) return -1;
    cJSON *doc = def_load_json_logged(path, "particle_emitter_def", __func__);
    if (!doc) return -1;
    particle_emitter_def_defaults(d);
    const char *id = def_json_text(doc, "id");
    int rc = 0;
    if (!id || !id[0]) {
        k_log(LOG_WARNING, "particle_emitter_def: no 'id' in %s", path);
        rc = -1;
    } else {
        fill_emitter(d, doc, id);
    }
    // Reached with and without an id, so the document is freed on both paths, and only after
    // fill_emitter has copied its texts out.
    cJSON_Delete(doc);
    return rc;
}

// Lets a unique_ptr delete a whole JSON tree, so the early returns in the writer need no cleanup
// of their own.
struct JsonFree {
    void operator()(cJSON *doc) const { cJSON_Delete(doc); }
};
// Frees the printed text with free, not delete, as it is a plain C allocation.
struct TextFree {
    void operator()(char *text) const { free(text); }
};

/* The saved object, members in the order readers and editors expect; NULL when it cannot be made. */
static cJSON *emitter_to_json(const ParticleEmitterDef *d) {
    // o owns the tree until the release at the end, so a failure on the way deletes the object
    // together with the members added so far.
    std::unique_ptr<cJSON, JsonFree> o(cJSON_CreateObject());
    if (!o) return NULL;
    cJSON *obj = o.get();
    // Each add returns NULL when it fails, which turns ok false; the tests of ok further down then
    // skip the remaining adds. Members appear in the file in the order they are added here.
    bool ok = cJSON_AddStringToObject(obj, "type", "particle_emitter") && cJSON_AddStringToObject(obj, "id", d->id) &&
              cJSON_AddStringToObject(obj, "display_name", d->display_name) &&
              cJSON_AddStringToObject(obj, "shape", particle_emitter_shape_name(d->shape));
    // Sizes are written only for shapes that have an extent. A point that still carries a width of
    // 5 loses it on saving and reads back 0.
    if (ok && d->shape != EMITTER_SHAPE_POINT)
        ok = cJSON_AddNumberToObject(obj, "shape_width", d->shape_width) &&
             cJSON_AddNumberToObject(obj, "shape_height", d->shape_height);
    ok = ok && cJSON_AddNumberToObject(obj, "emit_rate", d->emit_rate);
    // Left out when 0 or less, so a burst_count of -3 comes back as 0.
    if (ok && d->burst_count > 0) ok = cJSON_AddNumberToObject(obj, "burst_count", d->burst_count);
    ok = ok && cJSON_AddNumberToObject(obj, "max_particles", d->max_particles);
    // Key and value stand side by side, so the members can be added in one loop and in a fixed
    // order. A new motion field needs a row here and a matching read in fill_emitter.
    const struct {
        const char *key;
        double value;
    } motion[] = {{"vx_min", d->vx_min}, {"vx_max", d->vx_max}, {"vy_min", d->vy_min}, {"vy_max", d->vy_max},
                  {"vz_min", d->vz_min}, {"vz_max", d->vz_max}, {"ax", d->ax},         {"ay", d->ay},
                  {"az", d->az}};
    for (const auto &m : motion) ok = ok && cJSON_AddNumberToObject(obj, m.key, m.value);
    ok = ok && cJSON_AddStringToObject(obj, "particle_mode", particle_mode_name(d->particle_mode));
    const struct {
        const char *key;
        int value;
    } look[] = {{"size_start", d->size_start},     {"size_end", d->size_end},       {"r_start", d->r_start},
                {"g_start", d->g_start},           {"b_start", d->b_start},         {"a_start", d->a_start},
                {"r_end", d->r_end},               {"g_end", d->g_end},             {"b_end", d->b_end},
                {"a_end", d->a_end},               {"lifetime_min", d->lifetime_min}, {"lifetime_max", d->lifetime_max}};
    for (const auto &m : look) ok = ok && cJSON_AddNumberToObject(obj, m.key, m.value);
    ok = ok && cJSON_AddNumberToObject(obj, "offset_x", d->offset_x) &&
         cJSON_AddNumberToObject(obj, "offset_y", d->offset_y) && cJSON_AddNumberToObject(obj, "offset_z", d->offset_z) &&
         cJSON_AddNumberToObject(obj, "depth_sort", d->depth_sort) &&
         cJSON_AddNumberToObject(obj, "additive_blend", d->additive_blend);
    if (ok && d->light_radius > 0) ok = cJSON_AddNumberToObject(obj, "light_radius", d->light_radius);
    if (ok && d->light_intensity > 0.0f)
        ok = cJSON_AddNumberToObject(obj, "light_intensity", static_cast<double>(d->light_intensity));
    // On success ownership passes to the caller, who must delete the tree; otherwise o deletes it
    // here.
    return ok ? o.release() : NULL;
}

int particle_emitter_def_save(const ParticleEmitterDef *d, const char *path) {
    if (!d || !path) return -1;
    std::unique_ptr<char, TextFree> text;
    {
        // The inner block ends the tree's life as soon as its text is printed, so the two are not
        // both held during the file write.
        std::unique_ptr<cJSON, JsonFree> obj(emitter_to_json(d));
        if (!obj) return -1;
        text.reset(def_print_json(obj.get()));
    }
    if (!text) return -1;
    // The complete text exists before the file is touched, so a failure to build or print it
    // leaves the old file alone. Any result other than K_FILE_REPLACED counts as a failure.
    if (k_file_replace(path, text.get(), strlen(text.get()), 0666 | K_FILE_KEEP_MODE) != K_FILE_REPLACED) {
        k_log(LOG_ERR, "particle_emitter_def: write failed for %s", path);
        return -1;
    }
    k_log(LOG_INFO, "particle_emitter_def: saved '%s' to %s", d->id, path);
    return 0;
}

/* ------------------------------------------------------------------------------------------ */
/* The table                                                                                   */

int particle_emitter_defs_load(const char *dir) {
    __k_assert(dir, return 0);
    // Sorted names make the outcome repeatable when files share an id: with "a.json" and "b.json"
    // both holding "smoke", the record from "a.json" is kept on every run.
    char **names = def_list_dir_sorted(dir, NULL);
    if (!names) {
        k_log(LOG_DEBUG, "particle_emitter_defs: cannot open directory %s", dir);
        return 0;
    }
    int added = 0;
    // The list ends with a NULL entry and carries no separate count.
    for (char **p = names; *p; ++p) {
        if (!def_is_json_name(*p)) continue;
        if (emitter_table.count >= emitter_table.capacity) {
            /* Unlike the other kinds the walk ends here: nothing further could be added. */
            k_log(LOG_WARNING, "particle_emitter_defs: max definitions reached (%d)", PARTICLE_EMITTER_DEFS_MAX);
            break;
        }
        char path[DEF_PATH_SIZE];
        if (!asset_path_in_folder(dir, *p, path, sizeof(path))) {
            k_log(LOG_WARNING, "particle_emitter_defs: path too long, skipped: %s/%s", dir, *p);
            continue;
        }
        // Each file is read into a local record, so one that fails to load or repeats an id never
        // touches the table's storage.
        ParticleEmitterDef local;
        if (particle_emitter_def_load(&local, path) != 0) continue;
        if (def_table_has_id(&emitter_table, local.id)) continue;
        // The slot is filled before def_table_commit is called, so the table does not take in a
        // record that is still empty. Keep that order.
        ParticleEmitterDef *slot = static_cast<ParticleEmitterDef *>(def_table_next_slot(&emitter_table));
        if (!slot) break;
        *slot = local;
        def_table_commit(&emitter_table);
        ++added;
        k_log(LOG_DEBUG, "particle_emitter_defs: loaded '%s' from %s", slot->id, *p);
    }
    // The loop is left by break and not by return, so the name list is freed here on those paths
    // too.
    def_free_dir_list(&names);
    k_log(LOG_INFO, "particle_emitter_defs: loaded %d definitions from %s", added, dir);
    // Counts what this call added, not the table's total.
    return added;
}

int particle_emitter_defs_load_dir(const char *dir) { return dir ? particle_emitter_defs_load(dir) : 0; }

// Adds without clearing. Ids already in the table are skipped, so to pick up changed files call
// particle_emitter_defs_clear first.
int particle_emitter_defs_load_assets(void) {
    return asset_load_dir(def_kind_info(DEF_KIND_PARTICLE_EMITTER)->source, particle_emitter_defs_load_dir);
}

const ParticleEmitterDef *particle_emitter_def_find(const char *id) {
    return static_cast<const ParticleEmitterDef *>(def_table_find(&emitter_table, id));
}

int particle_emitter_defs_count(void) { return emitter_table.count; }

const ParticleEmitterDef *particle_emitter_def_get(int index) {
    return static_cast<const ParticleEmitterDef *>(def_table_get(&emitter_table, index));
}

// A pointer taken earlier still shows its old values after this, until a later load reuses the
// slot for another definition; do not keep such pointers across a clear.
void particle_emitter_defs_clear(void) { def_table_forget(&emitter_table); }
