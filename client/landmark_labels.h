/* Landmark labels: the names of the landmark map objects of the cached chunks round the player,
   written over the world at the frame's snapped camera offset. Main thread only. */
#pragma once

#include <allegro5/allegro_font.h>

#define LANDMARK_LABEL_REACH 3 /* chunks on each side of the player's that are labelled */

/* chunk_x, chunk_y: the chunk the local player stands in; zoom: the camera's. Nothing without a
   font. */
void landmark_labels_draw(ALLEGRO_FONT *font, int chunk_x, int chunk_y, float zoom);
