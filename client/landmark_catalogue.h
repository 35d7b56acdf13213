/* The landmark catalogue: the named places of every map as the server last announced them
   (MSG_LANDMARKS replaces it whole), for the world map and the landmark labels. Process-wide; main
   thread only. */
#pragma once

#define LANDMARK_TEXT_SIZE 64       /* id, name and map: 63 characters each */
#define LANDMARK_FIRST_CAPACITY 32  /* entries of the first allocation; then doubling */

struct LandmarkEntry {
    char id[LANDMARK_TEXT_SIZE];   /* its display name is looked up as "landmark.<id>.name" */
    char name[LANDMARK_TEXT_SIZE]; /* the default display name */
    char map[LANDMARK_TEXT_SIZE];  /* the map it lies on */
    float x, y;                    /* world tiles */
};

void landmark_catalogue_clear(void); /* count 0; the array stays */
/* Appends one (texts cut to 63 characters, NULL as ""); dropped silently when the array cannot grow. */
void landmark_catalogue_add(const char *id, const char *name, const char *map, float x, float y);
int landmark_catalogue_count(void);
const LandmarkEntry *landmark_catalogue_get(int index); /* NULL outside 0 .. count - 1 */
void landmark_catalogue_free(void);                     /* the array; count and capacity 0 */
