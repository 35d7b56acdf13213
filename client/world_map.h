/* The world map: a full-screen overlay that shows the whole current map as one isometric diamond
   (the server's overview when one is held, otherwise the explored chunks), with stairways and
   portals, place names and the player's position; zoomable about the pointer and pannable by
   dragging. It is not a toolkit window: it draws itself after the world and takes every key and
   pointer event while open. The game loop owns the record. Main thread only. */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>

#include "map_view_cache.h"
#include "minimap.h"

#define WORLD_MAP_NAME_SIZE 64
#define WORLD_MAP_ZOOM_MIN 1.0f
#define WORLD_MAP_ZOOM_MAX 16.0f
#define WORLD_MAP_ZOOM_STEP 1.5f
#define WORLD_MAP_ZOOMED 1.001f   /* above this the map is centred and magnified */
#define WORLD_MAP_MARGIN 24.0f    /* around the map area */
#define WORLD_MAP_AREA_MIN 32.0f  /* an area smaller than this leaves the overlay undrawn */
#define WORLD_MAP_DRAW_BATCH 30000 /* vertices per draw of an overview that has no vertex buffer */
#define WORLD_MAP_LABELS_MAX 128  /* landmark labels remembered for overlap avoidance */
#define WORLD_MAP_LABEL_MOVES 12
#define WORLD_MAP_BUTTON 28.0f    /* the zoom buttons and the close box */
#define WORLD_MAP_UNEXPLORED_SHADE 0.5294118 /* 135 / 255 */
#define WORLD_MAP_COVER_MARGIN 2.0f /* pixels between the overview's edge and the part it hides for sure */

struct WorldMapUiState {
    int open;
    ALLEGRO_FONT *font;    /* may be NULL: no text, buttons or hover label */
    MinimapState *minimap; /* its grid gives the map's extent; not owned */
    float zoom;            /* 1 .. 16 */
    float centre_x, centre_y; /* world tiles shown at the area's middle when zoomed */
    int centre_set;
    int dragging;
    float drag_x, drag_y;
    int available;         /* the map item is held or the player is a moderator: landmarks shown */
    char map_name[WORLD_MAP_NAME_SIZE];
    /* The overview geometry cache. */
    ALLEGRO_VERTEX *vertices;
    ALLEGRO_VERTEX_BUFFER *vertex_buffer;
    int vertex_count, vertex_capacity;
    int rebuild;
    char cached_map_name[WORLD_MAP_NAME_SIZE];
    int cached_w, cached_h;
    /* An unzoomed screen quad (top, right, bottom, left corners) lying at least
       WORLD_MAP_COVER_MARGIN pixels inside the cached overview, which paints it opaquely: the
       overlay and the diamond need not be drawn under it. cover_set 0: none. */
    float cover[8];
    int cover_set;
    int display_w, display_h; /* of the last draw, for the hit tests */
};

/* One display size's projection. */
struct WorldMapProjection {
    float area_x, area_y, area_w, area_h;
    float world_w, world_h; /* tiles: grid_w x 32, grid_h x 32 */
    int grid_origin_x, grid_origin_y; /* chunks */
    int zoomed;
    float zoom;
    float pan_x, pan_y; /* the projected centre */
};

void world_map_init(WorldMapUiState *state, ALLEGRO_FONT *font, MinimapState *minimap); /* zoom from the configuration */
/* Landmarks (1) or chunk names (0), and the current map's name (NULL: ""); every frame. */
void world_map_set_available(WorldMapUiState *state, int available, const char *map_name);
void world_map_toggle(WorldMapUiState *state); /* opening rebuilds and re-centres; closing frees the geometry */
int world_map_is_open(const WorldMapUiState *state);
void world_map_free(WorldMapUiState *state);
int world_map_process_event(WorldMapUiState *state, const ALLEGRO_EVENT *event); /* 1 when consumed */
void world_map_draw(WorldMapUiState *state, int local_eid, int display_w, int display_h);

int world_map_projection(const WorldMapUiState *state, int display_w, int display_h, WorldMapProjection *out);
/* A world tile position on the screen: unzoomed, then through the zoom when the projection is zoomed. */
void world_map_project(const WorldMapProjection *p, float x, float y, float *sx, float *sy);
void world_map_clamp_centre(WorldMapUiState *state);
int world_map_chunk_level(int cx, int cy); /* 0 .. 255, -1 for a chunk not cached or not loaded */
/* The shade of a chunk of level L whose north-west neighbour has level N (-1 none). */
float world_map_chunk_shade(int level, int neighbour_level);
/* width x height x 6 vertices of an overview, or -1 when that count does not fit an int. */
int64_t world_map_overview_vertex_count(const MapViewEntry *entry);
/* Fills out (world_map_overview_vertex_count entries) with the overview's two triangles per
   sub-cell at their unzoomed positions and shaded colours; 0 when the count is refused. */
int world_map_fill_overview(const MapViewEntry *entry, const MinimapState *minimap, const WorldMapProjection *p,
                            ALLEGRO_VERTEX *out);
