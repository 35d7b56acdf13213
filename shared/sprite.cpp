/* Sprite strips and eight-facing animation sets. */
#include "sprite.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "asset_resolver.h"
#include "k_allegro5.h"
#include "k_file_ptr.h"
#include "k_log.h"

static SpriteAtlasHook atlas_hook = NULL;
static SpriteLoadedHook loaded_hook = NULL;

void sprite_set_atlas_hook(SpriteAtlasHook hook) {
    atlas_hook = hook;
}

void sprite_set_loaded_hook(SpriteLoadedHook hook) {
    loaded_hook = hook;
}

/* The next decimal integer of the description, white space before it skipped: an optional sign
   and at least one digit, as scanf's %d reads it, but held at the int limits instead of leaving
   an overflowing value undefined. false when no number follows. */
static bool read_number(FILE *f, int *out) {
    int c;
    do c = fgetc(f);
    while (c != EOF && isspace(c));
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = fgetc(f);
    }
    if (c == EOF || !isdigit(c)) return false;
    long long v = 0;
    for (; c != EOF && isdigit(c); c = fgetc(f))
        if (v <= INT_MAX) v = v * 10 + (c - '0'); /* past INT_MAX + 1 the value only saturates */
    if (c != EOF) ungetc(c, f);
    if (negative) v = -v;
    *out = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
    return true;
}

/* Destroys the facing's frame bitmaps (before their strip) and the strip; the facing is empty. */
static void free_facing(AnimSet *set, unsigned dir) {
    for (int i = 0; i < SPRITE_MAX_FRAMES; ++i) {
        AnimFrame &fr = set->frames[dir][i];
        if (fr.bitmap) al_destroy_bitmap(fr.bitmap);
        fr = AnimFrame{};
    }
    if (set->strips[dir]) al_destroy_bitmap(set->strips[dir]);
    set->strips[dir] = NULL;
    set->frame_count[dir] = 0;
}

int sprite_load_direction(AnimSet *set, unsigned dir, const char *txt_path, const char *bmp_path) {
    __k_assert(set, return 0);
    __k_assert(txt_path, return 0);
    __k_assert(bmp_path, return 0);
    if (dir >= FACING_COUNT) {
        k_log(LOG_ERR, "sprite_load_direction: invalid dir %d", static_cast<int>(dir));
        return 0;
    }
    /* Loading over a loaded facing would orphan its bitmaps. */
    free_facing(set, dir);

    {
        K_FILE_PTR probe(fopen(bmp_path, "rb"));
        if (!probe) {
            k_log(LOG_DEBUG, "sprite_load_direction: missing %s", bmp_path);
            return 0;
        }
    }
    K_FILE_PTR txt(fopen(txt_path, "r"));
    if (!txt) {
        k_log(LOG_DEBUG, "sprite_load_direction: cannot open %s", txt_path);
        return 0;
    }

    int magic = 0;
    if (!read_number(txt.get(), &magic) || magic != SPRITE_MAGIC) {
        k_log(LOG_ERR, "%s: bad magic %d (expected %d)", txt_path, magic, SPRITE_MAGIC);
        return 0;
    }
    int frame_w = 0, frame_h = 0, last = 0;
    if (!read_number(txt.get(), &frame_w) || !read_number(txt.get(), &frame_h) || !read_number(txt.get(), &last)) {
        k_log(LOG_ERR, "%s: failed to read frame_w frame_h last_frame_index", txt_path);
        return 0;
    }
    if (last < 0 || last >= SPRITE_MAX_FRAMES) {
        /* last + 1 in 64 bits: INT_MAX is a possible reading. */
        k_log(LOG_ERR, "%s: num_frames %lld out of range [1..%d]", txt_path, static_cast<long long>(last) + 1,
              SPRITE_MAX_FRAMES);
        return 0;
    }
    const int frames = last + 1;

    ALLEGRO_BITMAP *image = k_load_bitmap(bmp_path, 0);
    if (!image) {
        k_log(LOG_ERR, "%s: al_load_bitmap failed", bmp_path);
        return 0;
    }
    /* The product in 64 bits: a frame width near the int limit must not wrap to the image's width. */
    const long long want_w = static_cast<long long>(frame_w) * frames;
    const int width = al_get_bitmap_width(image), height = al_get_bitmap_height(image);
    if (width != want_w) {
        k_log(LOG_ERR, "%s: strip width %d != frame_w(%d) * num_frames(%d) = %lld", bmp_path, width, frame_w, frames,
              want_w);
        al_destroy_bitmap(image);
        return 0;
    }
    if (height != frame_h) {
        k_log(LOG_ERR, "%s: strip height %d != frame_h %d", bmp_path, height, frame_h);
        al_destroy_bitmap(image);
        return 0;
    }

    ALLEGRO_BITMAP *strip = image;
    if (atlas_hook) {
        if (ALLEGRO_BITMAP *placed = atlas_hook(image, static_cast<size_t>(want_w))) strip = placed;
    }
    set->strips[dir] = strip;
    if (loaded_hook) loaded_hook(strip);

    for (int i = 0; i < frames; ++i) {
        int v[5];
        bool ok = true;
        for (int &n : v) ok = ok && read_number(txt.get(), &n);
        ALLEGRO_BITMAP *sub = NULL;
        if (!ok) {
            k_log(LOG_ERR, "%s: failed to read 5 fields for frame %d", txt_path, i);
        } else if (!(sub = al_create_sub_bitmap(strip, i * frame_w, 0, frame_w, frame_h))) {
            k_log(LOG_ERR, "%s: al_create_sub_bitmap failed for frame %d", bmp_path, i);
        }
        if (!sub) {
            free_facing(set, dir);
            return 0;
        }
        set->frames[dir][i] = AnimFrame{sub, v[0], v[1], v[2], v[3], v[4], 1};
    }
    set->frame_count[dir] = frames;
    k_log(LOG_DEBUG, "loaded %s: dir=%d frames=%d size=%dx%d", txt_path, static_cast<int>(dir), frames, frame_w,
          frame_h);
    return 1;
}

int sprite_load_animset(AnimSet *set, const char *base_dir, const char *prefix) {
    __k_assert(set, return 0);
    __k_assert(base_dir, return 0);
    __k_assert(prefix, return 0);
    memset(set, 0, sizeof *set);
    int loaded = 0;
    for (unsigned dir = 0; dir < FACING_COUNT; ++dir) {
        const char *word = map_facing_name(dir);
        char txt[SPRITE_PATH_SIZE], png[SPRITE_PATH_SIZE], name[SPRITE_PATH_SIZE];
        /* Each file as the asset view holds it: a strip the server changed comes from the cache,
           the rest of the folder from the package. A cut path names another file: such a facing
           is not loaded. */
        const int nt = snprintf(name, sizeof name, "%s_%s.txt", prefix, word);
        bool fits = nt >= 0 && nt < static_cast<int>(sizeof name) && asset_path_in_folder(base_dir, name, txt, sizeof txt);
        const int np = snprintf(name, sizeof name, "%s_%s.png", prefix, word);
        fits = fits && np >= 0 && np < static_cast<int>(sizeof name) && asset_path_in_folder(base_dir, name, png, sizeof png);
        if (!fits) k_log(LOG_WARNING, "sprite_load_animset: path too long for %s/%s_%s", base_dir, prefix, word);
        if (fits && sprite_load_direction(set, dir, txt, png))
            ++loaded;
        else
            k_log(LOG_DEBUG, "sprite_load_animset: direction %s not loaded for %s/%s", word, base_dir, prefix);
    }
    k_log(LOG_INFO, "sprite_load_animset: %d/%d directions loaded for %s/%s", loaded, FACING_COUNT, base_dir, prefix);
    return loaded;
}

void sprite_free_animset(AnimSet *set) {
    if (!set) return;
    for (unsigned dir = 0; dir < FACING_COUNT; ++dir) free_facing(set, dir);
}
