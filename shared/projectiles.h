/* The server's table of projectiles in flight: 128 slots, ids counting up from 20000, the start
   and target of each flight with its speed and flight time, and caller texts and values that the
   combat code carries with a shot. Not a simulation: nothing here moves a projectile or reads
   the caller's fields. Process-wide state of the game thread, unlocked. */
#pragma once

#define PROJECTILES_MAX 128
#define PROJECTILE_FIRST_ID 20000
#define PROJECTILE_TEXT_SIZE 64
#define PROJECTILE_DEFAULT_SPEED 8.0f     /* units per second when the given speed is not above 0 */
#define PROJECTILE_MIN_FLIGHT_TIME 0.05f  /* seconds, for a target at the start point */

/* One slot of the table. */
struct Projectile {
    int active;                     /* 1 while the slot is used */
    int id;
    int owner_id;
    int target_id;
    float x, y, z;                  /* current position (the start at spawn) */
    float start_x, start_y, start_z;
    float target_x, target_y, target_z;
    float speed;                    /* units per second */
    float elapsed;                  /* seconds in flight */
    float flight_time;              /* distance / speed */
    char text1[PROJECTILE_TEXT_SIZE];
    int value1, value2, value3;
    char text2[PROJECTILE_TEXT_SIZE];
    int value4;
};

void projectiles_init(void);  /* empties the table; ids start again at 20000 */
int projectile_spawn(int owner_id, float start_x, float start_y, float start_z, int target_id, float target_x,
                     float target_y, float target_z, float speed, const char *text1, int value1, int value2,
                     int value3, const char *text2, int value4); /* the new id, or -1 when all slots are used.
                                                                    Texts are cut to 63 bytes; NULL leaves empty */
Projectile *projectile_find(int id);           /* the active projectile with that id, or NULL */
Projectile *projectiles_all(int *count);       /* the table itself; *count = 128 when count is given */
void projectile_remove(int id);                /* frees the slot of the active projectile with that id */
int projectiles_count(void);                   /* active projectiles */
