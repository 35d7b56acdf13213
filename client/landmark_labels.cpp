/*
 * Visits the 7 by 7 square of chunks round the given one and writes each named landmark of the
 * loaded ones as a centred text with a dark shadow. Each position goes through the renderer's
 * current projection and the frame's camera snap, so the labels follow the world as it is drawn.
 */
#include "landmark_labels.h"

#include <cstdio>

#include "camera_snap.h"
#include "iso_pick.h"
#include "k_gui_text.h"
#include "localization.h"
#include "profile.h"
#include "world/map_world.h"

void landmark_labels_draw(ALLEGRO_FONT *font, int chunk_x, int chunk_y, float zoom) {
    if (!font) return;
    float hw = MAP_RENDERER_DEFAULT_HALF_W, hh = MAP_RENDERER_DEFAULT_HALF_H;
    map_renderer_get_projection(&hw, &hh);
    const float h = static_cast<float>(al_get_font_line_height(font));
    const CameraSnap &snap = *camera_snap_current();
    for (int cy = chunk_y - LANDMARK_LABEL_REACH; cy <= chunk_y + LANDMARK_LABEL_REACH; ++cy)
        for (int cx = chunk_x - LANDMARK_LABEL_REACH; cx <= chunk_x + LANDMARK_LABEL_REACH; ++cx) {
            const Chunk *c = map_renderer_get_chunk(cx, cy);
            if (!c || !c->loaded) continue;
            // Held to MAP_OBJECTS_MAX so that a larger stored count cannot lead the loop past the
            // array.
            const int n = c->map_object_count < MAP_OBJECTS_MAX ? c->map_object_count : MAP_OBJECTS_MAX;
            for (int i = 0; i < n; ++i) {
                const MapObject &o = c->map_objects[i];
                if (o.type != MAP_OBJECT_LANDMARK || !o.display_name[0]) continue;
                float x = 0, y = 0;
                // The chunk's origin in tiles. Inside the loop these names hide the parameters,
                // which count chunks.
                const float chunk_x = cx * float(MAP_CHUNK_SIZE), chunk_y = cy * float(MAP_CHUNK_SIZE);
                // The 0.5 aims at the middle of the tile.
                iso_world_to_screen(chunk_x + o.tile_x + 0.5f, chunk_y + o.tile_y + 0.5f, 0, hw, hh, zoom,
                                    snap.snap_x, snap.snap_y, &x, &y);
                char key[96];
                snprintf(key, sizeof key, "landmark.%s.name", o.id);
                const char *text = loc_get_or(key, o.display_name);
                _draw_text(font, al_map_rgba(0, 0, 0, 200), x + 1, y - h + 1, ALLEGRO_ALIGN_CENTRE, text);
                _draw_text(font, al_map_rgba(210, 235, 255, 255), x, y - h, ALLEGRO_ALIGN_CENTRE, text);
                g_draw_calls += 2;
            }
        }
}
