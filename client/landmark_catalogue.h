/* The landmark catalogue: the places the server names on every map, for the world map and the
   labels. Process-wide; main thread only. */
#pragma once

void landmark_catalogue_clear(void); /* empties the catalogue */
void landmark_catalogue_add(const char *id, const char *name, const char *map, float x, float y); /* appends one */
