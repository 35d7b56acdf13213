/* Game clock, ambient colour and point lights. */
#include "lighting.h"

#include <cmath>
#include <cstring>

#include "k_log.h"

namespace {

// Holds one process-wide state with two parts: a game clock that yields an ambient colour, and a
// fixed table of point lights. Setting or ticking the hour recomputes the ambient unless the dark
// override is on. Lights keep their slot index until removed, while a compact list of the active
// indices lets the samplers skip empty slots. Adding and removing must update the slot, the count
// and that list together; the tick recounts the table and rebuilds the list when they disagree.
struct LightingState {
    float hour = 12.0f;
    float ambient[4] = {1.0f, 1.0f, 1.0f, 1.0f}; /* r, g, b with a multiplied in; a */
    int32_t dark_override = 0;
    float ambient_lift = 1.0f;
    Light lights[LIGHTING_MAX_LIGHTS] = {};
    int32_t light_count = 0;
    int32_t active[LIGHTING_MAX_LIGHTS] = {};  /* slot indices, unordered */
    int32_t active_count = 0;
};
LightingState S;

/* The colour of a dark place, and of night (0.25, 0.25, 0.45) x 0.55. */
constexpr float kDark[4] = {0.15f, 0.15f, 0.20f, 0.15f};
constexpr float kNight[4] = {0.1375f, 0.1375f, 0.2475f, 0.55f};

// Eases 0..1 with a flat start and end, so colours do not change speed abruptly: 0.25 gives about
// 0.156, 0.5 gives 0.5.
float smooth(float t) {
    return t * t * (3.0f - 2.0f * t);
}

/* Into [0, 24): fmod, plus 24 when negative; a tiny negative hour rounds up to 24 itself, which
   is midnight. */
float wrap_hour(float h) {
    float w = fmodf(h, LIGHTING_HOURS_PER_DAY);
    if (w < 0.0f) w += LIGHTING_HOURS_PER_DAY;
    if (w >= LIGHTING_HOURS_PER_DAY) w = 0.0f;
    return w;
}

void set_ambient(float r, float g, float b, float a) {
    S.ambient[0] = r;
    S.ambient[1] = g;
    S.ambient[2] = b;
    S.ambient[3] = a;
}

void clear_lights(void) {
    memset(S.lights, 0, sizeof S.lights);
    S.light_count = 0;
    S.active_count = 0;
}

/* Attenuated contribution of one light at (x, y), added to the sums. */
void add_light_at(const Light &l, float x, float y, float sum[3]) {
    const float dx = x - l.x, dy = y - l.y;
    const float d2 = dx * dx + dy * dy;
    // Also rejects radius 0, which would otherwise divide by zero in the next step.
    if (d2 >= l.radius * l.radius) return;
    const float d = sqrtf(d2) / l.radius;
    // At half the radius a linear light still gives 0.5 and a quadratic one 0.75.
    const float att = l.falloff == LIGHTING_FALLOFF_QUADRATIC ? 1.0f - d * d : 1.0f - d;
    if (att <= 0.0f) return;
    sum[0] += att * l.intensity * l.r;
    sum[1] += att * l.intensity * l.g;
    sum[2] += att * l.intensity * l.b;
}

void put_sums(const float sum[3], float *r, float *g, float *b) {
    *r = sum[0] > 1.0f ? 1.0f : sum[0];
    *g = sum[1] > 1.0f ? 1.0f : sum[1];
    *b = sum[2] > 1.0f ? 1.0f : sum[2];
}

// Clamps the light's position to the rectangle to get the nearest point; a light inside has
// distance 0. With x from 0 to 10, a light level with it at x = 12 reaches it with radius 3 (4 <
// 9) but not with radius 2. Expects x0 <= x1 and y0 <= y1.
bool reaches_rect(const Light &l, float x0, float y0, float x1, float y1) {
    const float nx = l.x < x0 ? x0 : (l.x > x1 ? x1 : l.x);
    const float ny = l.y < y0 ? y0 : (l.y > y1 ? y1 : l.y);
    const float dx = l.x - nx, dy = l.y - ny;
    return dx * dx + dy * dy < l.radius * l.radius;
}

}  // namespace

/* ------------------------------------------------------------------------------------------ */
/* Clock and ambient */

void lighting_init(void) {
    clear_lights();
    S.hour = 12.0f;
    set_ambient(1.0f, 1.0f, 1.0f, 1.0f);
    S.dark_override = 0;
}

void lighting_ambient_for_hour(float h) {
    float a, r, g, b;
    if (h > 5.0f && h < 6.0f) {
        /* Dawn: red first, then the blue of day; the two halves meet with a jump in red. */
        const float u = smooth(h - 5.0f);
        a = 0.45f * u + 0.55f;
        if (u <= 0.5f) {
            const float w = u * 0.5f;
            r = (0.75f * w + 0.25f) * a;
            g = (0.25f * w + 0.25f) * a;
            b = (0.45f - 0.1f * w) * a;
        } else {
            // Stretches the upper half of u back to 0..1 and eases it again: u = 0.75 gives t =
            // 0.5 and v = 0.5, so green is 0.75 and blue 0.675 before the factor a.
            const float t = 2.0f * (u - 0.5f);
            const float v = t >= 1.0f ? 1.0f : smooth(t);
            r = a;
            g = (0.5f * v + 0.5f) * a;
            b = (0.65f * v + 0.35f) * a;
        }
    } else if (h >= 6.0f && h <= 18.0f) {
        a = r = g = b = 1.0f;
    } else if (h > 18.0f && h < 19.0f) {
        // Starts at white and ends at a = 0.7 with red 0.7, green 0.6 x 0.7 = 0.42 and blue 0.3 x
        // 0.7 = 0.21.
        const float u = smooth(h - 18.0f);
        a = 1.0f - 0.3f * u;
        r = a;
        g = (1.0f - 0.4f * u) * a;
        b = (1.0f - 0.7f * u) * a;
    } else if (h == 19.0f) {
        // Both neighbouring ranges exclude 19 itself, which would otherwise fall through to night.
        // These values are where the branch before ends and the one after begins.
        a = 0.7f;
        r = 0.7f;
        g = 0.42f;
        b = 0.21f;
    } else if (h > 19.0f && h < 21.0f) {
        // Two hours are scaled to 0..1. At the end a is 0.55 and the colour 0.25, 0.25, 0.45,
        // which is the night colour, so 21 brings no jump.
        const float u = smooth((h - 19.0f) / 2.0f);
        a = 0.7f - 0.15f * u;
        r = (1.0f - 0.75f * u) * a;
        g = (0.6f - 0.35f * u) * a;
        b = (0.3f + 0.15f * u) * a;
    } else { /* night: up to 5 and from 21 (and a NaN hour) */
        r = kNight[0];
        g = kNight[1];
        b = kNight[2];
        a = kNight[3];
    }
    set_ambient(r, g, b, a);
}

void lighting_set_hour(float h) {
    S.hour = wrap_hour(h);
    // Under the dark override the clock still moves but the ambient stays; switching the override
    // off recomputes it from the current hour.
    if (!S.dark_override) lighting_ambient_for_hour(S.hour);
}

float lighting_get_hour(void) {
    return S.hour;
}

void lighting_tick(float dt) {
    float h = S.hour + dt * (1.0f / LIGHTING_SECONDS_PER_HOUR);
    /* A long or negative slice can land outside one day: wrap it like an hour that is set. */
    if (!(h >= 0.0f && h < LIGHTING_HOURS_PER_DAY)) h = wrap_hour(h);
    S.hour = h;
    if (!S.dark_override) lighting_ambient_for_hour(S.hour);

    int actual = 0;
    for (const Light &l : S.lights) actual += l.active ? 1 : 0;
    // Both the count and the compact list must match the flags in the table, which are taken as
    // the truth when they differ.
    if (S.light_count == actual && S.active_count == actual) return;
    k_log(LOG_WARNING, "[lighting] light_count drift: tracked=%d compact=%d actual=%d — corrected", S.light_count,
          S.active_count, actual);
    S.light_count = actual;
    S.active_count = 0;
    for (int i = 0; i < LIGHTING_MAX_LIGHTS; ++i)
        if (S.lights[i].active) S.active[S.active_count++] = i;
}

void lighting_set_dark(int on) {
    S.dark_override = on;
    if (on)
        set_ambient(kDark[0], kDark[1], kDark[2], kDark[3]);
    else
        lighting_ambient_for_hour(S.hour);
}

void lighting_set_ambient_lift(float lift) {
    S.ambient_lift = lift < 0.0f ? 0.0f : (lift > LIGHTING_AMBIENT_LIFT_MAX ? LIGHTING_AMBIENT_LIFT_MAX : lift);
}

void lighting_get_ambient(float *r, float *g, float *b) {
    float *out[3] = {r, g, b};
    for (int i = 0; i < 3; ++i) {
        if (!out[i]) continue;
        // The lift is applied on reading, so changing it needs no recomputation of the stored
        // colour. In full daylight a lift above 1 still gives 1.
        const float v = S.ambient[i] * S.ambient_lift;
        *out[i] = v > 1.0f ? 1.0f : v;
    }
}

/* ------------------------------------------------------------------------------------------ */
/* Lights */

int lighting_add_light(float x, float y, float z, float r, float g, float b, float intensity, float radius,
                       int falloff) {
    if (S.light_count >= LIGHTING_MAX_LIGHTS) return -1;
    // The lowest free slot is taken, so an index kept after its light was removed may later name
    // another light.
    for (int i = 0; i < LIGHTING_MAX_LIGHTS; ++i) {
        if (S.lights[i].active) continue;
        S.lights[i] = Light{x, y, z, r, g, b, intensity, radius, falloff, 1, LIGHTING_NO_OWNER};
        ++S.light_count;
        if (S.active_count < LIGHTING_MAX_LIGHTS) S.active[S.active_count++] = i;
        return i;
    }
    return -1;
}

int lighting_add_owned_light(int owner, float r, float g, float b, float intensity, float radius, int falloff) {
    // Starts at the origin; lighting_move_owner gives it its place.
    const int i = lighting_add_light(0.0f, 0.0f, 0.0f, r, g, b, intensity, radius, falloff);
    if (i >= 0) S.lights[i].owner = owner;
    return i;
}

void lighting_remove_light(unsigned index) {
    // A -1 from a failed add becomes a huge unsigned value and is refused here.
    if (index >= LIGHTING_MAX_LIGHTS || !S.lights[index].active) return;
    S.lights[index].active = 0;
    --S.light_count;
    for (int k = 0; k < S.active_count; ++k) {
        if (S.active[k] != static_cast<int32_t>(index)) continue;
        // The last entry fills the gap, so the order changes: removing 3 from {3, 7, 9} leaves {9,
        // 7}.
        S.active[k] = S.active[--S.active_count];
        return;
    }
}

void lighting_remove_owner(int owner) {
    // Walks the slots, not the compact list, because each removal reorders that list.
    for (unsigned i = 0; i < LIGHTING_MAX_LIGHTS; ++i)
        if (S.lights[i].active && S.lights[i].owner == owner) lighting_remove_light(i);
}

void lighting_remove_at(float x, float y) {
    for (unsigned i = 0; i < LIGHTING_MAX_LIGHTS; ++i) {
        const Light &l = S.lights[i];
        // Lights with an owner of 0 or more are passed over; they go through
        // lighting_remove_owner.
        if (!l.active || l.owner >= 0) continue;
        const float dx = l.x - x, dy = l.y - y;
        // Squared distance, so within 0.1 units, with height ignored. Only the first match in slot
        // order is removed.
        if (dx * dx + dy * dy < 0.01f) {
            lighting_remove_light(i);
            return;
        }
    }
}

void lighting_move_owner(int owner, float x, float y, float z) {
    for (int k = 0; k < S.active_count; ++k) {
        Light &l = S.lights[S.active[k]];
        if (l.owner != owner) continue;
        l.x = x;
        l.y = y;
        l.z = z;
    }
}

void lighting_clear_lights(void) {
    clear_lights();
}

void lighting_reset_counts(void) {
    // The slots keep their active flags, so if any is set the next lighting_tick finds the
    // mismatch and rebuilds the counts and the list.
    S.light_count = 0;
    S.active_count = 0;
}

const Light *lighting_get_lights(int *count) {
    // The number of active lights, not an end index: after removals, active slots can lie beyond
    // the first count entries.
    if (count) *count = S.light_count;
    return S.lights;
}

int lighting_has_lights(void) {
    return S.active_count > 0 ? 1 : 0;
}

int lighting_light_count(void) {
    return S.active_count;
}

/* ------------------------------------------------------------------------------------------ */
/* Sampling */

void lighting_sample(float x, float y, float z, float *r, float *g, float *b) {
    (void)z;
    __k_assert(r && g && b, return);
    // Starts from black: the result is the lights' share alone, without the ambient colour.
    float sum[3] = {0.0f, 0.0f, 0.0f};
    for (int k = 0; k < S.active_count; ++k) add_light_at(S.lights[S.active[k]], x, y, sum);
    put_sums(sum, r, g, b);
}

int lighting_query_rect(float x0, float y0, float x1, float y1, int *out, int max) {
    if (!out || max <= 0) return 0;
    int n = 0;
    // Gives slot indices in compact-list order, in the form lighting_sample_list takes, and stops
    // quietly once max are written.
    for (int k = 0; k < S.active_count && n < max; ++k)
        if (reaches_rect(S.lights[S.active[k]], x0, y0, x1, y1)) out[n++] = S.active[k];
    return n;
}

void lighting_sample_list(float x, float y, float z, const int *indices, int n, float *r, float *g, float *b) {
    (void)z;
    __k_assert(r && g && b, return);
    float sum[3] = {0.0f, 0.0f, 0.0f};
    // A NULL list leaves the sums at zero and gives black.
    for (int k = 0; indices && k < n; ++k) {
        const int i = indices[k];
        if (i < 0 || i >= LIGHTING_MAX_LIGHTS) continue; /* a stale or foreign index reads no slot */
        add_light_at(S.lights[i], x, y, sum);
    }
    put_sums(sum, r, g, b);
}

void lighting_sample_rect(float x, float y, float z, float x0, float y0, float x1, float y1, float *r, float *g,
                          float *b) {
    (void)z;
    __k_assert(r && g && b, return);
    float sum[3] = {0.0f, 0.0f, 0.0f};
    for (int k = 0; k < S.active_count; ++k) {
        const Light &l = S.lights[S.active[k]];
        // For a point inside the rectangle this matches lighting_sample, since a light that does
        // not reach the rectangle adds nothing there. For a point outside, such lights are left
        // out.
        if (reaches_rect(l, x0, y0, x1, y1)) add_light_at(l, x, y, sum);
    }
    put_sums(sum, r, g, b);
}
