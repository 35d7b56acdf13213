/* Least form of the landmark catalogue: keeps nothing. */
#include "landmark_catalogue.h"

void landmark_catalogue_clear(void) {}
void landmark_catalogue_add(const char *id, const char *name, const char *map, float x, float y) {
    (void)id, (void)name, (void)map, (void)x, (void)y;
}
