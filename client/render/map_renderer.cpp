/* The map renderer's record and its life cycle: the world's part is the world model's to set up
   and empty, the terrain set and the drawing switches are the renderer's. */
#include "render/map_renderer.h"

MapRenderer rdr;
MapWorld &map_world(void) { return rdr; }

namespace {

/* What the process starts with and map_renderer_init keeps: the view extents of a first frame and
   no hovered object. */
struct InitialState {
    InitialState() {
        rdr.view_span_x = rdr.view_span_y = rdr.view_radius = 1;
        rdr.hover_tile_x = rdr.hover_tile_y = -1;
    }
} g_initial_state;

}  // namespace

int map_renderer_init(void) {
    map_world_init();
    map_renderer_release_terrain();
    rdr.draw_landmarks = 0;
    /* Every callback the world's entries carry keeps the engine's rule for held bitmaps. */
    iso_draw_hold_objects(1);
    return TRUE;
}

void map_renderer_shutdown(void) {
    map_world_shutdown();
    map_renderer_release_terrain();
}
