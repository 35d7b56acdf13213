/* The terrain set of a map (ground, overlay, transition and animated tiles packed into one
   atlas), adopting a map's meta, the static sprite cache of static and map objects, and the small
   tileset queries. */
#include <allegro5/allegro_opengl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "asset_resolve.h"
#include "def_table.h"
#include "gl_draw_tap.h"
#include "k_allegro5.h"
#include "k_log.h"
#include "map_renderer.h"
#include "render/msaa_fbo.h"
#include "render/srgb.h"
#include "render/taa.h"

namespace {

// Short names for the tile size used in cutting, masking and packing below.
constexpr int kTileW = MAP_RENDERER_TILE_W, kTileH = MAP_RENDERER_TILE_H;
constexpr char kAnimatedTilesFile[] = "tiles/animated_tiles.json";
/* The atlas's white block, right of the 16 cell columns (1088 pixels). */
constexpr int kSolidSize = 4;
constexpr int kSolidX = MAP_RENDERER_ATLAS_W - kSolidSize, kSolidY = 0;
static_assert(MAP_RENDERER_ATLAS_COLUMNS * MAP_RENDERER_ATLAS_CELL_W <= kSolidX, "the white block lies beside the cells");

/* ---- static sprite cache (rdr.static_sprites) ---- */

uint32_t name_hash(const char *s) {
    uint32_t h = 2166136261u; /* FNV-1a */
    // The cast to unsigned char keeps bytes above 127 from being sign-extended into the upper bits
    // of the hash.
    for (; *s; ++s) h = (h ^ (unsigned char)*s) * 16777619u;
    return h;
}

void sprite_index_reset() {
    // Buckets hold entry numbers, and 0 is a valid one, so an empty bucket must be -1. Zeroed
    // memory would read as entry 0 everywhere, which is why index_ready guards the first use.
    std::fill_n(rdr.static_sprites.index, STATIC_SPRITE_BUCKETS, (int16_t)-1);
    rdr.static_sprites.index_ready = true;
}

StaticSprite *sprite_find(const char *key) {
    if (!rdr.static_sprites.index_ready) sprite_index_reset();
    // Linear probing from the key's hash; n ends the walk after one round even when no bucket is
    // empty.
    for (uint32_t i = name_hash(key), n = 0; n < (uint32_t)STATIC_SPRITE_BUCKETS; ++n, ++i) {
        const int16_t e = rdr.static_sprites.index[i % STATIC_SPRITE_BUCKETS];
        // An empty bucket proves the key absent, because entries are never removed singly:
        // map_renderer_clear_sprite_cache drops them all and resets the index.
        if (e < 0) return nullptr;
        if (strcmp(rdr.static_sprites.sprites[e].name, key) == 0) return &rdr.static_sprites.sprites[e];
    }
    return nullptr;
}

/* Appends an entry under key; the cache has room (checked by the caller). */
StaticSprite *sprite_add(const char *key) {
    if (!rdr.static_sprites.index_ready) sprite_index_reset();
    // Entries stay in place in the array, so the pointer returned here remains usable until the
    // cache is cleared.
    const int e = rdr.static_sprites.count++;
    StaticSprite *s = &rdr.static_sprites.sprites[e];
    *s = StaticSprite{};
    def_copy_text(s->name, sizeof s->name, key);
    // This loop has no bound of its own and needs a free bucket. It doesn't look for an equal key
    // either; callers search with sprite_find first.
    for (uint32_t i = name_hash(key);; ++i) {
        int16_t &b = rdr.static_sprites.index[i % STATIC_SPRITE_BUCKETS];
        if (b < 0) {
            b = (int16_t)e;
            break;
        }
    }
    return s;
}

/* One direction's frame file "<base>.txt" and strip "<base>.png" into the scratch set; true when
   it loaded. Names the resolver refuses load as missing. */
bool load_one_direction(const char *base) {
    // The 8 extra bytes leave room for the four-character suffix and the terminator after the
    // longest base name.
    char rel_txt[STATIC_SPRITE_NAME_SIZE + 8], rel_png[STATIC_SPRITE_NAME_SIZE + 8];
    snprintf(rel_txt, sizeof rel_txt, "%s.txt", base);
    snprintf(rel_png, sizeof rel_png, "%s.png", base);
    char txt[1024], png[1024];
    if (!asset_resolve_file_fallback(rel_txt, txt, sizeof txt) || !asset_resolve_file_fallback(rel_png, png, sizeof png))
        return false;
    // The scratch set is emptied without destroying anything, so its bitmaps must already have
    // been moved out by store_scratch.
    rdr.static_sprites.scratch = AnimSet{};
    return sprite_load_direction(&rdr.static_sprites.scratch, 0, txt, png) == 1;
}

/* Moves the scratch set's one direction into a new entry under key. */
StaticSprite *store_scratch(const char *key) {
    StaticSprite *s = sprite_add(key);
    // The count is clamped before the copy, since it bounds both the copy and the later loop that
    // destroys the frames.
    s->frame_count = std::clamp((int)rdr.static_sprites.scratch.frame_count[0], 0, SPRITE_MAX_FRAMES);
    std::copy_n(rdr.static_sprites.scratch.frames[0], s->frame_count, s->frames);
    s->strip = rdr.static_sprites.scratch.strips[0];
    s->state = 1;
    // Strip and frames now belong to the entry; emptying the scratch set leaves each bitmap with a
    // single owner.
    rdr.static_sprites.scratch = AnimSet{};
    k_log(LOG_DEBUG, "Static sprite loaded: %s (%d frames, hot=%d,%d)", s->name, s->frame_count,
          s->frame_count > 0 ? s->frames[0].anchor_x : 0, s->frame_count > 0 ? s->frames[0].anchor_y : 0);
    return s;
}

// Remembers a miss. The entry with state -1 makes later static_sprite_load calls for this key
// return NULL without touching the files again, until the cache is cleared. It takes up a cache
// place like a loaded sprite.
StaticSprite *store_failure(const char *key) {
    StaticSprite *s = sprite_add(key);
    s->state = -1;
    return nullptr;
}

/* ---- terrain ---- */

ALLEGRO_BITMAP *load_tile(const char *asset) {
    char path[1024];
    if (!asset_resolve_file(asset, path, sizeof path)) return nullptr;
    return k_load_bitmap(path, 0);
}

int pow2_at_least(int v) {
    // Doubles from 2 until v is covered, so 108 gives 128. The loop's limit of 1 << 30 keeps the
    // shift from overflowing an int.
    int p = 2;
    while (p < v && p < (1 << 30)) p <<= 1;
    return p;
}

/* The slot's cell in the atlas: x = (k mod 16) * 68 + 1, y = (k div 16) * 36 + 1. */
void cell_of(int slot, int *x, int *y) {
    *x = (slot % MAP_RENDERER_ATLAS_COLUMNS) * MAP_RENDERER_ATLAS_CELL_W + 1;
    *y = (slot / MAP_RENDERER_ATLAS_COLUMNS) * MAP_RENDERER_ATLAS_CELL_H + 1;
}

/* Fills the gutter around the tile's cell as the tile's own texture would continue: a
   primitive's texture repeats, so a sample a rounding error past the bottom row reads the top
   row, past the right column the left one. A tile bitmap of its own (the set without an atlas)
   draws exactly so; without this the atlas would read the clear gutter there and leave holes
   where four tiles meet. Blending off. */
void wrap_into_gutter(ALLEGRO_BITMAP *tile, int x, int y) {
    // A tile smaller than a cell is wrapped at its own edges, so the copied rows and columns lie
    // directly beside its pixels.
    const int w = std::min(kTileW, al_get_bitmap_width(tile)), h = std::min(kTileH, al_get_bitmap_height(tile));
    if (w <= 0 || h <= 0) return;
    int op, src, dst;
    al_get_blender(&op, &src, &dst);
    // One and zero replace the gutter's pixels, alpha included, where normal blending would mix
    // them with what is there.
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_ZERO);
    struct Strip {
        int sx, sy, sw, sh, dx, dy;
    };
    // The first four strips are the edges, each taken from the opposite side of the tile; the last
    // four are single corner pixels, each from the diagonally opposite corner.
    const Strip strips[] = {
        {0, h - 1, w, 1, x, y - 1},         {0, 0, w, 1, x, y + h},         {w - 1, 0, 1, h, x - 1, y},
        {0, 0, 1, h, x + w, y},             {w - 1, h - 1, 1, 1, x - 1, y - 1}, {0, h - 1, 1, 1, x + w, y - 1},
        {w - 1, 0, 1, 1, x - 1, y + h},     {0, 0, 1, 1, x + w, y + h},
    };
    for (const Strip &s : strips)
        al_draw_bitmap_region(tile, (float)s.sx, (float)s.sy, (float)s.sw, (float)s.sh, (float)s.dx, (float)s.dy, 0);
    al_set_blender(op, src, dst);
}

/* Copies the tile into its cell; the result is the cell's sub-bitmap (NULL for a NULL tile). */
ALLEGRO_BITMAP *pack(ALLEGRO_BITMAP *atlas, int slot, ALLEGRO_BITMAP *tile) {
    // A missing tile leaves its cell clear, but its slot number stays used, so the slots after it
    // don't shift.
    if (!tile) return nullptr;
    int x, y;
    cell_of(slot, &x, &y);
    // Both draws go to the current target, not to the atlas argument, so the caller must have made
    // the atlas the target. The argument serves only for the sub-bitmap.
    atlas_blit(tile, (float)x, (float)y);
    wrap_into_gutter(tile, x, y);
    // The caller owns this sub-bitmap and must destroy it before the atlas.
    return al_create_sub_bitmap(atlas, x, y, kTileW, kTileH);
}

/* A frame of an animation strip as a bitmap of its own, masked to the diamond. */
ALLEGRO_BITMAP *cut_frame(ALLEGRO_BITMAP *strip, int frame) {
    ALLEGRO_BITMAP *b = al_create_bitmap(kTileW, kTileH);
    if (!b) return nullptr;
    ALLEGRO_STATE state;
    // Drawing the frame changes the target and the blender; both are put back before the masking
    // step.
    al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_BLENDER);
    al_set_target_bitmap(b);
    al_clear_to_color(al_map_rgba(0, 0, 0, 0));
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_ZERO);
    // Frames lie side by side in one row, so frame 3 starts at x = 3 * kTileW. What a narrow strip
    // doesn't cover stays transparent from the clear above.
    al_draw_bitmap_region(strip, (float)(frame * kTileW), 0.0f, (float)kTileW, (float)kTileH, 0.0f, 0.0f, 0);
    al_restore_state(&state);
    iso_mask_tile_to_diamond(b, kTileW, kTileH);
    return b;
}

// Takes the pointer by reference and sets it to NULL, so destroying the same field a second time
// does nothing.
void destroy(ALLEGRO_BITMAP *&b) {
    if (b) al_destroy_bitmap(b);
    b = nullptr;
}


float linear_to_srgb(float c) {
    // The sRGB encoding curve: a straight line near black, a power curve above it. A linear 0.5
    // becomes about 0.735.
    return c < 0.0031308f ? 12.92f * c : 1.055f * powf(c, 1.0f / 2.4f) - 0.055f;
}

}  // namespace

// Only stores the choice; it is read when load_ground_bitmaps next builds a set, and the present
// set stays as it is.
void map_renderer_set_no_atlas(int on) { rdr.terrain_build.no_atlas = on; }

void atlas_blit(ALLEGRO_BITMAP *bitmap, float x, float y) {
    if (!bitmap) return;
    int op, src, dst;
    al_get_blender(&op, &src, &dst);
    // Copies pixels with their alpha into whatever bitmap is the current target, then gives the
    // caller its blender back.
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_ZERO);
    al_draw_bitmap(bitmap, x, y, 0);
    al_set_blender(op, src, dst);
}

void map_renderer_release_terrain(void) {
    /* Chunk maps recorded their ground with these bitmaps' places in the atlas. */
    iso_draw_forget_ground_batches();
    /* Sub-bitmaps of the atlas go before the atlas itself. */
    for (auto &row : rdr.transitions)
        for (ALLEGRO_BITMAP *&b : row) destroy(b);
    for (ALLEGRO_BITMAP *&b : rdr.transition_masks) destroy(b);
    for (int i = 0; i < rdr.animated_count; ++i) {
        TerrainAnimTile &a = rdr.animated[i];
        // In the set without an atlas the frames are sub-bitmaps of the animation strips, so they
        // go before the strips are destroyed below.
        for (ALLEGRO_BITMAP *&f : a.frames) destroy(f);
    }
    for (ALLEGRO_BITMAP *&b : rdr.ground) destroy(b);
    for (ALLEGRO_BITMAP *&b : rdr.overlay) destroy(b);
    for (ALLEGRO_BITMAP *&b : rdr.terrain_build.anim_strips) destroy(b);
    destroy(rdr.atlas);
    gl_draw_tap_watch_texture(0);
    // The base pointers in these records only borrow ground bitmaps, already destroyed through
    // rdr.ground, so they are wiped and not destroyed.
    memset(rdr.animated, 0, sizeof rdr.animated);
    rdr.animated_count = 0;
    rdr.terrain_ready = 0;
    rdr.overlays_present = 0;
    rdr.transitions_ready = 0;
    rdr.animated_present = 0;
}

// Builds the whole set from rdr.meta: tiles, transitions and animation strips first, then the slot
// count, then the atlas. It writes over the bitmap pointers without freeing them, so
// map_renderer_release_terrain must run before it.
void load_ground_bitmaps(void) {
    /* Colours remembered per slot belong to the tiles of the set they were taken from. */
    std::fill_n(rdr.terrain_build.colour_known, MAP_RENDERER_TILESET_SLOTS, false);
    const int G = std::clamp((int)rdr.meta.ground_count, 0, MAP_RENDERER_TILESET_SLOTS);
    const int O = std::clamp((int)rdr.meta.overlay_count, 0, MAP_RENDERER_TILESET_SLOTS);
    for (int i = 0; i < G; ++i) {
        const char *asset = rdr.meta.ground[i].asset;
        if (!asset[0]) continue;
        rdr.ground[i] = load_tile(asset);
        // A tile that fails to load leaves a NULL in its own slot and the rest go on loading,
        // since the slot index is the tile's identity.
        if (!rdr.ground[i]) {
            k_log(LOG_ERR, "map_renderer: cannot load ground tile %d: %s", i, asset);
            continue;
        }
        srgb_promote_bitmap(rdr.ground[i]);
    }
    for (int i = 0; i < O; ++i) {
        const char *asset = rdr.meta.overlay[i].asset;
        if (!asset[0]) continue;
        rdr.overlay[i] = load_tile(asset);
        if (!rdr.overlay[i]) {
            k_log(LOG_ERR, "map_renderer: cannot load overlay tile %d: %s", i, asset);
            continue;
        }
        iso_mask_tile_to_diamond(rdr.overlay[i], kTileW, kTileH);
    }

    // Transitions join different terrains, so a set with a single ground tile skips them.
    if (G > 1 && rdr.ground[0] && iso_generate_transition_masks(rdr.transition_masks, kTileW, kTileH)) {
        ALLEGRO_BITMAP **rows[MAP_RENDERER_TILESET_SLOTS];
        for (int t = 0; t < G; ++t) rows[t] = rdr.transitions[t];
        if (iso_generate_transition_tiles(rows, rdr.transition_masks, rdr.ground, G, kTileW, kTileH)) {
            rdr.transitions_ready = 1;
            k_log(LOG_INFO, "map_renderer: generated transitions for %d terrains", G);
        }
    }

    char anim_path[1024];
    const int defs = asset_resolve_file_fallback(kAnimatedTilesFile, anim_path, sizeof anim_path)
                         ? animated_tiles_load(anim_path) : 0;
    for (int d = 0; d < defs && rdr.animated_count < MAP_RENDERER_ANIM_TILES_MAX; ++d) {
        const AnimatedTileDef *def = animated_tiles_get(d);
        // The id must lie below G because it later indexes rdr.ground to find the animation's base
        // tile.
        if (!def || def->tile_id < 0 || def->tile_id >= G) continue;
        ALLEGRO_BITMAP *strip = load_tile(def->asset);
        if (!strip) {
            k_log(LOG_ERR, "map_renderer: cannot load animated tile strip: %s", def->asset);
            continue;
        }
        srgb_promote_bitmap(strip);
        const int w = al_get_bitmap_width(strip);
        const int fit = w < kTileW ? 1 : w / kTileW;
        TerrainAnimTile &a = rdr.animated[rdr.animated_count];
        a.tile_id = def->tile_id;
        a.frame_ms = def->frame_ms;
        // The frame count is held to what the strip contains: a strip three tiles wide whose
        // definition says 8 frames plays 3, and a count of 0 becomes 1.
        a.frame_count = std::min(fit, std::clamp((int)def->frame_count, 1, MAP_RENDERER_ANIM_FRAMES_MAX));
        // The strip is kept under the same index as its record in rdr.animated; the frame cutting
        // below relies on that pairing.
        rdr.terrain_build.anim_strips[rdr.animated_count++] = strip;
    }

    int frames = 0;
    for (int i = 0; i < rdr.animated_count; ++i) frames += rdr.animated[i].frame_count;
    // Slots run in this order: ground, overlays, each terrain's transitions, then animation
    // frames. The packing loops below compute their slots from the same order, so a change here
    // must be made there too.
    const int S = G + O + ISO_TRANSITION_MASKS * G + frames;
    if (S <= 0) {
        for (ALLEGRO_BITMAP *&b : rdr.terrain_build.anim_strips) destroy(b);
        memset(rdr.animated, 0, sizeof rdr.animated);
        rdr.animated_count = 0;
        // An empty tileset still counts as ready; there is just nothing to pack.
        rdr.terrain_ready = 1;
        rdr.overlays_present = 0;
        return;
    }

    // Rounded up to whole rows: 33 slots in 16 columns need (33 + 15) / 16 = 3 rows, 108 pixels
    // high at 36 a row, which pads to 128.
    const int rows = (S + MAP_RENDERER_ATLAS_COLUMNS - 1) / MAP_RENDERER_ATLAS_COLUMNS;
    const int H = pow2_at_least(rows * MAP_RENDERER_ATLAS_CELL_H);
    const int flags = al_get_new_bitmap_flags();
    // Mipmap levels would average neighbouring cells into each other, so the atlas is made without
    // them. The thread's bitmap flags are restored right after the creation.
    al_set_new_bitmap_flags(flags & ~ALLEGRO_MIPMAP);
    ALLEGRO_BITMAP *atlas = rdr.terrain_build.no_atlas ? nullptr : al_create_bitmap(MAP_RENDERER_ATLAS_W, H);
    al_set_new_bitmap_flags(flags);

    if (atlas) {
        taa_apply_filter_to_bitmap(atlas, 0);
        k_log(LOG_INFO, "map_renderer: terrain atlas %dx%d (%d slots, POT padded)", MAP_RENDERER_ATLAS_W, H, S);
        ALLEGRO_STATE state;
        al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_BLENDER);
        al_set_target_bitmap(atlas);
        al_clear_to_color(al_map_rgba(0, 0, 0, 0));
        /* A white block right of the cells: the walls and outlines of the ground join the
           tiles' vertex arrays through it. */
        if (ALLEGRO_BITMAP *white = al_create_sub_bitmap(atlas, kSolidX, kSolidY, kSolidSize, kSolidSize)) {
            // With the sub-bitmap as target, the clear reaches only the block. The atlas becomes
            // the target again before the sub-bitmap is destroyed.
            al_set_target_bitmap(white);
            al_clear_to_color(al_map_rgba(255, 255, 255, 255));
            al_set_target_bitmap(atlas);
            al_destroy_bitmap(white);
        }
        for (int i = 0; i < G; ++i) {
            ALLEGRO_BITMAP *tile = rdr.ground[i];
            // The slot changes from a bitmap of its own to a sub-bitmap of the atlas. The old
            // bitmap is held in tile, since pack still reads it, and destroyed afterwards.
            rdr.ground[i] = pack(atlas, i, tile);
            destroy(tile);
        }
        for (int j = 0; j < O; ++j) {
            ALLEGRO_BITMAP *tile = rdr.overlay[j];
            rdr.overlay[j] = pack(atlas, G + j, tile);
            destroy(tile);
        }
        for (int t = 0; t < G; ++t)
            for (int m = 0; m < ISO_TRANSITION_MASKS; ++m) {
                ALLEGRO_BITMAP *tile = rdr.transitions[t][m];
                rdr.transitions[t][m] = pack(atlas, G + O + ISO_TRANSITION_MASKS * t + m, tile);
                destroy(tile);
            }
        int slot = G + O + ISO_TRANSITION_MASKS * G;
        for (int i = 0; i < rdr.animated_count; ++i) {
            TerrainAnimTile &a = rdr.animated[i];
            for (int f = 0; f < a.frame_count; ++f, ++slot) {
                ALLEGRO_BITMAP *frame = cut_frame(rdr.terrain_build.anim_strips[i], f);
                // pack draws into the current target, so the atlas is made the target again after
                // cut_frame has worked on another bitmap.
                al_set_target_bitmap(atlas);
                a.frames[f] = pack(atlas, slot, frame);
                destroy(frame);
            }
            k_log(LOG_INFO, "map_renderer: animated tile_id=%d loaded %d frames into atlas", a.tile_id, a.frame_count);
        }
        al_restore_state(&state);
        msaa_fbo_rebind_if_bound();
        // The frames were copied into the atlas, so nothing refers to the strips any more.
        for (ALLEGRO_BITMAP *&b : rdr.terrain_build.anim_strips) destroy(b);
        rdr.atlas = atlas;
        /* The profile tells the terrain's draws from the objects' by the texture they sample. */
        gl_draw_tap_watch_texture(al_get_opengl_texture(atlas));
        // With a block of 4 the offset is 4 / 2 + 0.5 = 2.5, the centre of its third texel. White
        // texels surround that point, so linear filtering can't mix in another colour.
        iso_draw_set_solid_texel(atlas, kSolidX + kSolidSize / 2 + 0.5f, kSolidY + kSolidSize / 2 + 0.5f);
    } else {
        k_log(LOG_ERR, "map_renderer: atlas %dx%d alloc failed; falling back to independent bitmaps",
              MAP_RENDERER_ATLAS_W, H);
        for (int i = 0; i < rdr.animated_count; ++i) {
            TerrainAnimTile &a = rdr.animated[i];
            for (int f = 0; f < a.frame_count; ++f) {
                // Without an atlas the frames are views into their strip, which therefore stays
                // loaded until the terrain is released.
                a.frames[f] = al_create_sub_bitmap(rdr.terrain_build.anim_strips[i], f * kTileW, 0, kTileW, kTileH);
                if (a.frames[f]) iso_mask_tile_to_diamond(a.frames[f], kTileW, kTileH);
            }
        }
    }
    // Set only now because packing replaced the ground bitmaps; a pointer taken earlier would name
    // a destroyed tile. It is NULL when that ground tile failed to load.
    for (int i = 0; i < rdr.animated_count; ++i) rdr.animated[i].base = rdr.ground[rdr.animated[i].tile_id];
    rdr.terrain_ready = 1;
    rdr.overlays_present = O > 0;
    rdr.animated_present = rdr.animated_count > 0;
}

void map_renderer_set_meta(const MapMeta *meta) {
    __k_assert(meta, return);
    // The meta is copied before the rebuild below, because load_ground_bitmaps reads rdr.meta and
    // not the argument.
    rdr.meta = *meta;
    rdr.meta_set = 1;
    // A throwaway one-tile map lets the map library work out the half tile sizes for the
    // projection. If it can't be made, the earlier values stay in force.
    if (ISO_MAP *probe = iso_map_new(1, 1, 1, 0)) {
        iso_map_set_projection(probe, meta->projection, (float)MAP_RENDERER_TILE_W);
        rdr.half_w = probe->half_w;
        rdr.half_h = probe->half_h;
        rdr.projection_set = 1;
        iso_map_free(&probe);
        k_log(LOG_INFO, "map_renderer: projection half_w=%.1f half_h=%.1f", rdr.half_w, rdr.half_h);
    }
    // The old set must go first, or loading would overwrite its pointers and leak the bitmaps.
    map_renderer_release_terrain();
    load_ground_bitmaps();
    k_log(LOG_INFO, "map_renderer: meta set for '%s' (%dx%d)", rdr.meta.id, rdr.meta.chunk_grid_w,
          rdr.meta.chunk_grid_h);
}

// Looks a sprite up by name and direction, loading it on first use. The key is "name_dir", or the
// bare name without a direction. NULL means no usable sprite; the returned entry belongs to the
// cache.
StaticSprite *static_sprite_load(const char *name, const char *dir) {
    if (!name || !name[0]) return nullptr;
    const bool directed = dir && dir[0];
    char key[STATIC_SPRITE_NAME_SIZE];
    const int n = directed ? snprintf(key, sizeof key, "%s_%s", name, dir) : snprintf(key, sizeof key, "%s", name);
    /* A cut key would name another sprite. */
    if (n < 0 || (size_t)n >= sizeof key) return nullptr;

    // A remembered failure ends the call here as well, without trying the undirected name.
    if (StaticSprite *s = sprite_find(key)) return s->state == 1 ? s : nullptr;
    // Once the undirected sprite is loaded it answers for each direction that has no entry yet,
    // before any file is looked up.
    if (directed)
        if (StaticSprite *s = sprite_find(name); s && s->state == 1) return s;
    // A full cache refuses new sprites without recording a failure, and evicts nothing. This check
    // also gives sprite_add the room it counts on.
    if (rdr.static_sprites.count >= STATIC_SPRITE_CACHE_MAX) return nullptr;

    if (directed) {
        char listed[STATIC_SPRITE_NAME_SIZE + 8];
        snprintf(listed, sizeof listed, "%s.png", key);
        if (asset_resolve_is_listed(listed) && load_one_direction(key)) return store_scratch(key);
        /* The undirected sprite stands in for a missing direction, under its own name. */
        if (!sprite_find(name) && load_one_direction(name)) return store_scratch(name);
        // The failure is stored under the directed key only, so another direction of the same name
        // still makes its own attempt.
        return store_failure(key);
    }
    if (load_one_direction(key)) return store_scratch(key);
    return store_failure(key);
}

void map_renderer_prewarm_static_sprites(void) {
    const int defs = static_object_defs_count();
    int loaded = 0;
    for (int i = 0; i < defs; ++i) {
        const StaticObjectDef *def = static_object_def_get(i);
        if (!def || !def->sprite_path[0]) continue;
        // Counts directions that got a sprite, not files: an object with only an undirected sprite
        // adds 8 to the total from one loaded strip.
        for (const char *dir : MAP_FACING_NAMES)
            if (static_sprite_load(def->sprite_path, dir)) ++loaded;
    }
    k_log(LOG_INFO, "sprite_prewarm: static objects loaded = %d (defs=%d \u00d7 8 dirs)", loaded, defs);
}

void map_renderer_clear_sprite_cache(void) {
    for (int i = 0; i < rdr.static_sprites.count; ++i) {
        StaticSprite &s = rdr.static_sprites.sprites[i];
        /* The frames are sub-bitmaps of the strip and go first. */
        for (int f = 0; f < s.frame_count; ++f) destroy(s.frames[f].bitmap);
        destroy(s.strip);
    }
    // Pointers earlier handed out by static_sprite_load now point at zeroed entries, so callers
    // must look their sprites up again.
    memset(rdr.static_sprites.sprites, 0, sizeof rdr.static_sprites.sprites);
    rdr.static_sprites.count = 0;
    sprite_index_reset();
    k_log(LOG_DEBUG, "map_renderer: static sprite cache cleared");
}

// Setting the strip is enough, because the frames are sub-bitmaps sharing its texture. Sprites
// loaded later are not touched by this call.
void map_renderer_set_sprite_filter(int linear) {
    for (int i = 0; i < rdr.static_sprites.count; ++i)
        if (rdr.static_sprites.sprites[i].strip) taa_apply_filter_to_bitmap(rdr.static_sprites.sprites[i].strip, linear);
}

// Includes the entries that record a failed load.
int map_renderer_static_sprite_count(void) { return rdr.static_sprites.count; }

int map_renderer_ground_tileset_count(void) { return rdr.meta.ground_count; }

int map_renderer_overlay_tileset_count(void) { return rdr.meta.overlay_count; }

const char *map_renderer_ground_tileset_name(int index) {
    // The count comes straight from the meta and may exceed the array, so the index is checked
    // against both.
    return index >= 0 && index < rdr.meta.ground_count && index < MAP_TILESETS_MAX ? rdr.meta.ground[index].name
                                                                                    : nullptr;
}

const OverlayTileset *map_renderer_overlay_tileset(int index) {
    return index >= 0 && index < rdr.meta.overlay_count && index < MAP_TILESETS_MAX ? &rdr.meta.overlay[index]
                                                                                     : nullptr;
}

int map_renderer_ground_tileset_blocking(int index) {
    return index >= 0 && index < rdr.meta.ground_count && index < MAP_TILESETS_MAX ? rdr.meta.ground[index].blocking
                                                                                    : 0;
}

// The tile's average colour, worked out on the first request and remembered per slot until
// load_ground_bitmaps clears the marks. An empty or invalid slot gives a grey that is not
// remembered.
ALLEGRO_COLOR map_renderer_ground_color(int slot) {
    const ALLEGRO_COLOR fallback = al_map_rgb(96, 100, 110);
    if (slot < 0 || slot >= MAP_RENDERER_TILESET_SLOTS || !rdr.ground[slot]) return fallback;
    if (rdr.terrain_build.colour_known[slot]) return rdr.terrain_build.colour[slot];
    ALLEGRO_BITMAP *tile = rdr.ground[slot];
    const int w = al_get_bitmap_width(tile), h = al_get_bitmap_height(tile);
    // Locking once spares a separate texture read for each pixel. If it fails, nothing is
    // remembered and the next call tries again.
    if (!al_lock_bitmap(tile, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_READONLY)) return fallback;
    double sum[3] = {0, 0, 0};
    long n = 0;
    for (int y = 0; y < h; y += 2)
        for (int x = 0; x < w; x += 2) {
            float r, g, b, a;
            al_unmap_rgba_f(al_get_pixel(tile, x, y), &r, &g, &b, &a);
            // The transparent corners around the diamond would distort the average, so pixels
            // under half alpha are left out. Every second column and row is sampled, about a
            // quarter of the tile.
            if (a < 0.5f) continue;
            sum[0] += r, sum[1] += g, sum[2] += b;
            ++n;
        }
    al_unlock_bitmap(tile);
    ALLEGRO_COLOR c = fallback;
    if (n > 0) {
        unsigned char v[3];
        for (int k = 0; k < 3; ++k) {
            float avg = (float)(sum[k] / (double)n);
            // With sRGB on, the average is taken as linear light and encoded for al_map_rgb: 0.5
            // becomes 0.735 and is stored as 188, where the plain value would give 128.
            if (srgb_enabled()) avg = linear_to_srgb(avg);
            v[k] = (unsigned char)std::clamp((int)(avg * 255.0f + 0.5f), 0, 255);
        }
        c = al_map_rgb(v[0], v[1], v[2]);
    }
    rdr.terrain_build.colour[slot] = c;
    // Also set when no pixel was opaque enough, so the grey fallback is kept and the tile isn't
    // scanned again.
    rdr.terrain_build.colour_known[slot] = true;
    return c;
}
