/* Allegro's OpenGL names are part of its unstable API. */
#define ALLEGRO_UNSTABLE
#include "render/sprite_atlas.h"

#include <allegro5/allegro_opengl.h>

#include <algorithm>

#include "k_log.h"
#include "render/msaa_fbo.h"
#include "render/srgb.h"
#include "render/taa.h"

namespace {

/* The atlas of the process: its pages, the filter they were made with, and whether the page
   limit has been logged. */
struct SpriteAtlasState {
    SpriteAtlasPage pages[SPRITE_ATLAS_MAX_PAGES] = {};
    // Pages 0 to page_count - 1 are allocated, and new ones are only appended.
    int page_count = 0;
    int linear = 0;
    bool limit_warned = false;
};
SpriteAtlasState g_atlas;

/* The next page, cleared to transparent black, promoted and filtered; NULL (logged) on failure. */
SpriteAtlasPage *allocate_page() {
    const int flags = al_get_new_bitmap_flags();
    // Strips touch each other on a page, so smaller mipmap levels would mix neighbours. The
    // caller's flags are put back right after the creation, even when it fails.
    al_set_new_bitmap_flags((flags & ~ALLEGRO_MIPMAP) | ALLEGRO_NO_PRESERVE_TEXTURE);
    ALLEGRO_BITMAP *bitmap = al_create_bitmap(SPRITE_ATLAS_PAGE_SIZE, SPRITE_ATLAS_PAGE_SIZE);
    al_set_new_bitmap_flags(flags);
    if (!bitmap) {
        k_log(LOG_ERR, "sprite_atlas: al_create_bitmap(%d, %d) failed", SPRITE_ATLAS_PAGE_SIZE, SPRITE_ATLAS_PAGE_SIZE);
        return nullptr;
    }
    ALLEGRO_BITMAP *previous = al_get_target_bitmap();
    al_set_target_bitmap(bitmap);
    // A new bitmap's contents are undefined. The clear has to precede srgb_promote_bitmap, which
    // reads the texture back and uploads those bytes again.
    al_clear_to_color(al_map_rgba(0, 0, 0, 0));
    if (previous) al_set_target_bitmap(previous);
    msaa_fbo_rebind_if_bound();
    srgb_promote_bitmap(bitmap);
    taa_apply_filter_to_bitmap(bitmap, g_atlas.linear);
    // No bound is checked here: the caller makes sure that page_count is below
    // SPRITE_ATLAS_MAX_PAGES.
    const int index = g_atlas.page_count++;
    g_atlas.pages[index] = SpriteAtlasPage{bitmap, 0, 0, 0, 0};
    k_log(LOG_INFO, "sprite_atlas: allocated page %d (%dx%d, sRGB)", index, SPRITE_ATLAS_PAGE_SIZE,
          SPRITE_ATLAS_PAGE_SIZE);
    return &g_atlas.pages[index];
}

/* An exact copy of the strip at (x, y) of the page. */
void copy_into(ALLEGRO_BITMAP *page, ALLEGRO_BITMAP *strip, int x, int y) {
    ALLEGRO_BITMAP *previous = al_get_target_bitmap();
    ALLEGRO_STATE blender;
    // The stored state covers the blender only; the target is saved and restored separately.
    al_store_state(&blender, ALLEGRO_STATE_BLENDER);
    al_set_target_bitmap(page);
    // One and zero replace the page's pixels, alpha included, instead of blending the strip over
    // them.
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_ZERO);
    /* Packing can happen inside the world pass, whose sRGB conversion would re-encode the bytes. */
    const bool srgb_on = al_get_opengl_texture(page) != 0 && glIsEnabled(GL_FRAMEBUFFER_SRGB) == GL_TRUE;
    if (srgb_on) glDisable(GL_FRAMEBUFFER_SRGB);
    al_draw_bitmap(strip, static_cast<float>(x), static_cast<float>(y), 0);
    if (srgb_on) glEnable(GL_FRAMEBUFFER_SRGB);
    al_restore_state(&blender);
    if (previous) al_set_target_bitmap(previous);
    msaa_fbo_rebind_if_bound();
}

}  // namespace

// Forgets the page bitmaps without destroying them, so existing pages go through sprite_atlas_free
// first.
void sprite_atlas_init(void) {
    for (SpriteAtlasPage &p : g_atlas.pages) p = SpriteAtlasPage{};
    g_atlas.page_count = 0;
    g_atlas.linear = 0;
    g_atlas.limit_warned = false;
}

// With shelf_x 4000, shelf_y 0 and shelf_h 64, a 200 x 80 strip would end at 4200, past 4096: a
// new shelf opens at y 64, the strip lands at (0, 64), and shelf_x becomes 200 and shelf_h 80.
bool sprite_atlas_shelf_place(SpriteAtlasPage *page, int w, int h, int *x, int *y) {
    if (!page) return false;
    if (page->shelf_x + w > SPRITE_ATLAS_PAGE_SIZE) {
        page->shelf_y += page->shelf_h;
        page->shelf_x = 0;
        page->shelf_h = 0;
    }
    // Tested after the shelf may have changed, so a refused strip can still close a shelf; a lower
    // one may fit there later. x and y are not written on failure.
    if (page->shelf_y + h > SPRITE_ATLAS_PAGE_SIZE) return false;
    if (x) *x = page->shelf_x;
    if (y) *y = page->shelf_y;
    page->shelf_x += w;
    // A taller strip may join a begun shelf, since nothing lies below the current shelf yet.
    page->shelf_h = std::max(page->shelf_h, h);
    page->used_px += static_cast<int64_t>(w) * h;
    return true;
}

ALLEGRO_BITMAP *sprite_atlas_pack_strip(ALLEGRO_BITMAP *strip, size_t width) {
    (void)width;
    if (!strip) return nullptr;
    const int w = al_get_bitmap_width(strip), h = al_get_bitmap_height(strip);
    if (w <= 0 || h <= 0) return nullptr;
    // Sides of at most 4064 always fit an empty page, so placing on a fresh one succeeds.
    if (w > SPRITE_ATLAS_MAX_STRIP || h > SPRITE_ATLAS_MAX_STRIP) {
        k_log(LOG_WARNING, "sprite_atlas: strip too large (%dx%d > page %d) -- keeping per-strip texture", w, h,
              SPRITE_ATLAS_PAGE_SIZE);
        return nullptr;
    }
    int page = -1, x = 0, y = 0;
    // The first page with room wins, so older pages fill up before a new one is allocated.
    for (int i = 0; i < g_atlas.page_count && page < 0; ++i)
        if (sprite_atlas_shelf_place(&g_atlas.pages[i], w, h, &x, &y)) page = i;
    if (page < 0) {
        if (g_atlas.page_count >= SPRITE_ATLAS_MAX_PAGES) {
            if (!g_atlas.limit_warned)
                k_log(LOG_WARNING, "sprite_atlas: max page count %d reached -- subsequent loads fall back to per-strip "
                                   "textures", SPRITE_ATLAS_MAX_PAGES);
            g_atlas.limit_warned = true;
            return nullptr;
        }
        SpriteAtlasPage *fresh = allocate_page();
        if (!fresh || !sprite_atlas_shelf_place(fresh, w, h, &x, &y)) return nullptr;
        page = g_atlas.page_count - 1;
    }
    copy_into(g_atlas.pages[page].bitmap, strip, x, y);
    ALLEGRO_BITMAP *sub = al_create_sub_bitmap(g_atlas.pages[page].bitmap, x, y, w, h);
    if (!sub) {
        k_log(LOG_ERR, "sprite_atlas: al_create_sub_bitmap failed (page=%d at %d,%d %dx%d)", page, x, y, w, h);
        return nullptr;
    }
    // The strip is destroyed only once its copy and sub-bitmap exist. On every NULL return it is
    // untouched and still the caller's.
    al_destroy_bitmap(strip);
    return sub;
}

void sprite_atlas_set_mag_filter(int linear) {
    // Remembered as well as applied, so that allocate_page gives later pages the same filter.
    g_atlas.linear = linear ? 1 : 0;
    for (int i = 0; i < g_atlas.page_count; ++i) taa_apply_filter_to_bitmap(g_atlas.pages[i].bitmap, g_atlas.linear);
}

// The sub-bitmaps handed out draw from these textures and must not be used afterwards. The
// remembered filter stays.
void sprite_atlas_free(void) {
    for (int i = 0; i < g_atlas.page_count; ++i) {
        if (g_atlas.pages[i].bitmap) al_destroy_bitmap(g_atlas.pages[i].bitmap);
        g_atlas.pages[i] = SpriteAtlasPage{};
    }
    g_atlas.page_count = 0;
}

void sprite_atlas_stats(int *page_count, int64_t *used_px, int64_t *capacity_px) {
    int64_t used = 0;
    // Counts what was ever placed on the current pages; destroying a sub-bitmap gives no space
    // back.
    for (int i = 0; i < g_atlas.page_count; ++i) used += g_atlas.pages[i].used_px;
    if (page_count) *page_count = g_atlas.page_count;
    if (used_px) *used_px = used;
    if (capacity_px) *capacity_px = static_cast<int64_t>(g_atlas.page_count) * SPRITE_ATLAS_PAGE_SIZE * SPRITE_ATLAS_PAGE_SIZE;
}
