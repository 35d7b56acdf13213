/*
 * Keeps shots in a fixed array whose slots are reused, while ids keep counting up until the next
 * init. Spawning fills the first inactive slot and works out the flight time. Lookup and removal
 * go by id, and removal only clears the active flag, so code walking the whole table must test
 * that flag.
 */
#include "projectiles.h"

#include <cmath>
#include <cstring>

namespace {

Projectile table[PROJECTILES_MAX];
int next_id = PROJECTILE_FIRST_ID;

// Leaves dst untouched for NULL, which reads as empty only because spawn zeroes the slot first.
void copy_text(char (&dst)[PROJECTILE_TEXT_SIZE], const char *src) {
    if (!src) return;
    const size_t n = strnlen(src, PROJECTILE_TEXT_SIZE - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

}  // namespace

void projectiles_init(void) {
    memset(table, 0, sizeof(table));
    next_id = PROJECTILE_FIRST_ID;
}

int projectile_spawn(int owner_id, float start_x, float start_y, float start_z, int target_id, float target_x,
                     float target_y, float target_z, float speed, const char *text1, int value1, int value2,
                     int value3, const char *text2, int value4) {
    Projectile *p = nullptr;
    for (Projectile &slot : table)
        if (!slot.active) {
            p = &slot;
            break;
        }
    if (!p) return -1;
    // Taken after the slot search, so a full table uses up no id.
    const int id = next_id++;
    memset(p, 0, sizeof(*p));
    p->active = 1;
    p->id = id;
    p->owner_id = owner_id;
    p->target_id = target_id;
    p->x = p->start_x = start_x;
    p->y = p->start_y = start_y;
    p->z = p->start_z = start_z;
    p->target_x = target_x;
    p->target_y = target_y;
    p->target_z = target_z;
    p->speed = speed > 0.0f ? speed : PROJECTILE_DEFAULT_SPEED;
    const float dx = target_x - start_x, dy = target_y - start_y, dz = target_z - start_z;
    const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    // From (0,0,0) to (3,4,0) at speed 10 the distance is 5 and the time 0.5 s. Distances up to
    // 0.01 get the fixed minimum.
    p->flight_time = distance > 0.01f ? distance / p->speed : PROJECTILE_MIN_FLIGHT_TIME;
    copy_text(p->text1, text1);
    p->value1 = value1;
    p->value2 = value2;
    p->value3 = value3;
    copy_text(p->text2, text2);
    p->value4 = value4;
    return id;
}

Projectile *projectile_find(int id) {
    for (Projectile &p : table)
        if (p.active && p.id == id) return &p;
    return nullptr;
}

Projectile *projectiles_all(int *count) {
    if (count) *count = PROJECTILES_MAX;
    return table;
}

void projectile_remove(int id) {
    if (Projectile *p = projectile_find(id)) p->active = 0;
}

int projectiles_count(void) {
    int n = 0;
    for (const Projectile &p : table) n += p.active ? 1 : 0;
    return n;
}
