/* The game clock and the light of the world: an hour that runs at one game hour per 30 real
   seconds, the ambient colour that follows it (day, dusk, night, a dawn ramp) or a dark-place
   override, a brightness lift, and a fixed table of point lights, some owned by entities, summed
   at map points. Not a renderer: callers sample and tint. All state is process-wide and belongs
   to the main thread. */
#pragma once

#include <cstdint>

#define LIGHTING_MAX_LIGHTS 1024
#define LIGHTING_SECONDS_PER_HOUR 30.0f   /* real seconds per game hour: a day is 720 s */
#define LIGHTING_HOURS_PER_DAY 24.0f
#define LIGHTING_AMBIENT_LIFT_MAX 4.0f
#define LIGHTING_FALLOFF_QUADRATIC 1      /* any other falloff is linear */
#define LIGHTING_NO_OWNER (-1)

/* One slot of the light table. Positions in tiles and height levels; only x and y light. */
struct Light {
    float x, y, z;
    float r, g, b;    /* 0..1 */
    float intensity;
    float radius;     /* tiles */
    int32_t falloff;  /* LIGHTING_FALLOFF_QUADRATIC, else linear */
    int32_t active;
    int32_t owner;    /* LIGHTING_NO_OWNER, else an entity id */
};

/* Clock and ambient */
void lighting_init(void);                  /* no lights, hour 12, ambient white, no dark override; the
                                              lift is kept */
void lighting_set_hour(float h);           /* h wrapped into [0, 24); ambient follows unless dark */
float lighting_get_hour(void);
void lighting_tick(float dt);              /* dt seconds on the clock (wrapped into [0, 24) for any dt);
                                              then repairs the light counts, warning once when they drift */
void lighting_set_dark(int on);            /* on: the fixed dark colour; off: the hour's colour */
void lighting_set_ambient_lift(float lift);/* held to 0..4 */
void lighting_get_ambient(float *r, float *g, float *b); /* each min(1, channel x lift); outputs may be NULL */
void lighting_ambient_for_hour(float h);   /* sets the ambient colour from the hour's curve */

/* Lights. Indices are slot numbers 0..1023; -1 means "no light". */
int lighting_add_light(float x, float y, float z, float r, float g, float b, float intensity, float radius,
                       int falloff);       /* first free slot, unowned; -1 when the table is full */
int lighting_add_owned_light(int owner, float r, float g, float b, float intensity, float radius,
                             int falloff); /* at (0, 0, 0); -1 when full */
void lighting_remove_light(unsigned index);/* an inactive slot or an index >= 1024: nothing */
void lighting_remove_owner(int owner);     /* every light of that owner */
void lighting_remove_at(float x, float y); /* the first unowned light within 0.1 tile, in slot order */
void lighting_move_owner(int owner, float x, float y, float z);
void lighting_clear_lights(void);          /* clock and ambient kept */
void lighting_reset_counts(void);          /* zeroes both counts, slots untouched: the next tick rebuilds them */
const Light *lighting_get_lights(int *count); /* the 1024 slots; count (may be NULL) gets the tracked count */
int lighting_has_lights(void);             /* 1 when the active list is not empty */
int lighting_light_count(void);            /* length of the active list */

/* Sampling: the sum of every light reaching map point (x, y), each channel held at 1; z is not
   used. Outputs must not be NULL. */
void lighting_sample(float x, float y, float z, float *r, float *g, float *b);
/* Slot indices of the active lights whose circle reaches the rectangle, in active-list order, at
   most max; the number written (0 for NULL out or max <= 0). */
int lighting_query_rect(float x0, float y0, float x1, float y1, int *out, int max);
/* lighting_sample over the given slots, as they are (an inactive slot still lights); indices
   outside 0..1023 are skipped. */
void lighting_sample_list(float x, float y, float z, const int *indices, int n, float *r, float *g, float *b);
/* lighting_sample over the active lights that reach the rectangle. */
void lighting_sample_rect(float x, float y, float z, float x0, float y0, float x1, float y1, float *r, float *g,
                          float *b);
