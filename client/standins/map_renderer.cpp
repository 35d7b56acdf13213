/* Least form of the map renderer: no chunks are cached; the world is flat and open everywhere,
   at height 0, so that movement and the entity state run without a map. */
#include "render/map_renderer.h"

int map_renderer_height_at(float x, float y) {
    (void)x, (void)y;
    return 0;
}

int map_renderer_world_query(void *user, float x, float y, WorldQuery *out) {
    (void)user, (void)x, (void)y;
    if (!out) return 0;
    *out = WorldQuery{};
    return 1;
}

void map_renderer_handle_chunk_data(NETW_MSG *msg) { (void)msg; }
void map_renderer_handle_chunk_deleted(NETW_MSG *msg) { (void)msg; }
void map_renderer_apply_edit_ack(NETW_MSG *msg) { (void)msg; }
void map_renderer_handle_door_state(int cx, int cy, int tx, int ty, int state) { (void)cx, (void)cy, (void)tx, (void)ty, (void)state; }
void map_renderer_handle_chest_state(int cx, int cy, int tx, int ty, int state) { (void)cx, (void)cy, (void)tx, (void)ty, (void)state; }
void map_renderer_clear_chunks(void) {}
void map_renderer_set_meta(const MapMeta *meta) { (void)meta; }
