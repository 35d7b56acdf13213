/* For the world map's tests: the map drawn into a memory bitmap of the display's size over black
   and read back, and where a colour lies in it. */
#pragma once

#include <allegro5/allegro.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "world_map.h"

namespace worldmaptest {

/* A map drawn into a memory bitmap, read back: where a colour lies. */
class MapPicture {
public:
    MapPicture(WorldMapUiState *map, int w, int h) : w_(w), h_(h) {
        ALLEGRO_STATE state;
        al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_NEW_BITMAP_PARAMETERS);
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        ALLEGRO_BITMAP *b = al_create_bitmap(w, h);
        al_set_target_bitmap(b);
        al_clear_to_color(al_map_rgb(0, 0, 0));
        world_map_draw(map, -1, w, h);
        px_.resize(static_cast<size_t>(w) * h * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                unsigned char *p = &px_[(static_cast<size_t>(y) * w + x) * 3];
                al_unmap_rgb(al_get_pixel(b, x, y), &p[0], &p[1], &p[2]);
            }
        al_restore_state(&state);
        al_destroy_bitmap(b);
    }
    bool is(int x, int y, int r, int g, int b) const {
        if (x < 0 || y < 0 || x >= w_ || y >= h_) return false;
        const unsigned char *p = &px_[(static_cast<size_t>(y) * w_ + x) * 3];
        return std::abs(p[0] - r) <= 1 && std::abs(p[1] - g) <= 1 && std::abs(p[2] - b) <= 1;
    }
    std::string at(int x, int y) const {
        const unsigned char *p = &px_[(static_cast<size_t>(y) * w_ + x) * 3];
        return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
    }
    /* Runs of rows (above row `below`) holding the colour, bottom up: each run's first and last row
       and the columns its pixels span. */
    struct Band {
        int bottom, top, left, right;
    };
    std::vector<Band> bands(int r, int g, int b, int below) const {
        std::vector<Band> out;
        bool in = false;
        for (int y = std::min(below, h_) - 1; y >= 0; --y) {
            int left = -1, right = -1;
            for (int x = 0; x < w_; ++x)
                if (is(x, y, r, g, b)) right = x, left = left < 0 ? x : left;
            if (left < 0) {
                in = false;
                continue;
            }
            if (!in) out.push_back({y, y, left, right});
            in = true;
            Band &k = out.back();
            k.top = y, k.left = std::min(k.left, left), k.right = std::max(k.right, right);
        }
        return out;
    }
    /* The box round the pixels of the colour: left, top, right, bottom; all -1 when there are none. */
    std::vector<int> bounds(int r, int g, int b) const {
        std::vector<int> box = {-1, -1, -1, -1};
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                if (!is(x, y, r, g, b)) continue;
                if (box[0] < 0) box = {x, y, x, y};
                box[0] = std::min(box[0], x), box[2] = std::max(box[2], x), box[3] = y;
            }
        return box;
    }
    int count(int r, int g, int b) const {
        int n = 0;
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) n += is(x, y, r, g, b);
        return n;
    }

private:
    int w_, h_;
    std::vector<unsigned char> px_;
};

}  // namespace worldmaptest
