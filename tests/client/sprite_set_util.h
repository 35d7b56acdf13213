/* Sprites for the drawing tests: a frame of one colour with a transparent cut-out, and one bitmap
   as the only frame of every facing. */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_primitives.h>

#include <memory>
#include <vector>

#include "sprite.h"

namespace spritetest {

/* A w x h video bitmap of one opaque colour with the rectangle x0..x1, y0..y1 (exclusive)
   transparent; kept in bitmaps, which the caller destroys. */
inline ALLEGRO_BITMAP *cut_out_frame(std::vector<ALLEGRO_BITMAP *> &bitmaps, int w, int h, int r, int g, int b,
                                     int x0, int y0, int x1, int y1) {
    ALLEGRO_BITMAP *bmp = al_create_bitmap(w, h);
    bitmaps.push_back(bmp);
    ALLEGRO_STATE st;
    al_store_state(&st, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_BLENDER);
    al_set_target_bitmap(bmp);
    al_clear_to_color(al_map_rgb(r, g, b));
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_ZERO);
    if (x1 > x0) al_draw_filled_rectangle(x0, y0, x1, y1, al_map_rgba(0, 0, 0, 0));
    al_restore_state(&st);
    return bmp;
}

/* A set kept in sets (which owns it; the bitmap stays the caller's) showing b anchored at (ax, ay). */
inline AnimSet *one_frame_set(std::vector<std::unique_ptr<AnimSet>> &sets, ALLEGRO_BITMAP *b, int ax, int ay) {
    sets.push_back(std::make_unique<AnimSet>());
    AnimSet *s = sets.back().get();
    *s = AnimSet{};
    for (int f = 0; f < FACING_COUNT; ++f) {
        s->frame_count[f] = 1;
        s->frames[f][0] = AnimFrame{b, ax, ay, 0, 0, 100, 1};
    }
    return s;
}

}  // namespace spritetest
