/* Sprites for the drawing benchmarks: one bitmap as the only frame of every facing. */
#pragma once

#include <allegro5/allegro.h>

#include <memory>

#include "sprite.h"

/* A set showing b in every facing, its hot spot at (ax, ay); the bitmap stays the caller's. */
inline std::unique_ptr<AnimSet> bench_one_frame_set(ALLEGRO_BITMAP *b, int ax, int ay) {
    auto s = std::make_unique<AnimSet>();
    *s = AnimSet{};
    for (int f = 0; f < FACING_COUNT; ++f) {
        s->frame_count[f] = 1;
        s->frames[f][0] = AnimFrame{b, ax, ay, 0, 0, 100, 1};
    }
    return s;
}
